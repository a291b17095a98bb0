// Saved project state, its LENGTH-curve conversions, and the processor's copy of the UI preferences.
#include "PluginProcessor.h"

#include "library/SafeXml.h"
#include "library/UiPrefs.h"

namespace
{
/** Fade-length scale an old project's LENGTH value stood for. */
double oldLengthScale (double L, int version)
{
    if (version == 2)
        return L <= 0.9 ? std::exp2 ((L - 0.9) * 5.0 / 0.9)
                        : 1.0 / std::max (1.0 + (L - 0.9) / (0.9 - 1.0), 0.0001);

    return L / std::max (1.0 - L, 0.0001);
}
} // namespace

float DovAudioProcessor::convertLegacyLength (float storedLength, int curveVersion)
{
    const double L = juce::jlimit (0.0, 1.0, (double) storedLength);

    if (L >= 0.9995)
        return 1.0f;

    const double e = oldLengthScale (L, curveVersion);

    if (e <= 0.0)
        return 0.0f;

    if (e <= 6.0)
        return (float) juce::jlimit (0.0, 0.92, std::log (e / 0.136) * 0.92 / std::log (6.0 / 0.136));

    // Capped just below the point where the envelope switches off.
    constexpr double highest = (double) ozm::lengthEnvelopeOff - 0.0001;
    return (float) juce::jlimit (0.92, highest, 0.92 + 0.08 * (1.0 - 6.0 / e));
}

void DovAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    std::unique_ptr<juce::XmlElement> xml (state.createXml());

    if (xml == nullptr)
        return;

    if (kickSound.buffer.getNumSamples() > 0 && samplePath.isNotEmpty())
        xml->setAttribute ("samplePath", samplePath);

    xml->setAttribute ("uiScale", (double) uiScale);
    xml->setAttribute ("uiDarkMode", uiDarkMode ? 1 : 0);
    xml->setAttribute ("showTooltips", showTooltips ? 1 : 0);
    xml->setAttribute ("lengthCurve", 3);

    copyXmlToBinary (*xml, destData);
}

void DovAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // The same envelope getXmlFromBinary reads, but host-supplied text never reaches the
    // parser unchecked.
    const auto xml = ozm::parseXmlFromBinarySafely (data, sizeInBytes);

    if (xml == nullptr)
        return;

    const int curveVersion = xml->hasAttribute ("lengthCurve") ? xml->getIntAttribute ("lengthCurve") : 1;

    for (auto* param : xml->getChildIterator())
    {
        if (! param->getTagName().equalsIgnoreCase ("PARAM"))
            continue;

        const auto id = param->getStringAttribute ("id");

        // A value that is not a finite number would reach the audio thread as NaN: keep the
        // parameter where it is instead.
        if (auto* p = apvts.getParameter (id); p != nullptr && param->hasAttribute ("value"))
        {
            const auto v = param->getDoubleAttribute ("value");
            if (! std::isfinite (v) || ! param->getStringAttribute ("value").trim().containsAnyOf ("0123456789"))
                param->setAttribute ("value", (double) getRawParam (id.toRawUTF8()));
        }
    }

    if (curveVersion <= 2)
    {
        for (auto* param : xml->getChildIterator())
        {
            if (param->getTagName().equalsIgnoreCase ("PARAM")
                && param->getStringAttribute ("id") == ozm::ParamIDs::lengthAmount)
            {
                const auto stored = (float) param->getDoubleAttribute ("value", 1.0);
                param->setAttribute ("value", (double) convertLegacyLength (stored, curveVersion == 2 ? 2 : 1));
                break;
            }
        }
    }

    apvts.replaceState (juce::ValueTree::fromXml (*xml));

    if (xml->hasAttribute ("uiScale"))
        uiScale = ozm::UiPrefs::validScale (xml->getDoubleAttribute ("uiScale"));
    if (xml->hasAttribute ("uiDarkMode"))
        uiDarkMode = xml->getBoolAttribute ("uiDarkMode");
    if (xml->hasAttribute ("showTooltips"))
        showTooltips = xml->getBoolAttribute ("showTooltips");

    const auto path = xml->getStringAttribute ("samplePath");
    if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
    {
        const juce::File f (path);
        if (f.existsAsFile() && loadSample (f))
            samplePath = path;
    }

    undoStack.clear();
    redoStack.clear();

    juce::MessageManager::callAsync ([weak = juce::WeakReference<DovAudioProcessor> (this)]
    {
        if (auto* self = weak.get())
            if (self->onStateChanged)
                self->onStateChanged();
    });
}

juce::File DovAudioProcessor::getUiPrefsFile()
{
    return ozm::UiPrefs::file();
}

void DovAudioProcessor::loadGlobalUiPrefs()
{
    if (const auto prefs = ozm::UiPrefs::load())
    {
        uiScale = prefs->uiScale;
        uiDarkMode = prefs->uiDarkMode;
        showTooltips = prefs->showTooltips;
    }
}

void DovAudioProcessor::saveGlobalUiPref (const juce::String& key, const juce::var& value)
{
    ozm::UiPrefs::save (key, value);
}

void DovAudioProcessor::setShowTooltips (bool show)
{
    if (show == showTooltips)
        return;

    showTooltips = show;
    saveGlobalUiPref ("showTooltips", show);
}
