// The processor's own undo history of sound settings, and randomise.
#include "PluginProcessor.h"

#include "FloatCompare.h"
#include "TrackKey.h"

namespace ids = ozm::ParamIDs;

const std::array<DovAudioProcessor::RandomRange, 4> DovAudioProcessor::kRandomRanges { {
    { ids::transientAmount, 0.0f, 0.7f },
    { ids::punchAmount, 0.0f, 0.75f },
    { ids::lengthAmount, 0.33430767f, 1.0f },   // keeps rolled kicks from getting too short
    { ids::toneAmount, -0.55f, 0.55f },
} };

DovAudioProcessor::Snapshot DovAudioProcessor::captureSnapshot() const
{
    auto read = [this] (const char* id, float fallback)
    {
        auto* p = apvts.getRawParameterValue (id);
        return p != nullptr ? p->load() : fallback;
    };

    Snapshot s;
    s.transient = read (ids::transientAmount, 0.0f);
    s.punch = read (ids::punchAmount, 0.0f);
    s.length = read (ids::lengthAmount, 1.0f);
    s.tone = read (ids::toneAmount, 0.0f);
    s.outputDb = read (ids::outputGainDb, 0.0f);
    s.tune = read (ids::tuneSemitones, 0.0f);
    s.samplePath = samplePath;
    return s;
}

void DovAudioProcessor::setParameterAsGesture (const char* id, float rawValue)
{
    if (auto* p = apvts.getParameter (id))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, p->convertTo0to1 (rawValue)));
        p->endChangeGesture();
    }
}

void DovAudioProcessor::pushUndoState()
{
    undoStack.push_back (captureSnapshot());
    redoStack.clear();

    if (undoStack.size() > kMaxUndoSteps)
        undoStack.erase (undoStack.begin());
}

void DovAudioProcessor::stepHistory (std::vector<Snapshot>& from, std::vector<Snapshot>& to)
{
    if (from.empty())
        return;

    to.push_back (captureSnapshot());
    const auto s = from.back();
    from.pop_back();
    applySnapshot (s);

    if (onStateChanged)
        onStateChanged();
}

void DovAudioProcessor::undo() { stepHistory (undoStack, redoStack); }
void DovAudioProcessor::redo() { stepHistory (redoStack, undoStack); }

void DovAudioProcessor::applySnapshot (const Snapshot& s)
{
    if (s.samplePath != samplePath && juce::File::isAbsolutePath (s.samplePath))
    {
        const juce::File f (s.samplePath);
        if (loadSample (f))
            setSamplePath (s.samplePath);
    }

    setParameterAsGesture (ids::transientAmount, s.transient);
    setParameterAsGesture (ids::punchAmount, s.punch);
    setParameterAsGesture (ids::lengthAmount, s.length);
    setParameterAsGesture (ids::toneAmount, s.tone);
    setParameterAsGesture (ids::outputGainDb, s.outputDb);
    setParameterAsGesture (ids::tuneSemitones, s.tune);
}

void DovAudioProcessor::setCurrentProgram (int index)
{
    // Hosts call this only when the user picks the preset (an LV2 preset's program key, a VST3
    // program parameter), never when they restore a project, so it may reset. The kick and the
    // track key are the project's, not the preset's.
    if (index != 0)
        return;

    std::vector<juce::RangedAudioParameter*> changed;
    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (! ozm::approximatelyEqual (ranged->getValue(), ranged->getDefaultValue()))
                changed.push_back (ranged);

    if (changed.empty())
        return; // choosing it twice leaves the history alone

    pushUndoState();
    for (auto* ranged : changed)
    {
        ranged->beginChangeGesture();
        ranged->setValueNotifyingHost (ranged->getDefaultValue());
        ranged->endChangeGesture();
    }
}

void DovAudioProcessor::randomise()
{
    pushUndoState();

    auto& random = juce::Random::getSystemRandom();
    for (const auto& r : kRandomRanges)
        if (apvts.getParameter (r.id) != nullptr)
            setParameterAsGesture (r.id, r.minimum + (r.maximum - r.minimum) * random.nextFloat());
}

ozm::KeyResult DovAudioProcessor::loadedKickKey() const
{
    const juce::SpinLock::ScopedLockType lock (keyLock);
    return currentKey;
}

float DovAudioProcessor::trackKeyTune (const ozm::KeyResult& key) const
{
    // Only the message thread replaces the kick, so reading it here needs no lock.
    const auto* tune = apvts.getParameter (ids::tuneSemitones);
    return ozm::trackkey::tuneForKick (key, kickSound, currentSampleRate.load(), trackKey.load(),
                                       [tune] (float t) { return tune->convertFrom0to1 (tune->convertTo0to1 (t)); });
}

bool DovAudioProcessor::tuneToTrackKey()
{
    const auto key = loadedKickKey();
    setParameterAsGesture (ids::tuneSemitones, trackKeyTune (key));
    return key.valid;
}

bool DovAudioProcessor::setTrackKey (int pitchClass)
{
    trackKey = ozm::trackkey::name (pitchClass).isEmpty() ? ozm::trackkey::off : pitchClass;

    if (trackKey.load() == ozm::trackkey::off || kickSound.buffer.getNumSamples() == 0)
        return true; // nothing loaded yet: the first kick chosen gets tuned

    const auto key = loadedKickKey();
    const float target = trackKeyTune (key);

    // Choosing the key the kick is already tuned to leaves the history alone.
    if (! ozm::approximatelyEqual (target, getRawParam (ids::tuneSemitones)))
    {
        pushUndoState();
        setParameterAsGesture (ids::tuneSemitones, target);
    }

    return key.valid;
}
