// Library scans on a large user library, and processor construction with the installed kicks.
#include "../tests/TestUtils.h"
#include "editor/EditorContent.h"
#include "engine/PluginProcessor.h"
#include "library/LibraryPaths.h"

#include <algorithm>

#include <benchmark/benchmark.h>

namespace
{
/** 5,000 small kicks spread over 100 nested folders below the user kicks root. */
void makeLargeUserLibrary()
{
    const auto root = ozm::paths::userKicksRoot();
    if (root.getChildFile ("ready").existsAsFile())
        return;
    root.deleteRecursively(); // another benchmark's library

    juce::MemoryBlock wav;
    {
        const auto tmp = juce::File::createTempFile (".wav");
        testutil::writeWav (tmp, testutil::makeConstant (1, 64, 0.1f), 44100.0, 16);
        tmp.loadFileAsData (wav);
        tmp.deleteFile();
    }

    for (int folder = 0; folder < 100; ++folder)
    {
        // Ten top-level packs, each with a chain of nested sub-folders.
        auto dir = root.getChildFile ("Pack " + juce::String (folder / 10));
        for (int depth = 0; depth <= folder % 10; ++depth)
            dir = dir.getChildFile ("Sub " + juce::String (depth));
        dir.createDirectory();

        for (int k = 0; k < 50; ++k)
            dir.getChildFile ("Kick " + juce::String (k) + ".wav").replaceWithData (wav.getData(), wav.getSize());
    }
    root.getChildFile ("ready").create();
}

void BM_ScanUserLibrary_5000 (benchmark::State& state)
{
    makeLargeUserLibrary();
    DovAudioProcessor proc;

    for (auto _ : state)
    {
        auto kicks = proc.scanUserKicks();
        auto folders = proc.scanUserFolders();
        benchmark::DoNotOptimize (kicks.size() + folders.size());
        if (kicks.size() != 5000 || folders.size() != 110)
            state.SkipWithError ("library has the wrong shape");
    }
}

/** The installed kicks beside the binary, where the library looks for them, as the build made them. */
void placeFactoryKicks()
{
    static const bool placed = []
    {
        const auto presets = juce::File::getSpecialLocation (juce::File::currentApplicationFile)
                                 .getParentDirectory().getChildFile ("DOV Presets");
        presets.deleteRecursively();
        return juce::File (DOV_FACTORY_KICKS_DIR).copyDirectoryTo (presets);
    }();
    (void) placed;
}

/** Hosts instantiate many instances; this is one, with the factory kicks beside the binary. */
void BM_ProcessorConstruction (benchmark::State& state)
{
    placeFactoryKicks();

    for (auto _ : state)
    {
        DovAudioProcessor proc;
        if (proc.kickSound.buffer.getNumSamples() == 0)
            state.SkipWithError ("no installed kick was loaded");
        benchmark::DoNotOptimize (proc.kickSound.buffer.getNumSamples());
    }
}
/** One kick change with a track key set: the next installed kick is decoded, its key read and
    TUNE set for it. Each repetition is one change, so the statistics are over single changes. */
void BM_TuneToKeyOnKickChange (benchmark::State& state)
{
    placeFactoryKicks();
    static DovAudioProcessor proc;
    static DovEditorContent content (proc);
    proc.setTrackKey (5); // F

    for (auto _ : state)
    {
        content.stepPreset (+1);
        benchmark::DoNotOptimize (proc.getRawParam (ozm::ParamIDs::tuneSemitones));
    }
}

double percentile75 (const std::vector<double>& v)
{
    auto sorted = v;
    std::sort (sorted.begin(), sorted.end());
    return sorted.empty() ? 0.0 : sorted[(size_t) ((double) (sorted.size() - 1) * 0.75 + 0.5)];
}
} // namespace

BENCHMARK (BM_TuneToKeyOnKickChange)->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (128)
    ->ComputeStatistics ("p75", percentile75)->ReportAggregatesOnly (true);
BENCHMARK (BM_ScanUserLibrary_5000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProcessorConstruction)->Unit (benchmark::kMillisecond);
