#pragma once

#include "DisplayLock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace hostutil
{
/** One of the built plug-in formats, as a host loads it. The hosted tests run once per format. */
struct PluginUnderTest
{
    juce::String name;       // "VST3", "LV2": part of each test's name
    juce::File builtBundle;  // the bundle the build made

    bool isLv2() const { return name == "LV2"; }

    std::unique_ptr<juce::AudioPluginFormat> makeFormat() const
    {
       #ifdef DOV_LV2_BUNDLE
        if (isLv2())
            return std::make_unique<juce::LV2PluginFormat>();
       #endif
        return std::make_unique<juce::VST3PluginFormat>();
    }

    /** Where a bundle's installed kicks are: beside a VST3 bundle, inside an LV2 one (LV2 hosts
        take every folder in their search path for a bundle). */
    juce::File kicksFolder (const juce::File& bundle) const
    {
        return isLv2() ? bundle.getChildFile ("DOV Presets") : bundle.getSiblingFile ("DOV Presets");
    }

    /** A copy of the built bundle in a folder, without the build's installed kicks. */
    juce::File copyInto (const juce::File& folder) const
    {
        const auto bundle = folder.getChildFile (builtBundle.getFileName());
        EXPECT_TRUE (builtBundle.copyDirectoryTo (bundle));
        if (isLv2())
            kicksFolder (bundle).deleteRecursively();
        return bundle;
    }

    /** The plug-in in a bundle. An LV2 host finds plug-ins by URI among the bundles it has
        loaded, so give each bundle a format of its own. */
    juce::PluginDescription describe (juce::AudioPluginFormat& format, const juce::File& bundle) const
    {
        juce::OwnedArray<juce::PluginDescription> found;
       #ifdef DOV_LV2_BUNDLE
        if (isLv2())
        {
            format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
            format.findAllTypesForFile (found, DOV_LV2_URI);
        }
        else
       #endif
        {
            format.findAllTypesForFile (found, bundle.getFullPathName());
        }
        EXPECT_EQ (found.size(), 1) << "no plug-in found in " << bundle.getFullPathName();
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    /** The plug-in's own state envelope inside a host's saved state: VST3's "IComponent" chunk,
        or the LV2 state's JUCE string (base64). */
    std::unique_ptr<juce::XmlElement> innerState (const juce::MemoryBlock& hostState) const
    {
        juce::MemoryBlock inner;
        if (isLv2())
        {
            const auto range = lv2StateString (hostState);
            if (range.isEmpty())
                return {};
            inner.fromBase64Encoding (hostState.toString().substring (range.getStart(), range.getEnd()));
        }
        else
        {
            auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
            if (head == nullptr || head->getChildByName ("IComponent") == nullptr)
                return {};
            inner.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText());
        }
        return juce::AudioProcessor::getXmlFromBinary (inner.getData(), (int) inner.getSize());
    }

    /** The same host state with the plug-in's envelope replaced, as an older project would hold it. */
    juce::MemoryBlock withInnerState (const juce::MemoryBlock& hostState, const juce::XmlElement& inner) const
    {
        juce::MemoryBlock envelope;
        juce::AudioProcessor::copyXmlToBinary (inner, envelope);

        if (isLv2())
        {
            const auto text = hostState.toString();
            const auto range = lv2StateString (hostState);
            const auto replaced = text.replaceSection (range.getStart(), range.getLength(), envelope.toBase64Encoding());
            return { replaced.toRawUTF8(), replaced.getNumBytesAsUTF8() };
        }

        auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = head->getChildByName ("IComponent");
        component->deleteAllChildElements();
        component->addTextElement (envelope.toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*head, result);
        return result;
    }

private:
    /** Where the JUCE state string's text lies in an LV2 state (Turtle), or an empty range. */
    static juce::Range<int> lv2StateString (const juce::MemoryBlock& hostState)
    {
        const auto text = hostState.toString();
        const int key = text.indexOf ("StateString>");
        const int open = key < 0 ? -1 : text.indexOfChar (key, '"');
        const int close = open < 0 ? -1 : text.indexOfChar (open + 1, '"');
        return close < 0 ? juce::Range<int>() : juce::Range<int> (open + 1, close);
    }
};

/** DOV's six parameters as a host lists them, in DOV's order, found by name: an LV2 host lists
    them in an order of its own, beside a Bypass of its own. Empty when one is missing. */
inline std::vector<juce::AudioProcessorParameter*> sixParameters (juce::AudioPluginInstance& p)
{
    std::vector<juce::AudioProcessorParameter*> six;
    for (const char* name : { "Transient", "Punch", "Length", "Tone", "Tune", "Output" })
        for (auto* param : p.getParameters())
            if (param->getName (64) == name)
                six.push_back (param);
    return six.size() == 6 ? six : std::vector<juce::AudioProcessorParameter*>();
}

/** Lets the window system settle: the X server answers everything asked of it so far (its events
    are then in hand, however busy the machine), those events are handled and the calls they post
    are run, round after round until one brings no event. Message thread. */
void settleWindowEvents();

using testutil::holdTheDisplay; // tests that click with the real pointer hold it as the window tests do

/** Every format the build made, for INSTANTIATE_TEST_SUITE_P. */
inline std::vector<PluginUnderTest> pluginsUnderTest()
{
    std::vector<PluginUnderTest> all { { "VST3", juce::File (DOV_VST3_BUNDLE) } };
   #ifdef DOV_LV2_BUNDLE
    all.push_back ({ "LV2", juce::File (DOV_LV2_BUNDLE) });
   #endif
    return all;
}

inline std::string formatName (const ::testing::TestParamInfo<PluginUnderTest>& info)
{
    return info.param.name.toStdString();
}

/** A fixture's plug-in format and the test's parameter, for the hosted suites. */
struct HostedTest : ::testing::TestWithParam<PluginUnderTest>
{
    const PluginUnderTest& under = GetParam();
    std::unique_ptr<juce::AudioPluginFormat> format = under.makeFormat();

    /** A format of its own for another bundle (see describe); kept as long as the fixture. */
    juce::AudioPluginFormat& formatFor (const juce::File& bundle, juce::PluginDescription& description)
    {
        others.push_back (under.makeFormat());
        description = under.describe (*others.back(), bundle);
        return *others.back();
    }

private:
    std::vector<std::unique_ptr<juce::AudioPluginFormat>> others;
};
} // namespace hostutil
