// The kick browser with a big user library: 10,000 kicks in 200 folders.
#include "../tests/TestUtils.h"
#include "editor/EditorContent.h"
#include "engine/PluginProcessor.h"
#include "analysis/AnalysisStore.h"
#include "library/KickBrowserModel.h"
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

/** The bench library's kicks (one 10 ms recording) have no clear pitch: here every other one is
    given C2 on top of what the analysis says, so the key filter keeps half the library. Returns the
    track key to set (C). */
int giveTheLibraryKeys (ozm::PresetBrowserPopup& browser)
{
    auto real = browser.model.factsOf;
    browser.model.factsOf = [real, n = 0] (const juce::File& f) mutable
    {
        auto facts = real (f);
        if (! facts.key || ! facts.key->valid)
        {
            ozm::KeyResult key;
            key.valid = n++ % 2 == 0;
            key.note = 36;
            key.hz = 65.41;
            facts.key = key;
        }
        return facts;
    };
    browser.model.knownFactsOf = nullptr; // every kick through the wrapper above
    browser.setEntries (browser.model.getEntries(), browser.model.getFolders()); // facts asked afresh
    return 0;
}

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
    browser.list.scrollY = (int) browser.activeRows().size() * 15;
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

// A repaint of the open browser on ALL KICKS with the track-key filter on (Arg 0) or off (1), at
// 100 % (second Arg 1) and 200 % (2): the rows come from the model's cache, the keys with them.
static void BM_BrowserRepaintKeyFilter (benchmark::State& state)
{
    OpenBrowser open;
    auto& browser = open.content.browser;
    browser.setTrackKey (giveTheLibraryKeys (browser));
    browser.setKeyFilter (state.range (0) == 0);
    browser.list.scrollY = (int) browser.activeRows().size() * 15;
    browser.clampScroll();

    const int scale = (int) state.range (1);
    juce::Image target (juce::Image::ARGB, 400 * scale, 710 * scale, true);
    for (auto _ : state)
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        browser.paintEntireComponent (g, false);
    }
    state.counters["rows"] = (double) browser.activeRows().size();
}
BENCHMARK (BM_BrowserRepaintKeyFilter)->Args ({ 0, 1 })->Args ({ 0, 2 })->Args ({ 1, 1 })->Args ({ 1, 2 })->Unit (benchmark::kMicrosecond);

// The pointer moving over the list from row to row (each move changes the hovered row) with the
// key filter on: the hover is found from the cached rows.
static void BM_BrowserMouseMove (benchmark::State& state)
{
    OpenBrowser open;
    auto& browser = open.content.browser;
    browser.setTrackKey (giveTheLibraryKeys (browser));
    browser.setKeyFilter (true);
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    int step = 0;
    const int before = browser.model.buildCount();
    for (auto _ : state)
    {
        // In the list's own coordinates: the rows are a part of the browser of their own.
        const juce::Point<float> p (130.0f, 45.0f + (float) (30 * (step++ % 8)));
        const juce::MouseEvent e (source, p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &browser.list, &browser.list,
                                  juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 0, false);
        browser.list.mouseMove (e);
    }
    if (browser.model.buildCount() != before || browser.list.hoverRow < 0)
        state.SkipWithError ("the rows were built again, or no row was hovered");
}
BENCHMARK (BM_BrowserMouseMove)->Unit (benchmark::kMicrosecond);

// A keystroke in the search field to the painted list over ALL KICKS: the field's text changes
// (as typing changes it, telling the browser at once), the rows are filtered again and drawn.
// Alternates between two searches, one letter apart.
static void BM_BrowserSearchKeystroke (benchmark::State& state)
{
    OpenBrowser open;
    auto& browser = open.content.browser;
    auto* field = browser.searchRow.field();
    if (field == nullptr)
    {
        state.SkipWithError ("no search field");
        return;
    }
    juce::Image target (juce::Image::ARGB, 400, 710, true);
    int n = 0;
    for (auto _ : state)
    {
        field->setText (n++ % 2 == 0 ? "kick 1" : "kick 12", false);
        browser.setSearch (field->getText()); // what the field's change notice does
        juce::Graphics g (target);
        open.content.paintEntireComponent (g, false);
    }
    state.counters["rows"] = (double) browser.activeRows().size();
}
BENCHMARK (BM_BrowserSearchKeystroke)->Unit (benchmark::kMillisecond);

// A sort change to the painted list over ALL KICKS, between name and length.
static void BM_BrowserSortChange (benchmark::State& state)
{
    OpenBrowser open;
    auto& browser = open.content.browser;
    juce::Image target (juce::Image::ARGB, 400, 710, true);
    int n = 0;
    for (auto _ : state)
    {
        browser.setSort (n++ % 2 == 0 ? ozm::BrowserSort::name : ozm::BrowserSort::length);
        juce::Graphics g (target);
        open.content.paintEntireComponent (g, false);
    }
    state.counters["rows"] = (double) browser.activeRows().size();
}
BENCHMARK (BM_BrowserSortChange)->Unit (benchmark::kMillisecond);

// New analyses arriving while the browser is open over ALL KICKS: every row's facts are asked
// again (key, loudness, length) and the list painted. What a burst of results costs the window.
static void BM_BrowserAnalysesArrive (benchmark::State& state)
{
    OpenBrowser open;
    auto& browser = open.content.browser;
    juce::Image target (juce::Image::ARGB, 400, 710, true);
    for (auto _ : state)
    {
        browser.analysesChanged();
        juce::Graphics g (target);
        open.content.paintEntireComponent (g, false);
    }
    state.counters["rows"] = (double) browser.activeRows().size();
}
BENCHMARK (BM_BrowserAnalysesArrive)->Unit (benchmark::kMillisecond);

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
    for (auto _ : state)
        benchmark::DoNotOptimize (state.range (0) == 0 ? ozm::library::scanUserKicks().size() : ozm::library::scanUserFolders().size());
}
BENCHMARK (BM_BrowserScanUserKicks)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// The user tab's top rows (folders and whether each holds anything) for 14,000 kicks in 280
// folders: asked for on every paint and tooltip of the browser.
static void BM_BrowserUserTabRows (benchmark::State& state)
{
    ozm::KickBrowserModel model;
    std::vector<ozm::BrowserEntry> entries;
    juce::StringArray folders;
    for (int folder = 0; folder < 280; ++folder)
    {
        const auto name = "Pack " + juce::String (folder);
        folders.add (name);
        for (int k = 0; k < 50; ++k)
        {
            const auto file = juce::File ("/kicks").getChildFile (name).getChildFile ("Kick " + juce::String (k) + ".wav");
            entries.push_back ({ file, "Kick " + juce::String (k), file.getFullPathName(), true, name });
        }
    }
    model.setEntries (std::move (entries), folders);
    model.setTab (ozm::BrowserTab::user);
    for (auto _ : state)
        benchmark::DoNotOptimize (model.activeRows());
}
BENCHMARK (BM_BrowserUserTabRows)->Unit (benchmark::kMicrosecond);
