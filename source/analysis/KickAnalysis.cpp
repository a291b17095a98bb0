#include "analysis/KickAnalysis.h"

#include "analysis/KickSignal.h"
#include "analysis/Loudness.h"
#include "analysis/Samples.h"

#include "library/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numeric>

namespace ozm::analysis
{
namespace
{
// The key read-out has always judged the first 1.5 s, decoded as the key cache decodes them.
constexpr double keySeconds = 1.5;
constexpr juce::int64 maxKeySamples = 16 * 1024 * 1024;

// A kick is over long before this; a longer file is measured on its beginning only.
constexpr double maxMeasuredSeconds = 20.0;
constexpr juce::int64 maxMeasuredSamples = juce::int64 (1) << 22;

constexpr double lengthFloor = 0.001; // 60 dB below the peak


KickAnalysis refused (const char* why)
{
    KickAnalysis a;
    a.error = why;
    return a;
}

//==============================================================================
/** The channels' average, summed in channel order and then scaled, exactly as the key detector makes it. */
void mixDown (const juce::AudioBuffer<float>& audio, int numFrames, std::vector<float>& mono)
{
    mono.assign ((size_t) numFrames, 0.0f);

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* src = audio.getReadPointer (ch);
        for (int i = 0; i < numFrames; ++i)
            mono[(size_t) i] += src[i];
    }

    const float gain = 1.0f / (float) audio.getNumChannels();
    for (auto& v : mono)
        v *= gain;
}

/** Everything but the key, on audio whose mix (as mixDown makes it) is at hand. */
KickAnalysis measure (const juce::AudioBuffer<float>& audio, std::vector<float>& mono, int measuredFrames,
                      double sampleRate, const KeyResult& key)
{
    KickAnalysis a;
    a.readable = true;
    a.sampleRate = sampleRate;
    a.channels = audio.getNumChannels();
    a.key = key;

    const int n = measuredFrames;

    if (n <= 0 || a.channels <= 0)
        return a;

    // A damaged float file can hold NaN or infinity; the key detector has always taken them as
    // they are, but they would poison every measure here.
    const bool finite = allFinite (mono.data(), n);

    juce::AudioBuffer<float> clean;
    const juce::AudioBuffer<float>* source = &audio;

    if (! finite)
    {
        clean.makeCopyOf (audio);
        for (int ch = 0; ch < a.channels; ++ch)
        {
            float* d = clean.getWritePointer (ch);
            for (int i = 0; i < clean.getNumSamples(); ++i)
                if (! std::isfinite (d[i]))
                    d[i] = 0.0f;
        }
        source = &clean;
        mixDown (clean, n, mono);
    }

    const auto level = measureLevel (*source, n, sampleRate);
    a.loudnessLufs = level.loudnessLufs;
    a.truePeakDbtp = level.truePeakDbtp;

    // Length: until the last sample of any side within 60 dB of the loudest.
    float peak = 0.0f;
    for (int ch = 0; ch < a.channels; ++ch)
        peak = std::max (peak, peakOf (source->getReadPointer (ch), n));

    int last = -1;
    for (int ch = 0; ch < a.channels && peak > 0.0f; ++ch)
    {
        const float* d = source->getReadPointer (ch);
        for (int i = n; --i > last;)
            if (std::abs (d[i]) >= (float) lengthFloor * peak)
            {
                last = i;
                break;
            }
    }

    a.lengthSeconds = (float) ((last + 1) / sampleRate);

    Signal s;
    s.mono = mono.data();
    // The prints end where the kick does: silence after it (a padded copy) changes nothing.
    s.length = std::max (1, last + 1);
    s.measured = n;
    s.rate = sampleRate;

    // The first sample at the peak.
    s.peak = peakOf (mono.data(), n);
    for (int i = 0; i < n; ++i)
        if (std::abs (mono[(size_t) i]) == s.peak)
        {
            s.peakIndex = i;
            break;
        }

    if (! (s.peak > 1.0e-6f))
        return a;

    // Where the mix first reaches a tenth of its peak, between samples: copies at other rates
    // line up to a small fraction of a sample.
    for (int i = 0; i < n; ++i)
        if (std::abs (mono[(size_t) i]) >= 0.1f * s.peak)
        {
            const double before = i > 0 ? std::abs (mono[(size_t) i - 1]) : 0.0, at = std::abs (mono[(size_t) i]);
            s.onset = i > 0 && at > before ? i - 1 + juce::jlimit (0.0, 1.0, (0.1 * s.peak - before) / (at - before)) : i;
            break;
        }

    decimate (s);
    lowPass (s);
    a.soundPrint = makeSoundPrint (s);
    a.contentPrint = makeContentPrint (s);
    return a;
}

/** A file decoded for analysis: the audio, its mix, and how much of it each measure takes. */
struct Decoded
{
    juce::AudioBuffer<float> audio;
    std::vector<float> mono;
    int keyFrames = 0;  // the key's share from the start, 0 for none
    int measured = 0;   // everything else's
    double rate = 0.0;
    const char* error = nullptr;
};

void decode (const juce::File& file, Decoded& d)
{
    d.error = nullptr;
    d.keyFrames = d.measured = 0;

    auto opened = openAudioFile (basicAudioFormats(), file);

    if (opened.reader == nullptr)
    {
        d.error = "not an audio file DOV can read";
        return;
    }

    if (opened.reader->numChannels == 0)
    {
        d.error = "the file holds no audio channels";
        return;
    }

    d.rate = opened.sampleRate;
    const auto channels = (juce::int64) opened.channels;

    // The key as the key cache has always measured it: the header's length, a truncated end read as silence.
    auto keyFrames = std::min (opened.reader->lengthInSamples, (juce::int64) (d.rate * keySeconds));
    if (keyFrames <= 0 || channels * keyFrames > maxKeySamples)
        keyFrames = 0;

    const auto measured = std::min ({ opened.frames, (juce::int64) (d.rate * maxMeasuredSeconds), maxMeasuredSamples / channels });
    const auto frames = std::max (keyFrames, measured);

    if (frames <= 0)
    {
        d.error = "the file holds no audio";
        return;
    }

    d.audio.setSize ((int) channels, (int) frames, false, false, true);
    if (! opened.reader->read (&d.audio, 0, (int) frames, 0, true, true))
    {
        d.error = "the audio could not be decoded";
        return;
    }

    d.keyFrames = (int) keyFrames;
    d.measured = (int) measured;
    mixDown (d.audio, (int) frames, d.mono);
}
} // namespace

//==============================================================================
std::vector<KickAnalysis> analyseFiles (const std::vector<juce::File>& files)
{
    constexpr auto batchSize = (size_t) KeyDetector::kicksSideBySide;

    // Kept per thread: a worker analyses one batch after another.
    thread_local std::vector<Decoded> slots (batchSize);
    std::vector<KickAnalysis> results;
    results.reserve (files.size());

    for (size_t first = 0; first < files.size(); first += batchSize)
    {
        const size_t count = std::min (batchSize, files.size() - first);
        const float* mixes[batchSize] {};
        int lengths[batchSize] {};
        double rates[batchSize] {};
        KeyResult keys[batchSize] {};

        for (size_t i = 0; i < count; ++i)
        {
            auto& d = slots[i];
            decode (files[first + i], d);
            mixes[i] = d.error == nullptr && d.keyFrames > 0 ? d.mono.data() : nullptr;
            lengths[i] = d.keyFrames;
            rates[i] = d.rate;
        }

        KeyDetector::detectMixes (mixes, lengths, rates, (int) count, keys);

        for (size_t i = 0; i < count; ++i)
        {
            auto& d = slots[i];
            results.push_back (d.error != nullptr ? refused (d.error) : measure (d.audio, d.mono, d.measured, d.rate, keys[i]));
        }
    }

    return results;
}

KickAnalysis analyseFile (const juce::File& file)
{
    return analyseFiles ({ file }).front();
}

KickAnalysis analyseAudio (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    if (audio.getNumChannels() < 1 || audio.getNumSamples() < 1 || ! (sampleRate > 0.0))
        return refused ("no audio");

    const int n = audio.getNumSamples();
    const int keyFrames = std::min (n, (int) (sampleRate * keySeconds));
    std::vector<float> mono;
    mixDown (audio, n, mono);
    return measure (audio, mono, n, sampleRate, KeyDetector::detectMix (mono.data(), keyFrames, sampleRate));
}
} // namespace ozm::analysis
