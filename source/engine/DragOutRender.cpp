/*
 * Renders the loaded kick offline, with a voice and shaping units of its own, and saves the result
 * as a 24-bit wav. render plays one note slice by slice through the processor's post-voice chain,
 * as live playback does, then trims the tail and drops a redundant second channel. writeDragFile
 * renders first, so no folder is opened when there is nothing to write; only then does it open the
 * folder, clear old drags and write the file.
 */
#include "DragOutRender.h"

#include "FloatCompare.h"
#include "PluginProcessor.h"
#include "library/DisplayName.h"
#include "library/AudioFileOpener.h"
#include "library/DragFolder.h"
#include "library/NewFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace ozm::dragout
{
namespace
{
// Also the block size the tone unit is prepared for, so no slice may be longer.
constexpr int sliceFrames = 512;
constexpr float silence = 0.00001f;
/** Stereo output no larger than the largest kick the loader takes, whatever the rate claims:
    a render is sized in frames, never in seconds. */
constexpr juce::int64 maxRenderFrames = ozm::AudioFileLimits::maxSamples / 2;

/** The processor's raw value, or the default should a non-number have slipped in. */
float rawOr (const DovAudioProcessor& p, const char* id, float fallback)
{
    // std::clamp lets a NaN through, as every comparison with it is false, so this check has to
    // come before any clamping.
    const float v = p.getRawParam (id);
    return std::isfinite (v) ? v : fallback;
}

/** The audio as a 24-bit wav in a new file under a free name in the folder (never into a file
    that is already there); File() when none was written. */
juce::File writeWav (const juce::File& folder, const juce::String& name, const juce::AudioBuffer<float>& audio,
                     double sampleRate)
{
    juce::MemoryBlock bytes;
    {
        // The inner scope matters: the writer's destructor finishes the header and the stream's
        // trims the block to the bytes written, and both must happen before bytes goes to disk.
        auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            stream.get(), sampleRate, juce::AudioChannelSet::canonicalChannelSet (audio.getNumChannels()), 24, {}, 0));
        if (writer == nullptr)
            return {};
        stream.release(); // the writer owns it now, and completes the header as it goes
        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return {};
    }

    return ozm::library::makeUnderFreeName (folder, name, ".wav", true, [&bytes] (const juce::File& f)
                                            { return ozm::library::writeNewFile (f, bytes); });
}
} // namespace

juce::AudioBuffer<float> render (const DovAudioProcessor& processor)
{
    namespace ids = ozm::ParamIDs;
    const auto& sound = processor.kickSound;
    const int frames = sound.buffer.getNumSamples();
    if (frames <= 0 || sound.buffer.getNumChannels() <= 0)
        return {};

    // The live path flushes denormals too; without it filter tails would differ.
    juce::ScopedNoDenormals noDenormals;

    const double rate = sound.sampleRate > 0.0 ? sound.sampleRate : 44100.0;
    // +12 semitones give 2, which reads the kick twice as fast; -12 give 0.5.
    const double ratio = std::exp2 ((double) rawOr (processor, ids::tuneSemitones, 0.0f) / 12.0);
    const float L = std::clamp (rawOr (processor, ids::lengthAmount, 1.0f), 0.0f, 1.0f);
    const float gain = ozm::outputGainFor (rawOr (processor, ids::outputGainDb, 0.0f));
    const float trim = juce::Decibels::decibelsToGain (processor.loudnessTrimDb());

    const auto tail = std::ceil (0.1 * std::min (rate, ozm::AudioFileLimits::maxSampleRate));
    // At 44100 Hz, a 44100-frame kick tuned up 12 semitones needs 22050 frames plus a 4410-frame
    // tail, 26460 in all. The limit is applied in double, before the cast, because a value too
    // large for int can't be converted.
    const auto played = std::ceil ((double) frames / std::max (ratio, 0.000001)) + tail;
    const int N = (int) std::min ((double) maxRenderFrames, played);

    juce::AudioBuffer<float> out (2, N);
    out.clear();

    ozm::KickVoice voice;
    voice.sound = &sound;
    // prepare leaves the voice idle, so trigger below starts the kick directly instead of
    // scheduling a faded restart. The sound must be set before trigger, which derives the reading
    // rate from it.
    voice.prepare (rate);
    voice.velocityGain = 1.0f;
    voice.pitchRatio = ratio;
    voice.lengthAmount = L;
    voice.lengthScale = ozm::lengthScaleFor (L);
    voice.trigger (1.0f);

    ozm::TransientShaper transient;
    ozm::PunchProcessor punch;
    ozm::ToneTilt tone;
    transient.prepare (rate);
    punch.prepare (rate);
    tone.prepare (rate, sliceFrames);

    for (int start = 0; start < N; start += sliceFrames)
    {
        const int k = std::min (sliceFrames, N - start);
        // The slice refers to out's own memory from frame start on, so everything done to it lands
        // in out. For 1000 frames the slices are 512 and 488 long.
        juce::AudioBuffer<float> slice (out.getArrayOfWritePointers(), 2, start, k);
        slice.clear();
        voice.renderNextBlock (slice, 0, k);
        if (trim != 1.0f)
            slice.applyGain (trim);
        // Equal start and end gains hold OUTPUT steady over the slice, and a mix of 1 keeps the
        // shaping fully in whatever compare is doing. The trim comes first, as in processBlock.
        processor.applyPostVoiceChain (slice, transient, punch, tone, gain, gain, 1.0f);
    }

    trimSilence (out, rate);
    reduceToMonoIfSame (out);
    return out;
}

void trimSilence (juce::AudioBuffer<float>& audio, double sampleRate)
{
    // Each channel is scanned backwards, and only down to the last loud frame found so far. If the
    // left ends at frame 3000 and the right at 3500, 3501 frames stay. At 44100 Hz the 5 ms floor
    // is 220 frames. An empty buffer is left alone, since keep is then 1 and not below n.
    const int n = audio.getNumSamples();
    int last = 0;

    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const float* d = audio.getReadPointer (c);
        for (int i = n; --i > last;)
        {
            if (std::abs (d[i]) > silence)
            {
                last = i;
                break;
            }
        }
    }

    const int keep = std::max (last + 1, std::min ((int) (0.005 * sampleRate), n));
    if (keep < n)
        audio.setSize (audio.getNumChannels(), keep, true, false, true);
}

void reduceToMonoIfSame (juce::AudioBuffer<float>& audio)
{
    if (audio.getNumChannels() != 2)
        return;

    const float* l = audio.getReadPointer (0);
    const float* r = audio.getReadPointer (1);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (! ozm::approximatelyEqual (l[i], r[i]))
            return;

    audio.setSize (1, audio.getNumSamples(), true, false, true);
}

juce::String fileNameFor (const juce::String& displayName)
{
    juce::String spelled;
    const auto length = displayName.length();
    for (int i = 0; i < length; ++i)
    {
        // Only a note letter that starts a word is respelled: "Boom F#1" becomes "Boom Gb1", while
        // the f# in "Bf#" stays for the legal-name step. The two letter strings match index by
        // index.
        const auto c = displayName[i];
        const auto next = i + 1 < length ? displayName[i + 1] : 0;
        const bool startsWord = i == 0 || ! juce::CharacterFunctions::isLetterOrDigit (displayName[i - 1]);
        const int sharp = juce::String ("CDFGA").indexOfChar (juce::CharacterFunctions::toUpperCase (c));
        if (next == '#' && startsWord && sharp >= 0)
        {
            spelled << juce::String ("DEGAB")[sharp] << 'b';
            ++i;
            continue;
        }
        spelled << juce::String::charToString (c);
    }
    return juce::File::createLegalFileName (spelled + " (DOV)");
}

juce::File writeDragFile (const DovAudioProcessor& processor, Outcome* outcome)
{
    const auto report = [outcome] (Outcome o)
    {
        if (outcome != nullptr)
            *outcome = o;
        return juce::File();
    };

    const auto audio = render (processor);
    if (audio.getNumSamples() == 0)
        return report (Outcome::nothingLoaded);

    const auto opened = ozm::dragfolder::openInstanceFolder (processor.instanceId);
    if (opened.access == ozm::dragfolder::Access::notPrivate)
        return report (Outcome::folderNotPrivate);
    if (opened.access != ozm::dragfolder::Access::ready)
        return report (Outcome::writeFailed);

    const auto folder = opened.folder;
    ozm::dragfolder::removeOldDrags (opened.root, processor.instanceId, juce::Time::getCurrentTime());

    auto base = processor.samplePath.isNotEmpty() ? ozm::makePresetDisplayName (juce::File (processor.samplePath).getFileName())
                                                  : juce::String();
    if (base.trim().isEmpty())
        base = "DOV Kick";

    // The same fallback as in render, so the wav's header states the rate the audio was rendered
    // at.
    const double rate = processor.kickSound.sampleRate > 0.0 ? processor.kickSound.sampleRate : 44100.0;
    const auto file = writeWav (folder, fileNameFor (base), audio, rate);
    if (file == juce::File())
        return report (Outcome::writeFailed);
    report (Outcome::written);
    return file;
}
} // namespace ozm::dragout
