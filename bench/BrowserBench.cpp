// The kick browser with a big user library: 10,000 kicks in 200 folders.
#include "../tests/TestUtils.h"
#include "editor/EditorContent.h"
#include "engine/PluginProcessor.h"
#include "analysis/AnalysisStore.h"
#include "library/KickLibrary.h"
#include "analysis/KickScan.h"
#include "library/LibraryPaths.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr int numFolders = 200, kicksPerFolder = 50;

/** 10,000 tiny kicks in 200 folders (40 of them nested one level deeper) with their analyses
    in the machine's store, as an instance finds them after the first run: the installed kicks
    analysed, the user kicks (all one tiny recording) with prints that differ, so the ranking has
    real work to do. Made again when another benchmark left a library of its own shape. */
void makeBigLibrary()
{
    const auto root = ozm::paths::userKicksRoot();
    const auto made = root.getChildFile (".browser-bench");
    if (made.existsAsFile())
        return;
    root.deleteRecursively();

    juce::MemoryBlock wav;
    {
        const auto f = juce::File::createTempFile (".wav");
        testutil::writeWav (f, testutil::makeKick (44100.0, 0.01, 150, 50, 1), 44100.0);
        f.loadFileAsData (wav);
        f.deleteFile();
    }
    for (int folder = 0; folder < numFolders; ++folder)
    {
        const int nested = numFolders * 4 / 5;
        const auto name = folder < nested ? "Folder " + juce::String (folder)
                                          : "Folder " + juce::String (folder - nested) + "/Sub " + juce::String (folder);
        const auto dir = root.getChildFile (name);
        dir.createDirectory();
        for (int k = 0; k < kicksPerFolder; ++k)
            dir.getChildFile ("Kick " + juce::String (k) + ".wav").replaceWithData (wav.getData(), wav.getSize());
    }

    ozm::AnalysisStore store (ozm::AnalysisStore::defaultFile());
    std::vector<juce::File> installed;
    for (const auto& f : ozm::library::scanInstalledKicks (ozm::library::presetsFolder()))
        installed.push_back (f);
    ozm::scan::Options options;
    options.store = &store;
    options.numThreads = 2;
    ozm::scan::analyseAll (installed, options);

    const auto kicks = ozm::library::scanUserKicks();
    const auto recording = ozm::analysis::analyseFile (kicks.getFirst());
    std::vector<ozm::AnalysisStore::Row> rows;
    for (int i = 0; i < kicks.size(); ++i)
    {
        ozm::StoredAnalysis row;
        row.stamp = ozm::FileStamp::of (kicks[i]).value_or (ozm::FileStamp {});
        row.version = ozm::analysis::analysisVersion;
        row.hasPrints = true;
        row.analysis = recording;
        juce::Random random (i + 1);
        for (auto& v : row.analysis.soundPrint)
            v += random.nextFloat() - 0.5f;
        for (auto& v : row.analysis.contentPrint)
            v += 20.0f * random.nextFloat();
        rows.emplace_back (kicks[i].getFullPathName(), row);
    }
    store.write (rows);
    made.create();
}

/** An editor over the analysed library with its browser open, as a window has it. */
struct OpenBrowser
{
    OpenBrowser()
    {
        content.browser.setVisible (true);
        content.browser.layout();
        // The window has been drawn, and has found the library's copies, before anyone
        // right-clicks in it.
        juce::Image image (juce::Image::ARGB, DovEditorContent::baseWidth, DovEditorContent::baseHeight, true);
        juce::Graphics g (image);
        content.paintEntireComponent (g, false);
        do
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        while (content.duplicatesSearching());
    }

    const bool made = (makeBigLibrary(), true); // before the panel lists the library
    DovAudioProcessor processor;
    DovEditorContent content { processor };
};

juce::File likedKick()
{
    return ozm::paths::userKicksRoot().getChildFile ("Folder 7/Kick 20.wav");
}
} // namespace

// Rebuilding the kick list and the browser's entries and folders from disk.
static void BM_BrowserRefreshPresetList (benchmark::State& state)
{
    makeBigLibrary();
    DovAudioProcessor processor;
    DovEditorContent content (processor);
    for (auto _ : state)
    {
        content.refreshPresetList();
        state.PauseTiming(); // the copies are looked for on a thread of their own: BM_BrowserFindCopies
        while (content.duplicatesSearching())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        state.ResumeTiming();
    }
    state.counters["kicks"] = (double) content.idToFile.size();
}
BENCHMARK (BM_BrowserRefreshPresetList)->Unit (benchmark::kMillisecond);

// Finding the copies in the library, from the store's content prints, to the marks known.
static void BM_BrowserFindCopies (benchmark::State& state)
{
    OpenBrowser open;
    for (auto _ : state)
    {
        open.content.refreshDuplicates();
        while (open.content.duplicatesSearching())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}
BENCHMARK (BM_BrowserFindCopies)->Unit (benchmark::kMillisecond);

// One full repaint of the open browser on each tab, scrolled into the middle of the list; Arg 3:
// the like-list of one kick, with its header.
static void BM_BrowserRepaint (benchmark::State& state)
{
    OpenBrowser open;
    auto& browser = open.content.browser;
    if (state.range (0) == 3)
        browser.showKicksLike (likedKick());
    else
        browser.setActiveTab ((ozm::PresetBrowserPopup::Tab) state.range (0));
    if (browser.model.getTab() == ozm::PresetBrowserPopup::Tab::user)
        browser.openFolder ("Folder 7");
    browser.layout();
    browser.scrollY = (int) browser.activeRows().size() * 15;
    browser.clampScroll();

    juce::Image target (juce::Image::ARGB, 400, 710, true);
    for (auto _ : state)
    {
        juce::Graphics g (target);
        browser.paintEntireComponent (g, false);
    }
    state.counters["rows"] = (double) browser.activeRows().size();
}
BENCHMARK (BM_BrowserRepaint)->Arg (0)->Arg (2)->Arg (3)->Unit (benchmark::kMicrosecond);

// "Kicks like this" over the library, from the menu's choice to the painted window: ranking every
// kick by its sound print against one and drawing the panel with the list over it. Arg 0: the
// first in a new window (nothing read from the store yet); 1: again in the same window.
static void BM_BrowserOpenLikeList (benchmark::State& state)
{
    makeBigLibrary();
    const bool firstInWindow = state.range (0) == 0;
    auto open = std::make_unique<OpenBrowser>();
    juce::Image target (juce::Image::ARGB, 400, 710, true);

    for (auto _ : state)
    {
        if (firstInWindow)
        {
            state.PauseTiming();
            open.reset();
            open = std::make_unique<OpenBrowser>();
            state.ResumeTiming();
        }
        else
        {
            open->content.browser.endKicksLike();
        }

        open->content.browser.showKicksLike (likedKick());
        juce::Graphics g (target);
        open->content.paintEntireComponent (g, false);
    }
    if (! open->content.browser.model.isShowingLike())
        state.SkipWithError ("no like-list");
    state.counters["kicks"] = (double) open->content.browser.activeList().size();
}
BENCHMARK (BM_BrowserOpenLikeList)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

static void BM_BrowserScanUserKicks (benchmark::State& state)
{
    makeBigLibrary();
    // Argument 0 times the scan for kicks and 1 the scan for folders; handing over the size keeps
    // the result in use.
    for (auto _ : state)
        benchmark::DoNotOptimize (state.range (0) == 0 ? ozm::library::scanUserKicks().size() : ozm::library::scanUserFolders().size());
}
BENCHMARK (BM_BrowserScanUserKicks)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
