/*
 * Measures how many kicks a second the key cache gets through from an empty start. A temporary
 * folder of synthetic kicks is written once; each iteration then looks up all of them in a new
 * cache and runs the message loop until nothing is pending. The cache file sits in the same folder
 * and is deleted with it.
 */
#include <benchmark/benchmark.h>

#include "keys/KeyCache.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int numKicks = 300;

// A factory-style kick: a click, a body falling onto its own pitch, a decay and a little noise.
juce::AudioBuffer<float> makeFactoryKick (int index, double sampleRate)
{
    // Lengths run from 0.5 to 1 s and final pitches from 42 to 66 Hz; index 12 gives 0.55 s and 54
    // Hz. The pairs repeat after 275 kicks, where only the noise seed still differs.
    const double seconds = 0.5 + 0.5 * (index % 11) / 10.0;
    const double endHz = 42.0 + (index % 25);
    const int n = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> b (2, n);
    juce::Random random (index + 1);
    double phase = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        const double hz = endHz + (160.0 - endHz) * std::exp (-t / 0.035);
        // Phase is summed sample by sample because the frequency keeps moving; sin (2 pi * hz * t)
        // would not follow the falling pitch.
        phase += juce::MathConstants<double>::twoPi * hz / sampleRate;
        const double body = std::exp (-t / (0.3 * seconds)) * std::sin (phase);
        const double click = std::exp (-t / 0.002) * (2.0 * random.nextDouble() - 1.0);
        const double hiss = 0.001 * (2.0 * random.nextDouble() - 1.0);
        const auto v = (float) (0.8 * body + 0.3 * click + hiss);
        b.setSample (0, i, v);
        b.setSample (1, i, 0.95f * v);
    }

    return b;
}

/** 300 kicks as 44.1 kHz 24-bit wavs in a temporary folder, written once per run. */
struct KickFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("dov-bench-kicks", "", false);
    std::vector<juce::File> files;

    KickFolder()
    {
        dir.createDirectory();
        juce::WavAudioFormat wav;

        for (int i = 0; i < numKicks; ++i)
        {
            const auto file = dir.getChildFile (juce::String::formatted ("Kick %03d.wav", i + 1));
            const auto kick = makeFactoryKick (i, 44100.0);
            // The writer owns the stream, and its destruction at the end of each pass completes
            // the file.
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 24, {}, 0));
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (kick, 0, kick.getNumSamples());
            files.push_back (file);
        }
    }

    ~KickFolder() { dir.deleteRecursively(); }
};

KickFolder& kickFolder()
{
    static KickFolder folder;
    return folder;
}

// From the browser asking for every kick to the worker having stored every result, with the
// message loop running as it would in the plug-in. The cache starts empty each time.
void BM_KeyCacheThroughput (benchmark::State& state)
{
    auto& kicks = kickFolder();
    const auto cacheFile = kicks.dir.getChildFile ("keycache.xml");

    for (auto _ : state)
    {
        // Deleted before the new cache loads, or results stored by the previous iteration could
        // answer the look-ups.
        cacheFile.deleteFile();
        ozm::KeyCache cache;
        cache.load (cacheFile);

        // Started after loading, so only look-ups and analysis are timed.
        const auto start = std::chrono::steady_clock::now();
        ozm::KeyResult result;
        for (const auto& f : kicks.files)
            cache.lookup (f, result);

        // Waits in slices of about 1 ms, which is also roughly how late the end can be noticed.
        while (cache.getNumPending() > 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // Counts only because the registration asks for UseManualTime.
        state.SetIterationTime (elapsed.count());
    }

    state.SetItemsProcessed (state.iterations() * numKicks);
    state.counters["kicks_per_s"] = benchmark::Counter ((double) (state.iterations() * numKicks),
                                                        benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_KeyCacheThroughput)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
