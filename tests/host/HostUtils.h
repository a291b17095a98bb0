#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace hostutil
{
/** The plug-in's own state envelope inside a JUCE-hosted VST3 state ("IComponent" chunk). */
inline std::unique_ptr<juce::XmlElement> innerState (const juce::MemoryBlock& hostState)
{
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (head == nullptr || head->getChildByName ("IComponent") == nullptr)
        return {};

    juce::MemoryBlock component;
    component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText());
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

/** The same host state with the plug-in's envelope replaced, as an older project would hold it. */
inline juce::MemoryBlock withInnerState (const juce::MemoryBlock& hostState, const juce::XmlElement& inner)
{
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock envelope;
    juce::AudioProcessor::copyXmlToBinary (inner, envelope);
    auto* component = head->getChildByName ("IComponent");
    component->deleteAllChildElements();
    component->addTextElement (envelope.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*head, result);
    return result;
}

} // namespace hostutil
