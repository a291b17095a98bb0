/*
 * Owns the plugin's parameters, the loaded kick and the audio path. Each block, processBlock
 * renders the voice from MIDI, applies the loudness trim, runs the shaping chain with the output
 * gain, and updates the meters. loadSample decodes a file on the calling thread and swaps it in
 * under sampleLock, which the audio thread only tries to take. Loudness figures reach the audio
 * thread through atomics, as a target gain that it eases towards or jumps to. prepareToPlay must
 * run before the voice can sound, because it connects the voice to the kick.
 */
#include "PluginProcessor.h"

#include "editor/PluginEditor.h"

#include "FloatCompare.h"
#include "library/AudioFileOpener.h"
#include "library/LibraryPaths.h"

namespace
{
// Hosts and saved projects find a parameter by its id, so changing one cuts existing automation
// and state loose.
juce::ParameterID paramId (const char* id) { return { id, 0 }; }

/** A parameter's raw value, or its default should anything have slipped a non-number in. */
float rawOr (const std::atomic<float>* p, float fallback) noexcept
{
    // Relaxed order is enough because each parameter is read on its own and guards no other data.
    const float v = p->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : fallback;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout DovAudioProcessor::createParameterLayout()
{
    using juce::AudioParameterFloat;
    using juce::NormalisableRange;
    namespace ids = ozm::ParamIDs;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<AudioParameterFloat> (paramId (ids::transientAmount), "Transient",
                                                       NormalisableRange<float> (0.0f, 1.0f), 0.0f));
    layout.add (std::make_unique<AudioParameterFloat> (paramId (ids::punchAmount), "Punch",
                                                       NormalisableRange<float> (0.0f, 1.0f), 0.0f));
    // The default of 1 lies above lengthEnvelopeOff, so a new instance plays the whole sample
    // without a fade.
    layout.add (std::make_unique<AudioParameterFloat> (paramId (ids::lengthAmount), "Length",
                                                       NormalisableRange<float> (0.0f, 1.0f), 1.0f));
    layout.add (std::make_unique<AudioParameterFloat> (paramId (ids::toneAmount), "Tone",
                                                       NormalisableRange<float> (-1.0f, 1.0f), 0.0f));
    // The range of 12 semitones either way becomes a playback ratio from 0.5 to 2 in processBlock.
    layout.add (std::make_unique<AudioParameterFloat> (paramId (ids::tuneSemitones), "Tune",
                                                       NormalisableRange<float> (-12.0f, 12.0f, 0.01f), 0.0f));
    // Skew puts -12 dB at the middle of the knob.
    layout.add (std::make_unique<AudioParameterFloat> (paramId (ids::outputGainDb), "Output",
                                                       NormalisableRange<float> (-60.0f, 12.0f, 0.1f, 1.7095115f),
                                                       0.0f));
    return layout;
}

DovAudioProcessor::DovAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    namespace ids = ozm::ParamIDs;
    // These pointers stay valid as long as apvts does, and spare the audio thread a lookup by name
    // in every block.
    raw.transient = apvts.getRawParameterValue (ids::transientAmount);
    raw.punch = apvts.getRawParameterValue (ids::punchAmount);
    raw.length = apvts.getRawParameterValue (ids::lengthAmount);
    raw.tone = apvts.getRawParameterValue (ids::toneAmount);
    raw.tune = apvts.getRawParameterValue (ids::tuneSemitones);
    raw.outputDb = apvts.getRawParameterValue (ids::outputGainDb);

    favoritesStore.refresh();

    instanceId = makeInstanceId();
    // Must come before loadSample below, which opens files through this manager.
    formatManager.registerBasicFormats();
    loadGlobalUiPrefs();
    analysisResults = analysis->onResults ([this]
    {
        // Only while the loaded kick's figure is awaited: a known one (a project's) stays.
        if (matchLoudness.load() && ! getLoadedKickLoudness())
            refreshLoadedKickLoudness (false);
    });
    // Every kick of the library is analysed in the background, once per machine.
    analysis->setLibrary (ozm::library::allKicks);

    // A new instance starts on the first kick found; with none installed it stays empty and
    // renders silence.
    const auto installed = scanPresets();
    if (! installed.isEmpty())
        loadSample (installed.getFirst());
}

DovAudioProcessor::~DovAudioProcessor() = default;

juce::String DovAudioProcessor::makeInstanceId()
{
    juce::Random random;
    random.setSeedRandomly();

    juce::uint8 bytes[16];
    for (auto& b : bytes)
        b = (juce::uint8) random.nextInt (256);

    // Keeps the low four bits and forces the high four to 4, so 0xa7 becomes 0x47.
    bytes[6] = (juce::uint8) ((bytes[6] & 0x0f) | 0x40); // version 4
    // Forces the top two bits to binary 10, so 0xff becomes 0xbf.
    bytes[8] = (juce::uint8) ((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant

    juce::String id;
    for (int i = 0; i < 16; ++i)
    {
        // Hyphens before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping of hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id << '-';
        id << juce::String::toHexString (bytes + i, 1, 0);
    }
    return id;
}

float DovAudioProcessor::getRawParam (const char* id) const noexcept
{
    // Looks the parameter up by name and gives 0 for an unknown id; unlike rawOr it passes a
    // non-finite value through.
    if (auto* p = apvts.getRawParameterValue (id))
        return p->load (std::memory_order_relaxed);
    return 0.0f;
}

bool DovAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void DovAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const double sr = sampleRate > 0.0 ? sampleRate : 44100.0;

    voice.prepare (sr);
    voice.velocityGain = 1.0f;
    // loadSample replaces the contents of kickSound but never the object, so this pointer holds
    // across loads.
    voice.sound = &kickSound;

    transientShaper.prepare (sr);
    punchProcessor.prepare (sr);
    toneTilt.prepare (sr, samplesPerBlock);

    currentSampleRate = sr;
    loudnessTrim = loudnessTrimTarget.load(); // nothing is sounding
    keyboardState.reset();
    // Makes the next block work out the length scale and pitch ratio even when the controls equal
    // their cached values.
    cachesValid = false;
    // No block has this size, so the meter decay is recomputed for the new sample rate.
    cachedDecayBlockSize = -1;
}

// Splits the block at each MIDI event so that a note takes effect on its own sample. With 512
// samples and a note at 100, it renders 0 to 100 in the old state, triggers, then renders 100 to
// 512.
void DovAudioProcessor::renderVoice (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    const int n = buffer.getNumSamples();
    int last = 0;

    for (const auto metadata : midi)
    {
        // Clamped so that an event placed outside the block can't make the voice write past the
        // buffer.
        const int pos = juce::jlimit (0, n, metadata.samplePosition);

        if (pos > last)
        {
            voice.renderNextBlock (buffer, last, pos - last);
            last = pos;
        }

        const auto msg = metadata.getMessage();

        if (msg.isNoteOn()) // velocity 0 counts as a note-off
        {
            voice.trigger (msg.getFloatVelocity());
            lastTriggerMs.store (juce::Time::getMillisecondCounter());
        }
        else if (msg.isController()
                 && (msg.getControllerNumber() == 120 || msg.getControllerNumber() == 123))
        {
            // Controllers 120 (all sound off) and 123 (all notes off) silence the kick at once. A
            // plain note-off does nothing, since the kick is a one-shot.
            voice.stop();
        }
    }

    if (last < n)
        voice.renderNextBlock (buffer, last, n - last);
}

void DovAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    // The voice adds to the buffer, so whatever the host left in it must go first.
    buffer.clear();

    // Clicks queued by the editor land inside the block; an empty block still takes them, at
    // sample 0 (JUCE would place them at -1).
    keyboardState.processNextMidiBuffer (midi, 0, std::max (n, 1), true);

    // Compare crossfades the shaping in and out over 80 ms.
    const float target = compareActive.load() ? 0.0f : 1.0f;
    // At 48 kHz a block of 512 moves the mix by 512 / 3840, about 0.13, so a full change takes
    // eight blocks.
    const float step = (float) n / (float) std::max (1.0, 0.08 * currentSampleRate.load());
    processMix = target > processMix ? std::min (processMix + step, target)
                                     : std::max (processMix - step, target);

    const float len = rawOr (raw.length, 1.0f);
    // Compare moves LENGTH towards 1, the whole sample. A setting of 0.4 gives 0.7 when processMix
    // is 0.5, and 1 when it is 0.
    const float L = std::clamp ((1.0f - len) * (1.0f - processMix) + len, 0.0f, 1.0f);
    // pow and exp2 only when the controls actually move
    if (L != voice.lengthAmount || ! cachesValid)
        voice.lengthScale = ozm::lengthScaleFor (L);
    voice.lengthAmount = L;

    const float tune = rawOr (raw.tune, 0.0f);
    // TUNE is not blended by compare, so the pitch stays put while the shaping fades out.
    if (tune != cachedTune || ! cachesValid)
    {
        cachedTune = tune;
        voice.pitchRatio = std::exp2 ((double) tune / 12.0);
    }
    cachesValid = true;

    // The audio thread must not wait for a load in progress; if the lock is taken, the voice is
    // skipped and the block stays silent.
    if (sampleLock.tryEnter())
    {
        renderVoice (buffer, midi);
        sampleLock.exit();
    }

    // Runs ahead of the shaping, so the shaping units receive the kick at its matched level.
    applyLoudnessTrim (buffer);

    const float gain = ozm::outputGainFor (rawOr (raw.outputDb, 0.0f));

    if (ozm::approximatelyEqual (processMix, previousProcessMix))
    {
        applyPostVoiceChain (buffer, transientShaper, punchProcessor, toneTilt,
                             previousOutputGain, gain, processMix);
    }
    else
    {
        // While compare moves, the mix (and the gain) step every 8 samples.
        const float g0 = previousOutputGain;
        // Start values are kept so that each slice interpolates across the whole block: with 512
        // samples the first slice ends 1/64 of the way.
        const float m0 = previousProcessMix;
        const int numChannels = buffer.getNumChannels();

        for (int s = 0; s < n; s += 8)
        {
            // The last slice may be shorter: 100 samples make twelve slices of 8 and one of 4.
            const int k = std::min (8, n - s);
            // Refers to the buffer's own memory, so the chain works in place.
            juce::AudioBuffer<float> slice (buffer.getArrayOfWritePointers(), numChannels, s, k);
            // Each slice starts at the gain the previous one ended on, which keeps the ramp
            // unbroken.
            const float gStart = g0 + (gain - g0) * (float) s / (float) n;
            const float gEnd = g0 + (gain - g0) * (float) (s + k) / (float) n;
            const float mix = m0 + (processMix - m0) * (float) (s + k) / (float) n;
            applyPostVoiceChain (slice, transientShaper, punchProcessor, toneTilt, gStart, gEnd, mix);
        }
    }

    previousProcessMix = processMix;
    previousOutputGain = gain;

    updateMeters (buffer);
}

void DovAudioProcessor::applyLoudnessTrim (juce::AudioBuffer<float>& buffer) noexcept
{
    const float target = loudnessTrimTarget.load();
    // Reading the request also clears it, so a jump is made once and later changes ease in again.
    if (loudnessTrimJump.exchange (false))
        loudnessTrim = target;

    const int n = buffer.getNumSamples();
    if (ozm::approximatelyEqual (loudnessTrim, target))
    {
        // Snaps onto the exact target, so a trim of exactly 1 costs no gain pass.
        loudnessTrim = target;
        if (loudnessTrim != 1.0f)
            buffer.applyGain (loudnessTrim);
        return;
    }

    // Eases in over 50 ms, a straight ramp within each block: no click on a sounding kick.
    const float step = (float) n / (float) std::max (1.0, 0.05 * currentSampleRate.load());
    // Covers a share of the remaining distance: about 0.21 for 512 samples at 48 kHz, so the
    // approach slows as it nears the target. The limit of 1 stops a block longer than 50 ms from
    // overshooting.
    const float next = loudnessTrim + (target - loudnessTrim) * std::min (1.0f, step);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.applyGainRamp (c, 0, n, loudnessTrim, next);
    loudnessTrim = next;
}

void DovAudioProcessor::setMatchLoudness (bool on)
{
    // The exchange returns the old setting, so setting the same value again does nothing.
    if (matchLoudness.exchange (on) == on)
        return;
    // Applies a figure that is already known, or returns to no trim when switched off; the refresh
    // below may then bring a newer figure.
    updateLoudnessTrim (false);
    if (on)
        refreshLoadedKickLoudness (false);
}

void DovAudioProcessor::setLoadedKickLoudness (std::optional<float> lufs, bool atOnce)
{
    // NaN stands for "not known", so one atomic float carries both the figure and whether there is
    // one.
    loadedKickLoudness = lufs && std::isfinite (*lufs) ? *lufs : std::numeric_limits<float>::quiet_NaN();
    updateLoudnessTrim (atOnce);
}

std::optional<float> DovAudioProcessor::getLoadedKickLoudness() const
{
    const float lufs = loadedKickLoudness.load();
    return std::isfinite (lufs) ? std::optional<float> (lufs) : std::nullopt;
}

float DovAudioProcessor::loudnessTrimDb() const
{
    const auto lufs = getLoadedKickLoudness();
    if (! matchLoudness.load() || ! lufs)
        return 0.0f;
    // A kick 6 LU quieter than the reference asks for +6 dB and a louder one for a cut, each held
    // to its own limit.
    return std::clamp (referenceLoudnessLufs - *lufs, -maxTrimCutDb, maxTrimBoostDb);
}

void DovAudioProcessor::refreshLoadedKickLoudness (bool atOnce)
{
    juce::String path;
    {
        // Only the path is copied under the spin lock; the analysis lookup happens after its
        // release.
        const juce::SpinLock::ScopedLockType lock (savedKickLock);
        if (! kickLoaded)
            return;
        path = samplePath;
    }

    ozm::analysis::KickAnalysis found;
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! analysis->lookupAnalysis (juce::File (path), found)
        || ! found.readable)
        return;

    // Differences up to 0.005 are ignored, so a known figure isn't replaced by practically the
    // same one.
    if (const auto known = getLoadedKickLoudness(); ! known || std::abs (*known - found.loudnessLufs) > 0.005f)
        setLoadedKickLoudness (found.loudnessLufs, atOnce);
}

void DovAudioProcessor::updateLoudnessTrim (bool atOnce)
{
    loudnessTrimTarget = juce::Decibels::decibelsToGain (loudnessTrimDb(), -1000.0f);
    if (atOnce)
        loudnessTrimJump = true;
}

void DovAudioProcessor::updateMeters (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    if (n != cachedDecayBlockSize)
    {
        // The decay depends only on block length and sample rate. Levels halve about every 51 ms,
        // so 512 samples at 48 kHz give a factor of about 0.86.
        cachedDecayBlockSize = n;
        cachedDecay = std::exp2 (-((float) n / (float) std::max (1.0, currentSampleRate.load())) / 0.0509f);
    }
    const float decay = cachedDecay;

    float peakL = 0.0f, peakR = 0.0f;

    // A buffer still marked as cleared holds only silence, so there is no need to scan it.
    if (buffer.getNumChannels() > 0 && ! buffer.hasBeenCleared())
    {
        peakL = buffer.getMagnitude (0, 0, n);
        peakR = buffer.getNumChannels() > 1 ? buffer.getMagnitude (1, 0, n) : peakL;
    }

    // The meter jumps up to a new peak at once and falls back by the decay.
    meterLevelLeft.store (std::max (meterLevelLeft.load() * decay, peakL));
    meterLevelRight.store (std::max (meterLevelRight.load() * decay, peakR));
}

// The shaping units come in as arguments and the method is const, so a caller can run the current
// settings through units of its own without touching the live ones.
void DovAudioProcessor::applyPostVoiceChain (juce::AudioBuffer<float>& buffer, ozm::TransientShaper& transient,
                                             ozm::PunchProcessor& punch, ozm::ToneTilt& tone,
                                             float gainStart, float gainEnd, float mix) const noexcept
{
    const ozm::ShapingControls controls { rawOr (raw.transient, 0.0f), rawOr (raw.punch, 0.0f),
                                          rawOr (raw.tone, 0.0f) };
    ozm::processShapingChain (buffer, transient, punch, tone, controls, gainStart, gainEnd, mix);
}

// Returns false when the file can't be opened, and the kick already loaded stays in place.
bool DovAudioProcessor::loadSample (const juce::File& file)
{
    auto opened = ozm::openWholeAudioFile (formatManager, file);

    if (opened.reader == nullptr)
        return false;

    const int channels = opened.channels;
    const int frames = (int) opened.frames;
    const double rate = opened.sampleRate;

    juce::AudioBuffer<float> decoded (channels, frames);
    decoded.clear();
    opened.reader->read (&decoded, 0, frames, 0, true, true);

    // Lets go of the file before the slower work on the samples begins.
    opened.reader.reset();

    // A corrupt float file can hold NaN or infinity; they would poison every filter downstream.
    for (int c = 0; c < channels; ++c)
    {
        auto* d = decoded.getWritePointer (c);
        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (d[i]))
                d[i] = 0.0f;
    }

    // Runs before any lock is taken, so the audio thread can keep playing the old kick meanwhile.
    const auto key = ozm::KeyDetector::detect (decoded, rate);

    {
        const juce::SpinLock::ScopedLockType lock (sampleLock);
        // Swapping keeps the locked section short: the old samples end up in decoded and are freed
        // when the method returns, after the lock is released.
        std::swap (kickSound.buffer, decoded);
        kickSound.sampleRate = rate;
        kickSound.fileName = file.getFileName();
        // The playback position belongs to the old kick. Stopping under the lock means no block
        // can render the new samples from there.
        voice.stop();
    }

    {
        const auto path = file.getFullPathName();
        const juce::SpinLock::ScopedLockType lock (savedKickLock);
        samplePath = path;
        kickLoaded = true;
    }
    // The new kick's figure comes from the analysis, which belongs to the message thread (hosts
    // restore projects on threads of their own).
    setLoadedKickLoudness (std::nullopt, true);
    if (matchLoudness.load() && juce::MessageManager::existsAndIsCurrentThread())
        refreshLoadedKickLoudness (true);
    else if (matchLoudness.load())
        juce::MessageManager::callAsync ([weak = juce::WeakReference<DovAudioProcessor> (this)]
        {
            // The processor may be gone by the time the message runs; the weak reference is then
            // null.
            if (auto* self = weak.get())
                self->refreshLoadedKickLoudness (false);
        });

    {
        const juce::SpinLock::ScopedLockType lock (keyLock);
        currentKey = key;
    }

    return true;
}

// Changes only the remembered path; the audio and kickLoaded stay as they are.
void DovAudioProcessor::setSamplePath (const juce::String& path)
{
    const juce::SpinLock::ScopedLockType lock (savedKickLock);
    samplePath = path;
}

juce::AudioProcessorEditor* DovAudioProcessor::createEditor()
{
    // The caller takes ownership of the editor.
    return new DovAudioProcessorEditor (*this);
}


// The entry point through which JUCE's plugin wrappers create each instance, which they then own.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new DovAudioProcessor();
}
