#include <benchmark/benchmark.h>

#include "BenchKicks.h"
#include "analysis/AnalysisService.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int numKicks = 300;

// Spread like the installed kicks: 0.2 to 1.6 s long, settling between B0 and F2 (31 to 87 Hz).
juce::AudioBuffer<float> makeFactoryKick (int index, double sampleRate)
{
    return benchkicks::make (sampleRate, 0.2 + 1.4 * (index % 15) / 14.0, 31.0 + (index % 57), index + 1);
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

// From the browser asking for every kick to the workers having stored every result, with the
// message loop running as it would in the plug-in. The store starts empty each time.
void BM_AnalysisServiceThroughput (benchmark::State& state)
{
    auto& kicks = kickFolder();
    const auto cacheFile = kicks.dir.getChildFile ("analysis.db");

    for (auto _ : state)
    {
        for (const char* suffix : { "", "-wal", "-shm" })
            cacheFile.getSiblingFile (cacheFile.getFileName() + suffix).deleteFile();
        ozm::AnalysisService cache (cacheFile);

        const auto start = std::chrono::steady_clock::now();
        ozm::KeyResult result;
        for (const auto& f : kicks.files)
            cache.lookup (f, result);

        while (cache.getNumPending() > 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime (elapsed.count());
    }

    state.SetItemsProcessed (state.iterations() * numKicks);
    state.counters["kicks_per_s"] = benchmark::Counter ((double) (state.iterations() * numKicks),
                                                        benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_AnalysisServiceThroughput)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
