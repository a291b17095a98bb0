// Saved project state, its LENGTH-curve conversions, and the processor's copy of the UI preferences.
#include "PluginProcessor.h"
#include "TrackKey.h"

#include "library/SafeXml.h"
#include "library/UiPrefs.h"

namespace
{
/** A value attribute that reads as a finite number. */
bool hasUsableValue (const juce::XmlElement& child)
{
    const auto text = child.getStringAttribute ("value");
    return std::isfinite (child.getDoubleAttribute ("value")) && text.trim().containsAnyOf ("0123456789");
}

/** Text between elements means nothing to a parameter state; JUCE's tree drops it (and asserts). */
void removeText (juce::XmlElement& element)
{
    element.deleteAllTextElements();
    for (auto* child : element.getChildIterator())
        removeText (*child);
}

/** Fade-length scale an old project's LENGTH value stood for. */
double oldLengthScale (double L, int version)
{
    if (version == 2)
        return L <= 0.9 ? std::exp2 ((L - 0.9) * 5.0 / 0.9)
                        : 1.0 / std::max (1.0 + (L - 0.9) / (0.9 - 1.0), 0.0001);

    return L / std::max (1.0 - L, 0.0001);
}
} // namespace

std::map<juce::String, juce::XmlElement*> DovAudioProcessor::parameterChildren (juce::XmlElement& state) const
{
    // The framework takes a parameter's value from every direct child whose "id" names it,
    // whatever its tag, and the last one wins. Keeping only the first makes the one that counts
    // plain, and a restored state saves back as it came.
    std::map<juce::String, juce::XmlElement*> found;

    for (auto* child = state.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        const auto id = child->getStringAttribute ("id");

        if (apvts.getParameter (id) != nullptr)
        {
            if (found.count (id) == 0)
                found[id] = child;
            else
                state.removeChildElement (child, true);
        }

        child = next;
    }

    return found;
}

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

    juce::String path;
    bool loaded = false;
    {
        const juce::SpinLock::ScopedLockType lock (savedKickLock);
        path = samplePath;
        loaded = kickLoaded;
    }

    if (loaded && path.isNotEmpty())
        xml->setAttribute ("samplePath", path);

    xml->setAttribute ("uiScale", (double) uiScale.load());
    xml->setAttribute ("uiDarkMode", uiDarkMode.load() ? 1 : 0);
    xml->setAttribute ("showTooltips", showTooltips.load() ? 1 : 0);
    xml->setAttribute ("lengthCurve", 3);

    // Only a set key is written, so a project without one saves as it always did.
    if (const auto key = ozm::trackkey::name (trackKey.load()); key.isNotEmpty())
        xml->setAttribute ("trackKey", key);

    // Likewise only when on; with the kick's figure, so reopening needs no measuring.
    if (matchLoudness.load())
    {
        xml->setAttribute ("matchLoudness", 1);
        if (const auto lufs = getLoadedKickLoudness())
            xml->setAttribute ("kickLoudness", juce::String (*lufs, 2));
    }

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
    const auto children = parameterChildren (*xml);
    const auto childFor = [&children] (const juce::String& id)
    {
        const auto it = children.find (id);
        return it != children.end() ? it->second : nullptr;
    };

    if (curveVersion <= 2)
        if (auto* length = childFor (ozm::ParamIDs::lengthAmount); length != nullptr && hasUsableValue (*length))
            length->setAttribute ("value", (double) convertLegacyLength ((float) length->getDoubleAttribute ("value"),
                                                                         curveVersion == 2 ? 2 : 1));

    // A parameter the state says nothing usable about keeps its value: without a child the
    // framework would leave it without a value in the next save, and a child without a number
    // would reset it (or reach the audio thread as NaN).
    for (auto* param : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const auto& id = ranged->getParameterID();
            auto* child = childFor (id);
            if (child == nullptr)
            {
                child = xml->createNewChildElement ("PARAM");
                child->setAttribute ("id", id);
            }
            if (! hasUsableValue (*child))
                child->setAttribute ("value", (double) getRawParam (id.toRawUTF8()));
        }
    }

    // A project without a key, or with one we can't read, has none: it is not kept in the tree,
    // so a junk value is not written back.
    trackKey = ozm::trackkey::parse (xml->getStringAttribute ("trackKey"));
    xml->removeAttribute ("trackKey");

    const bool match = xml->getBoolAttribute ("matchLoudness");
    const auto savedLoudness = xml->getStringAttribute ("kickLoudness");
    const bool savedFigure = match && savedLoudness.isNotEmpty() && savedLoudness.containsOnly ("-+.0123456789");
    xml->removeAttribute ("matchLoudness");
    xml->removeAttribute ("kickLoudness");
    // With the figure in the project, loading its kick must not measure the kick again.
    matchLoudness = match && ! savedFigure;

    removeText (*xml);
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
        if (loadSample (f))
        {
            setSamplePath (path);
            if (savedFigure)
                setLoadedKickLoudness (savedLoudness.getFloatValue(), true);
        }
    }
    matchLoudness = match;
    updateLoudnessTrim (true);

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
        uiScaleChosen = prefs->uiScaleChosen;
        uiDarkMode = prefs->uiDarkMode;
        showTooltips = prefs->showTooltips;
        playWhenBrowsing = prefs->playWhenBrowsing;
        lastImportFolder = prefs->lastImportFolder;
    }
}

void DovAudioProcessor::saveGlobalUiPref (const juce::String& key, const juce::var& value)
{
    ozm::UiPrefs::save (key, value);
}

void DovAudioProcessor::setPlayWhenBrowsing (bool play)
{
    if (play == playWhenBrowsing)
        return;
    playWhenBrowsing = play;
    saveGlobalUiPref ("playWhenBrowsing", play);
}

void DovAudioProcessor::setLastImportFolder (const juce::File& folder)
{
    if (folder.getFullPathName() == lastImportFolder)
        return;
    lastImportFolder = folder.getFullPathName();
    saveGlobalUiPref ("lastImportFolder", lastImportFolder);
}

void DovAudioProcessor::setShowTooltips (bool show)
{
    if (show == showTooltips)
        return;

    showTooltips = show;
    saveGlobalUiPref ("showTooltips", show);
}
