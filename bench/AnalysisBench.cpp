/*
 * Measures how fast kicks are analysed, how fast copies are grouped and how fast similar sounds
 * are ranked. The library benchmark runs worker threads over a temporary folder of encoded files,
 * which is built on first use and deleted when the program exits. The other three synthesise their
 * kicks in memory and prepare their inputs before the timed loop, so only the call under test is
 * measured. Seeds and index arithmetic are fixed, which gives each run the same material.
 */
#include <benchmark/benchmark.h>

#include "BenchKicks.h"
#include "analysis/Copies.h"
#include "analysis/KickAnalysis.h"
#include "analysis/KickScan.h"
#include "analysis/Similarity.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int libraryKicks = 2000;

/** 2,000 kicks of 0.2 to 1.5 s as a producer's folders hold them: WAV at 16 and 24 bits, AIFF,
    FLAC and Ogg Vorbis, at 44.1 and 48 kHz, mono and stereo. Written once per run. */
struct Library
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("dov-bench-analysis", "", false);
    std::vector<juce::File> files;

    Library()
    {
        folder.createDirectory();
        juce::Random random (7);

        for (int i = 0; i < libraryKicks; ++i)
        {
            // Rate, channels and format follow i modulo 2, 3 and 5, which share no factor, so all
            // 30 combinations occur. Kick 7, for example, is 48 kHz, mono and AIFF.
            const double rate = i % 2 == 0 ? 44100.0 : 48000.0;
            const double seconds = 0.2 + 1.3 * random.nextDouble();
            auto kick = benchkicks::make (rate, seconds, 40.0 + 30.0 * random.nextDouble(), i);
            // Two kicks in three become mono. The true argument keeps the existing samples, so the
            // left channel survives the resize.
            if (i % 3 != 0)
                kick.setSize (1, kick.getNumSamples(), true);

            std::unique_ptr<juce::AudioFormat> format;
            int bits = 24, quality = 0;

            switch (i % 5)
            {
                case 0: format = std::make_unique<juce::WavAudioFormat>(); bits = 16; break;
                case 1: format = std::make_unique<juce::WavAudioFormat>(); break;
                case 2: format = std::make_unique<juce::AiffAudioFormat>(); break;
                case 3: format = std::make_unique<juce::FlacAudioFormat>(); break;
                default: format = std::make_unique<juce::OggVorbisAudioFormat>(); bits = 16; quality = 4; break;
            }

            // The extension JUCE returns already has its dot, giving names such as kick7.aiff.
            const auto file = folder.getChildFile ("kick" + juce::String (i) + format->getFileExtensions()[0]);
            std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format->createWriterFor (out.get(), rate, (unsigned int) kick.getNumChannels(), bits, {}, quality));
            if (writer == nullptr)
                continue;
            // The writer owns the stream only once createWriterFor has succeeded. Releasing it
            // earlier would leak it on failure; not releasing it here would delete it twice.
            out.release();
            writer->writeFromAudioSampleBuffer (kick, 0, kick.getNumSamples());
            files.push_back (file);
        }
    }

    ~Library() { folder.deleteRecursively(); }
};

const Library& library()
{
    // Built on the first call and shared by every later one, so a run filtered to the other
    // benchmarks writes no files.
    static const Library instance;
    return instance;
}

/** Every kick once per iteration, shared among `threads` workers (the first argument), each
    taking `batch` kicks at a time (the second): 16 through analyseFiles, 1 through analyseFile.
    Two threads stand for a two-core machine; run it under taskset to hold it to two cores. */
void BM_AnalyseLibrary (benchmark::State& state)
{
    // Fetched before the timed loop, which keeps writing the library out of the measurement.
    const auto& files = library().files;
    const auto threads = (int) state.range (0);
    const auto batch = (size_t) state.range (1);

    for (auto _ : state)
    {
        std::atomic<size_t> next { 0 };
        std::atomic<int> readable { 0 };
        std::vector<std::thread> workers;

        for (int t = 0; t < threads; ++t)
            workers.emplace_back ([&]
            {
                // fetch_add returns the old value, so each worker owns first up to first + batch
                // and no kick is taken twice. With batches of 16, two workers start at 0 and 16. A
                // worker stops once its claim begins past the end.
                for (size_t first; (first = next.fetch_add (batch)) < files.size();)
                {
                    if (batch == 1)
                    {
                        readable += ozm::analysis::analyseFile (files[first]).readable ? 1 : 0;
                        continue;
                    }

                    // The end is clamped because the last batch may be short: with 1,990 files,
                    // the claim at 1,984 holds six.
                    const std::vector<juce::File> some (files.begin() + (long) first,
                                                        files.begin() + (long) std::min (files.size(), first + batch));
                    for (const auto& a : ozm::analysis::analyseFiles (some))
                        readable += a.readable ? 1 : 0;
                }
            });

        // Joining comes before the count is read and before the locals the workers hold by
        // reference go away.
        for (auto& w : workers)
            w.join();

        // Compared with the files actually listed, since a kick whose writer could not be made is
        // left out.
        if (readable != (int) files.size())
            state.SkipWithError ("a kick could not be read");
    }

    state.SetItemsProcessed (state.iterations() * (int64_t) files.size());
    state.counters["threads"] = threads;
}

/** One 0.8 s stereo kick at 44.1 kHz from memory: the analysis without the decoding. */
void BM_AnalyseAudio (benchmark::State& state)
{
    const auto kick = benchkicks::make (44100.0, 0.8, 52.0, 3);

    for (auto _ : state)
        benchmark::DoNotOptimize (ozm::analysis::analyseAudio (kick, 44100.0));
}
/** Grouping content prints: 10,000 (400 kicks of different lengths and pitches, repeated), and
    100,000 (2,000 kicks, repeated), as the copies search does on its own thread. */
void BM_DuplicateGroups (benchmark::State& state)
{
    const auto total = (int) state.range (0), kinds = (int) state.range (1);
    std::vector<ozm::analysis::ContentPrint> distinct;
    // Length, pitch and seed repeat together after 13 * 23 * 3 = 897 kicks. The whole-number
    // division i / 400 shifts the pitch to keep later ones distinct: kicks 2 and 899 are both 0.4
    // s long, but end at 43.4 and 44.14 Hz.
    for (int i = 0; i < kinds; ++i)
        distinct.push_back (ozm::analysis::analyseAudio (benchkicks::make (44100.0, 0.2 + (i % 13) * 0.1, 40.0 + (i % 23) * 1.7 + (i / 400) * 0.37, 1 + i % 3),
                                                         44100.0).contentPrint);
    std::vector<ozm::analysis::ContentPrint> prints;
    // Cycling through the kinds gives equal groups: 25 copies of each for 10,000 prints of 400
    // kinds, 50 for 100,000 of 2,000.
    for (int i = 0; i < total; ++i)
        prints.push_back (distinct[(size_t) (i % kinds)]);

    for (auto _ : state)
        benchmark::DoNotOptimize (ozm::analysis::copyGroups (prints));
    state.counters["prints"] = total;
}

/** The ten nearest of 10,000 sound prints in memory: the ranking alone, without the store. */
void BM_SoundRanking (benchmark::State& state)
{
    std::vector<ozm::analysis::SoundPrint> prints;
    for (int i = 0; i < 200; ++i)
        prints.push_back (ozm::analysis::analyseAudio (benchkicks::make (44100.0, 0.2 + (i % 13) * 0.1, 40.0 + (i % 23) * 1.7, 1 + i % 3),
                                                       44100.0).soundPrint);
    std::vector<ozm::analysis::SoundPrint> many;
    for (int i = 0; i < 10000; ++i)
        many.push_back (prints[(size_t) (i % 200)]);
    // These point into many, so they are taken only after it has stopped growing; a reallocation
    // would leave them dangling.
    std::vector<const ozm::analysis::SoundPrint*> candidates;
    for (const auto& p : many)
        candidates.push_back (&p);

    for (auto _ : state)
        benchmark::DoNotOptimize (ozm::analysis::nearest (prints[7], candidates, 10));
}
} // namespace

BENCHMARK (BM_SoundRanking)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DuplicateGroups)->Args ({ 10000, 400 })->Args ({ 100000, 2000 })->Unit (benchmark::kMillisecond)->Iterations (1);
// The work happens on other threads, so wall time drives the measurement and CPU time is counted
// for the whole process, not just the waiting main thread.
BENCHMARK (BM_AnalyseLibrary)
    ->ArgNames ({ "threads", "batch" })
    ->Args ({ 1, ozm::KeyDetector::kicksSideBySide })->Args ({ 2, ozm::KeyDetector::kicksSideBySide })
    ->Args ({ ozm::scan::usableCores(), ozm::KeyDetector::kicksSideBySide })
    ->Args ({ 1, 1 })->Args ({ ozm::scan::usableCores(), 1 })
    ->Unit (benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK (BM_AnalyseAudio)->Unit (benchmark::kMicrosecond);
