#include <benchmark/benchmark.h>

#include "analysis/AnalysisStore.h"
#include "analysis/KickScan.h"
#include "tools/AnalysisRows.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int storedKicks = 200000;
constexpr int similarKicks = 10000;
const juce::String similarFolder ("/bench/Similar Pack");

juce::String libraryPath (int i)
{
    return "/home/producer/Samples/Pack " + juce::String (i / 500).paddedLeft ('0', 3) + "/Kicks/Kick "
         + juce::String (i).paddedLeft ('0', 6) + ".wav";
}

/** A database of 200,000 kicks plus a folder of 10,000, written once per run. */
struct BenchDatabase
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("dov-bench-store", "", false);
    juce::File file = dir.getChildFile ("analysis.db");

    BenchDatabase()
    {
        dir.createDirectory();
        ozm::AnalysisStore store (file);
        std::vector<ozm::AnalysisStore::Row> batch;
        for (int i = 0; i < storedKicks + similarKicks; ++i)
        {
            const auto path = i < storedKicks ? libraryPath (i)
                                              : similarFolder + "/Kick " + juce::String (i - storedKicks).paddedLeft ('0', 5) + ".wav";
            batch.emplace_back (path, testrows::make (i));
            if (batch.size() == 5000)
            {
                store.write (batch);
                batch.clear();
            }
        }
        store.write (batch);
    }

    ~BenchDatabase() { dir.deleteRecursively(); }
};

BenchDatabase& database()
{
    static BenchDatabase db;
    return db;
}

/** Resident memory of this process, MB. */
double residentMb()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return 0.0;
}

// What an instance pays to start using the store: the connection opened and checked, and its
// first look-up answered, with 200,000 kicks stored. Memory is what eight such instances add
// after each has looked up 2,000 kicks, divided by eight.
void BM_OpenStore (benchmark::State& state)
{
    auto& db = database();
    juce::Random random (7);

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        ozm::AnalysisStore store (db.file);
        ozm::StoredAnalysis row;
        const bool found = store.read (libraryPath (random.nextInt (storedKicks)), row);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime (elapsed.count());
        if (! found)
            state.SkipWithError ("a stored kick was not found");
    }

    const double before = residentMb();
    std::vector<std::unique_ptr<ozm::AnalysisStore>> instances;
    for (int i = 0; i < 8; ++i)
    {
        instances.push_back (std::make_unique<ozm::AnalysisStore> (db.file));
        ozm::StoredAnalysis row;
        for (int k = 0; k < 2000; ++k)
            instances.back()->read (libraryPath (random.nextInt (storedKicks)), row);
    }
    state.counters["MB_per_instance"] = (residentMb() - before) / 8.0;
    state.counters["entries"] = (double) storedKicks;
}

// dov-kicks similar's query once its kicks are analysed: every sound print below a folder of
// 10,000 read with one statement, and the ten nearest to a kick found.
void BM_SimilarQuery (benchmark::State& state)
{
    auto& db = database();
    ozm::AnalysisStore::Options scans;
    scans.forScans = true;
    ozm::AnalysisStore store (db.file, scans);
    const auto kick = testrows::make (12345).analysis.soundPrint;

    for (auto _ : state)
    {
        std::vector<ozm::analysis::SoundPrint> prints;
        prints.reserve (similarKicks);
        store.readUnder (juce::File (similarFolder), ozm::AnalysisStore::Prints::sound,
                         [&] (const juce::String&, const ozm::StoredAnalysis& row) { prints.push_back (row.analysis.soundPrint); });

        std::vector<const ozm::analysis::SoundPrint*> candidates;
        candidates.reserve (prints.size());
        for (const auto& p : prints)
            candidates.push_back (&p);
        const auto best = ozm::scan::nearest (kick, candidates, 10);
        benchmark::DoNotOptimize (best.data());
        if (prints.size() != (size_t) similarKicks)
            state.SkipWithError ("the folder's kicks were not all read");
    }
    state.counters["kicks"] = (double) similarKicks;
}
} // namespace

BENCHMARK (BM_OpenStore)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (50);
BENCHMARK (BM_SimilarQuery)->Unit (benchmark::kMillisecond);
