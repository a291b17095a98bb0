// The kick browser with a big user library: 5,000 kicks in 100 folders.
#include "../tests/TestUtils.h"
#include "editor/EditorContent.h"
#include "engine/PluginProcessor.h"
#include "library/KickLibrary.h"
#include "library/LibraryPaths.h"

#include <benchmark/benchmark.h>

namespace
{
/** 5,000 tiny kicks in 100 folders (20 of them nested one level deeper), made once. */
void makeBigLibrary()
{
    // The static's initialiser runs on the first call alone, so each benchmark can ask for the
    // library and the files are written once.
    static const bool made = []
    {
        const auto root = ozm::paths::userKicksRoot();
        // One kick is encoded through a temporary file and kept as bytes; the 5,000 files are then
        // plain copies, with no further encoding.
        juce::MemoryBlock wav;
        {
            const auto f = juce::File::createTempFile (".wav");
            testutil::writeWav (f, testutil::makeKick (44100.0, 0.01, 150, 50, 1), 44100.0);
            f.loadFileAsData (wav);
            f.deleteFile();
        }
        for (int folder = 0; folder < 100; ++folder)
        {
            // Folders 80 to 99 go inside the first twenty: number 87 becomes "Folder 7/Sub 87".
            // Those twenty therefore hold 50 kicks and a sub-folder each.
            const auto name = folder < 80 ? "Folder " + juce::String (folder)
                                           : "Folder " + juce::String (folder - 80) + "/Sub " + juce::String (folder);
            const auto dir = root.getChildFile (name);
            dir.createDirectory();
            for (int k = 0; k < 50; ++k)
                dir.getChildFile ("Kick " + juce::String (k) + ".wav").replaceWithData (wav.getData(), wav.getSize());
        }
        return true;
    }();
    (void) made;
}
} // namespace

// Rebuilding the kick list and the browser's entries and folders from disk.
static void BM_BrowserRefreshPresetList (benchmark::State& state)
{
    makeBigLibrary();
    DovAudioProcessor processor;
    DovEditorContent content (processor);
    for (auto _ : state)
        content.refreshPresetList();
    // Read after the loop, so it shows how many entries the last refresh left.
    state.counters["kicks"] = (double) content.idToFile.size();
}
BENCHMARK (BM_BrowserRefreshPresetList)->Unit (benchmark::kMillisecond);

// One full repaint of the open browser on each tab, scrolled into the middle of the list.
static void BM_BrowserRepaint (benchmark::State& state)
{
    makeBigLibrary();
    DovAudioProcessor processor;
    DovEditorContent content (processor);
    auto& browser = content.browser;
    browser.setVisible (true);
    browser.setActiveTab ((ozm::PresetBrowserPopup::Tab) state.range (0));
    // Folder 7 is one of the twenty that hold both kicks and a sub-folder.
    if (browser.model.getTab() == ozm::PresetBrowserPopup::Tab::user)
        browser.openFolder ("Folder 7");
    browser.layout();
    // The offset depends on the number of rows, so the tab and folder must be chosen first. The
    // product takes no account of where the list ends, which is why clampScroll follows.
    browser.scrollY = (int) browser.activeRows().size() * 15;
    browser.clampScroll();

    juce::Image target (juce::Image::ARGB, 400, 710, true);
    for (auto _ : state)
    {
        // A new context for each pass starts with a fresh clip and state, while the image is
        // reused so its allocation stays out of the timing.
        juce::Graphics g (target);
        browser.paintEntireComponent (g, false);
    }
    state.counters["rows"] = (double) browser.activeRows().size();
}
BENCHMARK (BM_BrowserRepaint)->Arg (0)->Arg (2)->Unit (benchmark::kMicrosecond);

static void BM_BrowserScanUserKicks (benchmark::State& state)
{
    makeBigLibrary();
    // Argument 0 times the scan for kicks and 1 the scan for folders; handing over the size keeps
    // the result in use.
    for (auto _ : state)
        benchmark::DoNotOptimize (state.range (0) == 0 ? ozm::library::scanUserKicks().size() : ozm::library::scanUserFolders().size());
}
BENCHMARK (BM_BrowserScanUserKicks)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
