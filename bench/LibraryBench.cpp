// Library scans on a large user library, and processor construction with the installed kicks.
#include "../tests/TestUtils.h"
#include "engine/PluginProcessor.h"
#include "library/LibraryPaths.h"

#include <benchmark/benchmark.h>

namespace
{
/** 5,000 small kicks spread over 100 nested folders below the user kicks root. */
void makeLargeUserLibrary()
{
    const auto root = ozm::paths::userKicksRoot();
    if (root.getChildFile ("ready").existsAsFile())
        return;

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

/** Hosts instantiate many instances; this is one, with the factory kicks beside the binary. */
void BM_ProcessorConstruction (benchmark::State& state)
{
    const auto presets = juce::File::getSpecialLocation (juce::File::currentApplicationFile)
                             .getParentDirectory().getChildFile ("DOV Presets");
    if (! presets.isDirectory())
        juce::File (DOV_FACTORY_KICKS_DIR).copyDirectoryTo (presets);

    for (auto _ : state)
    {
        DovAudioProcessor proc;
        if (proc.kickSound.buffer.getNumSamples() == 0)
            state.SkipWithError ("no installed kick was loaded");
        benchmark::DoNotOptimize (proc.kickSound.buffer.getNumSamples());
    }
}
} // namespace

BENCHMARK (BM_ScanUserLibrary_5000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProcessorConstruction)->Unit (benchmark::kMillisecond);
