// The kick browser on its own in a real window, and the panel around it, driven with
// synthesised mouse, wheel and keys.
#include "GuiHarness.h"
#include "TestUtils.h"
#include "library/LibraryPaths.h"

#include <gtest/gtest.h>

#include <map>

using gui::OnScreen;
using Browser = ozm::PresetBrowserPopup;
using P = juce::Point<float>;

namespace
{
/** A row's centre (rows start at y 231 under the search row, 30 high) and its star and remove boxes. */
P rowCentre (int row, int scrollY = 0) { return { 150.0f, 246.0f + 30.0f * (float) row - (float) scrollY }; }
// Takes no scroll offset, so it fits an unscrolled list only. The x comes to 357 in each row; row
// 1 gives y 276.
P starOf (int row) { return { 379.0f - 30.0f + 8.0f, 246.0f + 30.0f * (float) row }; }
// Serves kick rows and empty folder rows alike, at x 284. Like starOf, it assumes the list is not
// scrolled.
P removeOf (int row) { return { 379.0f - 103.0f + 8.0f, 246.0f + 30.0f * (float) row }; }
// Tabs sit 119 pixels apart, so the centres are x 80, 199 and 318 for all kicks, favorites and
// user.
P tabCentre (int tab) { return { 21.0f + 119.0f * (float) tab + 59.0f, 184.0f }; }

// What the browser asked its owner to do, in order. The fixture's callbacks only note the request
// and touch no file, so the list stays as it was until a test calls show again.
struct Recorded
{
    juce::StringArray chosen, created, deleted, added, removed;
    juce::StringArray moves; // "file -> folder"
    int changed = 0, folderOpened = 0;
};

// Builds a path under the user's kick folder without creating anything; the browser tests list
// such files without their being on disk.
juce::File userKick (const juce::String& relative)
{
    return ozm::paths::userKicksRoot().getChildFile (relative);
}

// An entry as for a factory kick: upper-case name, favorite id derived from the file, not the
// user's, no folder. The path need not exist.
Browser::Entry installed (const juce::String& name)
{
    const auto file = juce::File ("/opt/dov/DOV Presets").getChildFile (name + ".wav");
    return { file, name.toUpperCase(), ozm::FavoritesStore::idForFile (file), false, {} };
}

// An entry for a kick of the user's own, its folder taken from the relative path.
Browser::Entry user (const juce::String& relative)
{
    const auto file = userKick (relative);
    // "Techno/Hard/Stomp.wav" gives "Techno/Hard". The test for a slash is needed because
    // upToLastOccurrenceOf returns the whole text when nothing is found, which would make
    // "Loose.wav" its own folder.
    const auto folder = relative.containsChar ('/') ? relative.upToLastOccurrenceOf ("/", false, false) : juce::String();
    return { file, file.getFileNameWithoutExtension().toUpperCase(), ozm::FavoritesStore::idForFile (file), true, folder };
}

/** The browser alone, as the panel shows it: 400 x 710, on screen, callbacks recorded. */
struct BrowserFixture : ::testing::Test
{
    BrowserFixture()
    {
        // Removed before the processor is made, so that stars set by an earlier test cannot show
        // up in this one.
        juce::File (DovAudioProcessor::getUiPrefsFile()).getSiblingFile ("favorites.xml").deleteFile();
        processor = std::make_unique<DovAudioProcessor>();
        // The browser works on the processor's own favorites store and analysis, so the processor
        // has to outlive it.
        browser = std::make_unique<Browser> (processor->favoritesStore, *processor->analysis);
        auto& b = *browser;
        b.setBounds (0, 0, 400, 710);
        b.onKickChosen = [this] (const juce::File& f) { record.chosen.add (f.getFileName()); };
        b.onChanged = [this] { ++record.changed; };
        b.onFolderOpened = [this] { ++record.folderOpened; };
        b.onCreateFolder = [this] (const juce::String& p) { record.created.add (p); };
        b.onDeleteFolder = [this] (const juce::String& p) { record.deleted.add (p); };
        b.onAddKicks = [this] (const juce::String& p) { record.added.add (p); };
        b.onRemoveKick = [this] (const juce::File& f) { record.removed.add (f.getFileName()); };
        b.onMoveKick = [this] (const juce::File& f, const juce::String& folder) { record.moves.add (f.getFileName() + " -> " + folder); };
        screen = std::make_unique<OnScreen> (b);
        b.layout();
    }

    ~BrowserFixture() override
    {
        // Taken down in reverse order of creation: the window before the component in it, the
        // browser before the processor it refers to. Doing it here, and not leaving it to the
        // members, also keeps record alive meanwhile; as the last member it would be destroyed
        // first, with callbacks still pointing at it.
        screen.reset();
        browser.reset();
        processor.reset();
    }

    // Replaces the whole list, as a refresh from disk would. Layout follows at once, because the
    // tests click at fixed positions and read the scroll bounds straight after.
    void show (std::vector<Browser::Entry> entries, juce::StringArray folders = {})
    {
        browser->setEntries (std::move (entries), folders);
        browser->layout();
    }

    // The visible rows as text, folders included: "<back:Techno>" is a way back to Techno and
    // "<back:>" one to the root, "[Hard]" a folder, and plain text a kick's name. Only kick rows
    // have an entry to read.
    juce::StringArray rowTexts() const
    {
        juce::StringArray texts;
        for (const auto& r : browser->activeRows())
            texts.add (r.kind == Browser::Row::Kind::back ? "<back:" + r.path + ">"
                                   : r.kind == Browser::Row::Kind::folder ? "[" + r.label + (r.isEmpty ? " (empty)]" : "]") : r.entry->name);
        return texts;
    }

    // Moves the pointer first, because the tip depends on the row and box it is over.
    juce::String tooltipAt (P p)
    {
        screen->pointAt (p);
        return browser->getTooltip();
    }

    std::unique_ptr<DovAudioProcessor> processor;
    std::unique_ptr<Browser> browser;
    std::unique_ptr<OnScreen> screen;
    Recorded record;
};
} // namespace

// Walks down two folder levels and back up, checking the rows, tips and delete box on the way,
// then takes the open folder away.
TEST_F (BrowserFixture, UserTabShowsFoldersLevelByLevel)
{
    // Ambient holds only the empty Pads, House holds nothing, and Techno holds a kick and a
    // subfolder with another, which covers the ways a folder can count as empty or not.
    show ({ installed ("Boom"), user ("Loose.wav"), user ("Techno/Hard/Stomp.wav"), user ("Techno/Soft.wav") },
          { "Ambient", "Ambient/Pads", "House", "Techno", "Techno/Hard" });

    screen->click (tabCentre (2));
    EXPECT_EQ (browser->model.getTab(), Browser::Tab::user);
    EXPECT_EQ (rowTexts(), juce::StringArray ("[Ambient]", "[House (empty)]", "[Techno]", "LOOSE"))
        << "a folder holding only an empty folder is not empty; Hard is listed inside Techno only";

    screen->click (rowCentre (2)); // Techno
    EXPECT_EQ (browser->model.getFolder(), "Techno");
    EXPECT_EQ (rowTexts(), juce::StringArray ("<back:>", "[Hard]", "SOFT"));
    screen->click (rowCentre (1));
    EXPECT_EQ (rowTexts(), juce::StringArray ("<back:Techno>", "STOMP"));
    EXPECT_EQ (tooltipAt (rowCentre (0)), "Back to Techno");
    // Two clicks on the same spot climb two levels, since the back row is at the top in both: from
    // Techno/Hard to Techno, then to the root.
    screen->click (rowCentre (0));
    screen->click (rowCentre (0));
    EXPECT_EQ (browser->model.getFolder(), "");

    screen->click (rowCentre (0)); // Ambient
    EXPECT_EQ (rowTexts(), juce::StringArray ("<back:>", "[Pads (empty)]"));
    EXPECT_EQ (tooltipAt (rowCentre (0)), "Back to your kicks");
    EXPECT_EQ (tooltipAt (removeOf (1)), "Delete the empty folder Pads");
    EXPECT_EQ (tooltipAt (rowCentre (1)), "Open Pads. It is empty: add kicks to it from in here.");
    // An empty folder is reported for deletion by this one click, with its full path and no
    // question, unlike a kick, whose file would be lost.
    screen->click (removeOf (1));
    EXPECT_EQ (record.deleted, juce::StringArray ("Ambient/Pads"));

    // Another instance deleted the open folder: the next refresh goes back to the root.
    show ({ user ("Loose.wav") }, { "House" });
    // The model was inside Ambient, which the new list no longer has.
    EXPECT_EQ (browser->model.getFolder(), "");
    EXPECT_EQ (rowTexts(), juce::StringArray ("[House (empty)]", "LOOSE"));
}

// Separates the two meanings of a double click: on a star it is two toggles, on the rest of a row
// it chooses and closes.
TEST_F (BrowserFixture, ClicksChooseStarAndDoubleClickCloses)
{
    show ({ installed ("Alpha"), installed ("Beta") });
    screen->click (rowCentre (1));
    EXPECT_EQ (record.chosen, juce::StringArray ("Beta.wav"));
    EXPECT_TRUE (browser->isVisible());

    screen->doubleClick (starOf (0));
    EXPECT_FALSE (processor->favoritesStore.isFavorite ("Alpha.wav")) << "starred and un-starred";
    // One call for each toggle; the earlier click that chose Beta added none.
    EXPECT_EQ (record.changed, 2);
    EXPECT_TRUE (browser->isVisible()) << "a double click on a star keeps the browser open";

    screen->doubleClick (rowCentre (0));
    // The double click on Alpha is reported twice, once for each press, after the single click on
    // Beta.
    EXPECT_EQ (record.chosen, juce::StringArray ("Beta.wav", "Alpha.wav", "Alpha.wav"));
    EXPECT_FALSE (browser->isVisible()) << "the first click chose, the double click closed";
}

// Covers a list that shrinks under the pointer: removing a star on the favorites tab takes its row
// away at once.
TEST_F (BrowserFixture, FavoritesTabFollowsTheStars)
{
    show ({ installed ("Alpha"), installed ("Beta"), installed ("Gamma") });
    screen->click (starOf (1));
    screen->click (tabCentre (1));
    EXPECT_EQ (rowTexts(), juce::StringArray ("BETA"));
    // A star click accounts for one call, so the tab switch must have reported itself too; a lower
    // bound leaves room for further notices.
    EXPECT_GE (record.changed, 2);

    screen->click (starOf (0)); // un-star the last one: the list empties, scrolling clamps
    EXPECT_TRUE (rowTexts().isEmpty());
    EXPECT_EQ (browser->list.scrollY, 0);
    EXPECT_TRUE (browser->activeList().empty());
}

// Tests the scroll limits at the exact edge, then the bar itself. Rows are 30 pixels high and the
// list 299, so nine rows fit and ten overflow by a single pixel.
TEST_F (BrowserFixture, ScrollBarAppearsOnlyWhenTheRowsOverflow)
{
    std::vector<Browser::Entry> nine, ten;
    // Kicks 0 to 8 go into both lists, and kick 9 into ten alone.
    for (int i = 0; i < 10; ++i)
    {
        (i < 9 ? nine : ten).push_back (installed ("Kick " + juce::String (i)));
        if (i < 9)
            ten.push_back (installed ("Kick " + juce::String (i)));
    }

    show (nine);
    EXPECT_TRUE (browser->scrollHitBounds().isEmpty()) << "270 px of rows in a 299 px list";
    show (ten);
    EXPECT_FALSE (browser->scrollHitBounds().isEmpty()) << "300 px overflow by one";
    EXPECT_EQ (tooltipAt ({ 373.0f, 300.0f }), "Drag to scroll, or click anywhere on the bar to jump straight there");

    // A negative wheel step scrolls down. It asks for more than the one pixel there is, so the
    // clamp decides the result.
    screen->wheel (rowCentre (3), -0.5f);
    EXPECT_EQ (browser->list.scrollY, 1) << "clamped to the one pixel of overflow";
    screen->wheel (rowCentre (3), 1.0f);
    EXPECT_EQ (browser->list.scrollY, 0);

    // Many rows: dragging the thumb to the bottom of the track shows the last row.
    std::vector<Browser::Entry> many;
    for (int i = 0; i < 60; ++i)
        many.push_back (installed ("Kick " + juce::String (i)));
    show (many);
    // Read after show, because the thumb's size and place depend on the number of rows.
    const auto thumb = browser->scrollThumbBounds().getCentre().toFloat();
    screen->down (thumb);
    // Well past the end of the track, so the drag has to stop at the limit: 60 rows make 1800
    // pixels, less the 299 in view, which leaves 1501.
    screen->dragTo ({ thumb.x, 700.0f });
    screen->up ({ thumb.x, 700.0f });
    EXPECT_EQ (browser->list.scrollY, 60 * 30 - 299);
    screen->click ({ 373.0f, 240.0f }); // a click on the track jumps there
    EXPECT_EQ (browser->list.scrollY, 0);
}

// A drag starts after four pixels of movement and ends in a move only over a folder or the back
// row. The callback just records, so the rows keep their places and Kick B is still row 3 for the
// last drag.
TEST_F (BrowserFixture, DraggingAUserKickOntoAFolderMovesIt)
{
    show ({ user ("Techno/Kick A.wav"), user ("Techno/Kick B.wav") }, { "Techno", "Techno/Hard" });
    screen->click (tabCentre (2));
    screen->click (rowCentre (0));
    ASSERT_EQ (rowTexts(), juce::StringArray ("<back:>", "[Hard (empty)]", "KICK A", "KICK B"));

    const auto kickA = rowCentre (2);
    screen->down (kickA);
    // One pixel short of the threshold, so that an unsteady click is not taken for a drag; the
    // next step of four pixels is.
    screen->dragTo (kickA.translated (0.0f, -3.0f));
    EXPECT_TRUE (browser->list.dragFile.isEmpty()) << "3 pixels is not a drag yet";
    screen->dragTo (kickA.translated (0.0f, -4.0f));
    EXPECT_FALSE (browser->list.dragFile.isEmpty());
    // Row 3 is Kick B. Letting go there must end the drag without a move.
    screen->dragTo (rowCentre (3));
    screen->up (rowCentre (3));
    EXPECT_TRUE (record.moves.isEmpty()) << "a kick row is no drop target";

    screen->down (kickA);
    screen->dragTo (rowCentre (1));
    // The marked drop target follows the pointer while the button is held: first Hard, then the
    // back row.
    EXPECT_EQ (browser->list.dropRow, 1);
    screen->dragTo (rowCentre (0));
    EXPECT_EQ (browser->list.dropRow, 0);
    screen->up (rowCentre (0));
    // The root is the empty path, hence nothing after the arrow.
    EXPECT_EQ (record.moves, juce::StringArray ("Kick A.wav -> ")) << "the back row inside Techno is the root";

    screen->down (rowCentre (3));
    screen->dragTo (rowCentre (1));
    screen->up (rowCentre (1));
    EXPECT_EQ (record.moves[1], "Kick B.wav -> Techno/Hard");
}

// Removing deletes a file, so a question comes first and its button stays deaf for confirmGuardMs.
// The test presses too early, then in time, then cancels with Escape.
TEST_F (BrowserFixture, RemovalAsksFirstAndIgnoresHastyPresses)
{
    show ({ user ("Mine.wav") });
    screen->click (tabCentre (2));
    EXPECT_EQ (tooltipAt (removeOf (0)), "Remove MINE from your library. This deletes the file, so it asks first.");
    screen->click (removeOf (0));
    ASSERT_TRUE (browser->pendingFile.isNotEmpty());
    // The two buttons are centred in the 400 pixel width: 48 of margin, 147 of button, a gap of
    // 10, 147 again and 48 left over.
    EXPECT_EQ (browser->confirmCancelBounds(), juce::Rectangle<int> (48, 372, 147, 34));
    EXPECT_EQ (browser->confirmRemoveBounds(), juce::Rectangle<int> (205, 372, 147, 34));
    // While the question is open the buttons behind it are off, and they must come back once it is
    // answered.
    EXPECT_FALSE (browser->addKicksButton.isEnabled());
    EXPECT_FALSE (browser->newFolderButton.isEnabled());

    const auto remove = browser->confirmRemoveBounds().getCentre().toFloat();
    screen->click (remove);
    EXPECT_TRUE (record.removed.isEmpty()) << "within 450 ms of the question";
    EXPECT_TRUE (browser->pendingFile.isNotEmpty());
    // Not consumed and not acted on: the arrows must not change the kick behind an open question.
    EXPECT_FALSE (screen->key (juce::KeyPress (juce::KeyPress::downKey)));

    // Waits out the guard with a small margin. If the constant grows, this wait grows with it.
    juce::Thread::sleep ((int) Browser::confirmGuardMs + 20);
    screen->click (remove);
    EXPECT_EQ (record.removed, juce::StringArray ("Mine.wav"));
    EXPECT_TRUE (browser->pendingFile.isEmpty());
    EXPECT_TRUE (browser->addKicksButton.isEnabled());
    EXPECT_TRUE (browser->newFolderButton.isEnabled());

    // Escape cancels a confirmation, and a second Escape closes the browser.
    screen->click (removeOf (0));
    EXPECT_TRUE (screen->key (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (browser->pendingFile.isEmpty());
    EXPECT_TRUE (browser->isVisible());
    EXPECT_TRUE (screen->key (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (browser->isVisible());
}

// Follows the name field through its life: made on demand, gone after a name is accepted or Escape
// is pressed.
TEST_F (BrowserFixture, NamingAFolderDropsCharactersAFolderCannotHave)
{
    show ({}, { "Techno" });
    screen->click (tabCentre (2));
    EXPECT_TRUE (browser->newFolderButton.isVisible());
    EXPECT_EQ (browser->folderNamer.field(), nullptr) << "no text editor (and its timers) until a folder is named";
    screen->click (browser->newFolderButton.getBounds().getCentre().toFloat());
    ASSERT_NE (browser->folderNamer.field(), nullptr);
    ASSERT_TRUE (browser->folderNamer.field()->isVisible());
    EXPECT_FALSE (browser->addKicksButton.isVisible());

    // Typed key by key, since the slash has to pass through the field as it would from a keyboard.
    for (auto c : juce::String ("My/Kicks"))
        screen->key (juce::KeyPress (0, {}, c));
    // The first Return only takes the slash out and shows the result, so the user sees the name
    // that will be used. A second Return is needed to create the folder.
    screen->key (juce::KeyPress (juce::KeyPress::returnKey));
    OnScreen::pump(); // the editor reports Return and Escape asynchronously
    EXPECT_EQ (browser->folderNamer.field()->getText(), "MyKicks");
    EXPECT_TRUE (record.created.isEmpty());

    screen->key (juce::KeyPress (juce::KeyPress::returnKey));
    OnScreen::pump();
    EXPECT_EQ (record.created, juce::StringArray ("MyKicks"));
    EXPECT_EQ (browser->folderNamer.field(), nullptr);

    // An existing name opens it instead.
    screen->click (browser->newFolderButton.getBounds().getCentre().toFloat());
    for (auto c : juce::String ("Techno"))
        screen->key (juce::KeyPress (0, {}, c));
    screen->key (juce::KeyPress (juce::KeyPress::returnKey));
    OnScreen::pump();
    EXPECT_EQ (browser->model.getFolder(), "Techno");
    // Still the one creation from before: opening Techno must not ask for it to be made again.
    EXPECT_EQ (record.created.size(), 1);

    screen->click (browser->newFolderButton.getBounds().getCentre().toFloat());
    screen->key (juce::KeyPress (juce::KeyPress::escapeKey));
    OnScreen::pump();
    EXPECT_FALSE (browser->folderNamer.isNaming());
    EXPECT_TRUE (browser->newFolderButton.isVisible());
}

// Table of positions and the tips expected there, from the tabs down to the empty space, followed
// by the press that closes the browser.
TEST_F (BrowserFixture, TooltipsAndClosing)
{
    show ({ installed ("Alpha") });
    struct Case { P at; const char* tip; };
    const Case cases[] = {
        { tabCentre (0), "Every kick that came with DOV" },
        { tabCentre (1), "The kicks you have starred" },
        { tabCentre (2), "Kicks you have added yourself. Drop wav or aiff files anywhere on DOV to add more." },
        { starOf (0), "Add to favorites" },
        { rowCentre (0), "Alpha.wav\nFrom: the kicks that came with DOV\nKey: not known yet\nLength: not analysed yet" },
        { rowCentre (5), "" },
        { { 10.0f, 100.0f }, "" },
    };
    // The position is printed on failure, because the cases share this one line.
    for (const auto& c : cases)
        EXPECT_EQ (tooltipAt (c.at), juce::String (c.tip)) << c.at.toString();
    // x 320 lies in the key column, between the remove box at 284 and the star at 357. Its tip
    // depends on the analysis, so either wording is accepted.
    EXPECT_TRUE (tooltipAt ({ 320.0f, 246.0f }) == "No clear pitch could be found in this kick"
                 || tooltipAt ({ 320.0f, 246.0f }).startsWith ("This kick is in"));

    screen->click ({ 10.0f, 100.0f });
    EXPECT_FALSE (browser->isVisible()) << "a press outside the panel closes it";
}

//==============================================================================
namespace
{
// The whole panel with its own browser and the kicks it finds itself, so choices really load
// samples and can be checked on the processor.
struct PanelWithBrowser : ::testing::Test
{
    PanelWithBrowser()
    {
        // Preferences, favorites and user kicks are cleared before the processor is made, so each
        // test starts from the defaults with nothing of the user's in the list.
        DovAudioProcessor::getUiPrefsFile().deleteFile();
        DovAudioProcessor::getUiPrefsFile().getSiblingFile ("favorites.xml").deleteFile();
        ozm::paths::userKicksRoot().deleteRecursively();
        processor = std::make_unique<DovAudioProcessor>();
        content = std::make_unique<DovEditorContent> (*processor);
        screen = std::make_unique<OnScreen> (*content);
    }

    ~PanelWithBrowser() override
    {
        // The window goes before the panel it shows, and the panel before the processor it refers
        // to. The user's kicks are deleted last, when nothing uses them any more.
        screen.reset();
        content.reset();
        processor.reset();
        ozm::paths::userKicksRoot().deleteRecursively();
    }

    // Clicks the kick bar, which toggles: called a second time, it closes the browser.
    void openBrowser() { screen->click ({ 200.0f, 141.0f }); }
    juce::String loaded() const { return juce::File (processor->samplePath).getFileName(); }

    std::unique_ptr<DovAudioProcessor> processor;
    std::unique_ptr<DovEditorContent> content;
    std::unique_ptr<OnScreen> screen;
};
} // namespace

// The bar both opens and closes, and Return closes as well. The bar's own tooltip has to stay
// quiet while the browser covers the panel.
TEST_F (PanelWithBrowser, KickBarOpensAndClosesTheBrowser)
{
    openBrowser();
    EXPECT_TRUE (content->browser.isVisible());
    EXPECT_EQ (content->getTooltip(), "") << "no kick-bar tips over the open browser";
    EXPECT_TRUE (screen->key (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (content->browser.isVisible());
    openBrowser();
    openBrowser();
    EXPECT_FALSE (content->browser.isVisible()) << "a second click on the bar closes it";
}

// Loading through the browser must leave exactly one step to undo, and choosing the loaded kick
// again must add none, or undo would appear to do nothing.
TEST_F (PanelWithBrowser, ChoosingInTheBrowserIsOneUndoStep)
{
    openBrowser();
    const auto before = loaded();
    screen->click (rowCentre (3));
    EXPECT_NE (loaded(), before);
    EXPECT_EQ (processor->undoStack.size(), 1u);
    EXPECT_EQ (content->browser.currentId, ozm::FavoritesStore::idForFile (juce::File (processor->samplePath)));
    screen->click (rowCentre (3));
    EXPECT_EQ (processor->undoStack.size(), 1u) << "the loaded kick again changes nothing";
}

// Scrolling happens only as far as needed to show the chosen row whole.
TEST_F (PanelWithBrowser, DownWithTheBrowserOpenLoadsTheNextRowAndScrollsToIt)
{
    openBrowser();
    const int count = (int) content->browser.activeList().size();
    // Row 11 has to exist and be below the view, so a list of twelve or fewer would not do.
    ASSERT_GT (count, 12);
    screen->click (rowCentre (0));
    for (int i = 0; i < 11; ++i)
        EXPECT_TRUE (screen->key (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (content->browser.activeList()[11]->file.getFullPathName(), processor->samplePath);
    // Row 11 ends at 360, and less the 299 pixel view that gives 61.
    EXPECT_EQ (content->browser.list.scrollY, 12 * 30 - 299) << "row 11 scrolled just into view";
    EXPECT_TRUE (screen->key (juce::KeyPress (juce::KeyPress::upKey)));
    // At offset 61 row 10 spans 239 to 269, inside the view, so stepping up to it moves nothing.
    EXPECT_EQ (content->browser.list.scrollY, 12 * 30 - 299) << "row 10 is already in view";
}

// The arrows on the kick bar step through whichever tab was last active, even with the browser
// closed. Two favorites are enough to show stepping, wrapping and the empty case.
TEST_F (PanelWithBrowser, ArrowsWalkTheActiveTab)
{
    openBrowser();
    screen->click (starOf (2));
    screen->click (starOf (5));
    screen->click (tabCentre (1));
    screen->click ({ 10.0f, 100.0f }); // close; the tab stays active
    ASSERT_EQ (content->browser.activeList().size(), 2u);
    const auto second = content->browser.activeList()[1]->file.getFileName();
    const auto first = content->browser.activeList()[0]->file.getFileName();

    screen->click ({ 42.0f, 141.0f }); // previous, the loaded kick not starred: the last favourite
    EXPECT_EQ (loaded(), second);
    screen->click ({ 357.0f, 141.0f });
    EXPECT_EQ (loaded(), first) << "wraps around to the first";

    // Un-star both: an empty FAVORITES tab leaves the arrows idle.
    screen->click ({ 81.0f, 141.0f });
    openBrowser();
    screen->click (starOf (0));
    screen->click ({ 10.0f, 100.0f });
    ASSERT_TRUE (content->browser.activeList().empty());
    const auto kick = loaded();
    screen->click ({ 357.0f, 141.0f });
    EXPECT_EQ (loaded(), kick);
}

// A user kick may share its file name with an installed one. After a refresh the list settles on
// the user's copy, even though the installed file was the one loaded.
TEST_F (PanelWithBrowser, SameFileNameInstalledAndUserSelectsTheUserKick)
{
    const auto installedKick = content->idToFile.at (2);
    const auto copy = ozm::paths::userKicksRoot().getChildFile (installedKick.getFileName());
    ASSERT_TRUE (copy.getParentDirectory().createDirectory());
    ASSERT_TRUE (installedKick.copyFileTo (copy));
    ASSERT_TRUE (processor->loadSample (installedKick));
    content->refreshPresetList();
    EXPECT_EQ (content->idToFile.at (content->kickList.getSelectedId()), copy);
    EXPECT_EQ (content->kickNameLabel.getText(), installedKick.getFileNameWithoutExtension().toUpperCase());
}

// Ten thousand kicks with the key filter on: the rows are built once, from the analysis; painting
// them and moving the pointer over them asks the analysis (and so the files) nothing.
TEST_F (BrowserFixture, PaintAndPointerMovesOverTenThousandKicksAskNoFiles)
{
    // Fifty kicks to a folder, so 200 folders, "Pack 0" to "Pack 199".
    std::vector<Browser::Entry> entries;
    for (int i = 0; i < 10000; ++i)
        entries.push_back (user ("Pack " + juce::String (i / 50) + "/Kick " + juce::String (i) + ".wav"));

    int asked = 0;
    // Stands in for the analysis and counts the questions. It is set before show, so that building
    // the rows is counted too.
    browser->model.factsOf = [&asked] (const juce::File& f)
    {
        ++asked;
        ozm::KickFacts facts;
        ozm::KeyResult key;
        key.valid = true;
        key.note = f.getFileNameWithoutExtension().getTrailingIntValue() % 2 == 0 ? 36 : 37; // C2 or C#2
        key.hz = 65.4;
        facts.key = key;
        return facts;
    };
    show (std::move (entries));
    browser->setTrackKey (0);
    browser->setKeyFilter (true);
    ASSERT_EQ (browser->activeList().size(), 10000u) << "C and C# are both within two semitones of C";
    // One question for each kick: setting the track key and turning the filter on must reuse the
    // facts already fetched.
    EXPECT_EQ (asked, 10000);

    // Row 5000, halfway down and within the limit of 299701, so the clamp leaves it there and the
    // painting happens deep in the list.
    browser->list.scrollY = 150000;
    browser->clampScroll();
    const int built = browser->model.buildCount();
    // Counting restarts here, after the build, so anything asked from now on comes from painting
    // or from the pointer.
    asked = 0;
    for (int i = 0; i < 3; ++i)
        gui::render (*browser);
    // 38 positions in steps of seven pixels, so that each row passed is hovered at several points.
    for (int y = 240; y < 500; y += 7)
        screen->pointAt ({ 150.0f, (float) y });
    EXPECT_EQ (asked, 0);
    EXPECT_EQ (browser->model.buildCount(), built);
}

namespace
{
/** Types text as keys would, into whatever has the focus. */
void type (OnScreen& screen, const juce::String& text)
{
    // Goes by whole characters, not bytes, so that accented letters arrive as one key each.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        screen.key (juce::KeyPress ((int) c, {}, c));
    }
    OnScreen::pump(); // a text editor tells of its changes a moment later
}

// Names of the kicks in the active list, in order. Folder and back rows are left out, unlike in
// rowTexts.
juce::StringArray listNames (const Browser& b)
{
    juce::StringArray names;
    for (const auto* e : b.activeList())
        names.add (e->name);
    return names;
}
} // namespace

// Up/Down step and wrap, pages and Home/End stop at the ends, letters jump to names, Space plays
// again, Return closes; each choice loads the kick and scrolls it into view.
TEST_F (BrowserFixture, KeysMoveThroughTheListChooseAndClose)
{
    // Twenty numbered kicks fill rows 0 to 19; Bass, Boom and Clap follow as 20, 21 and 22.
    // Padding to two digits keeps "Kick 1" from being a full name.
    std::vector<Browser::Entry> entries;
    for (int i = 0; i < 20; ++i)
        entries.push_back (installed ("Kick " + juce::String (i).paddedLeft ('0', 2)));
    for (const auto* name : { "Bass", "Boom", "Clap" })
        entries.push_back (installed (name));
    show (entries);
    // Replaces the fixture's callback, because the keys step from the current kick: the owner has
    // to set it after each choice, or each Down would start afresh.
    browser->onKickChosen = [this] (const juce::File& f) { record.chosen.add (f.getFileName()); browser->setCurrentFile (f); };
    int replays = 0;
    browser->onReplay = [&replays] { ++replays; };
    browser->grabKeyboardFocus();

    using K = juce::KeyPress;
    // Each key with the row it must lead to. Down with nothing chosen gives the first row. A page
    // is nine rows, the whole rows that fit in 299 pixels: 0, 9, 18, then 22 where 27 would be
    // past the end, and back up to 13.
    const std::vector<std::pair<juce::KeyPress, int>> steps = {
        { K (K::downKey), 0 },  { K (K::downKey), 1 },   { K (K::upKey), 0 },       { K (K::upKey), 22 }, // wraps
        { K (K::homeKey), 0 },  { K (K::pageDownKey), 9 }, { K (K::pageDownKey), 18 }, { K (K::pageDownKey), 22 },
        { K (K::pageUpKey), 13 }, { K (K::endKey), 22 },  { K ('b', {}, 'b'), 20 },  { K ('b', {}, 'b'), 21 }, // the same letter walks on
        { K ('b', {}, 'b'), 20 }, { K ('k', {}, 'k'), 20 }, // "bbk": no name, no move
    };
    for (const auto& [key, row] : steps)
    {
        EXPECT_TRUE (screen->key (key)) << key.getTextDescription();
        EXPECT_EQ (browser->currentRow(), row) << key.getTextDescription();
        // The row's top relative to the view; both edges must be inside, so a row cut in half
        // fails.
        const int top = row * 30 - browser->list.scrollY;
        EXPECT_TRUE (top >= 0 && top + 30 <= browser->list.getHeight()) << "row " << row << " in view";
    }
    // Lets the letters typed so far expire, so that the next ones begin a new name.
    OnScreen::pump ((int) Browser::typeAheadMs + 50);
    // The first name beginning this way is "KICK 10"; "KICK 01" has a zero after the space.
    type (*screen, "kick 1");
    EXPECT_EQ (browser->currentRow(), 10) << "letters typed together spell one name, a space among them";
    OnScreen::pump ((int) Browser::typeAheadMs + 50);
    type (*screen, "c");
    EXPECT_EQ (record.chosen[record.chosen.size() - 1], "Clap.wav");

    OnScreen::pump ((int) Browser::typeAheadMs + 50); // a space right after letters is one more letter
    EXPECT_TRUE (screen->key (K (K::spaceKey)));
    EXPECT_EQ (replays, 1);
    EXPECT_TRUE (screen->key (K (K::returnKey)));
    EXPECT_FALSE (browser->isVisible());
}

TEST_F (BrowserFixture, SearchNarrowsAsYouTypeAndTheArrowsChooseFromIt)
{
    // Two kicks share a name in different folders, and one folder has an accent, so the searches
    // below can tell a match on the folder from one on the name.
    show ({ installed ("Boom"), user ("Millo/Drums/BD_03.wav"), user ("Pack/BD_03.wav"), user (juce::String::fromUTF8 ("Café/Snap.wav")) },
          { "Millo", "Millo/Drums", "Pack", juce::String::fromUTF8 ("Café") });
    browser->onKickChosen = [this] (const juce::File& f) { record.chosen.add (f.getFullPathName()); browser->setCurrentFile (f); };
    auto* field = browser->searchRow.field();
    ASSERT_NE (field, nullptr) << "the field is there while the browser is open";

    // The field's bounds are relative to the search row, so the row's own position is added to get
    // a point in the browser.
    screen->click (field->getBounds().getCentre().toFloat() + browser->searchBounds.getPosition().toFloat());
    ASSERT_TRUE (field->hasKeyboardFocus (false));
    type (*screen, "DRUMS");
    EXPECT_EQ (listNames (*browser), juce::StringArray ("BD_03")) << "the folder counts";
    field->clear();
    type (*screen, "cafe");
    EXPECT_EQ (listNames (*browser), juce::StringArray ("SNAP")) << "accents and case are ignored";

    // With the old text selected, the first letter replaces it, so the search is "bd_" and not
    // "cafebd_".
    field->selectAll();
    type (*screen, "bd_");
    EXPECT_EQ (listNames (*browser), juce::StringArray ("BD_03", "BD_03"));
    screen->key (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (record.chosen.size(), 1) << "Down from the field chooses the first kick found";
    EXPECT_TRUE (field->hasKeyboardFocus (false)) << "and typing goes on";

    // Escape works in three stages: it empties the field, then hands the focus to the list, then
    // closes the browser. Each has to leave the later ones undone.
    screen->key (juce::KeyPress (juce::KeyPress::escapeKey));
    OnScreen::pump();
    EXPECT_EQ (field->getText(), "");
    EXPECT_EQ (browser->activeList().size(), 4u);
    screen->key (juce::KeyPress (juce::KeyPress::escapeKey));
    OnScreen::pump();
    EXPECT_TRUE (browser->isVisible()) << "Escape in an empty field goes to the list";
    screen->key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (browser->isVisible());
}

TEST_F (BrowserFixture, SortMenuOrdersTheList)
{
    // Delta is left out on purpose: a kick without a known length must still be listed.
    const std::map<juce::String, float> lengths { { "Bravo", 0.3f }, { "Alpha", 0.5f }, { "Charlie", 0.1f } };
    browser->model.factsOf = [&lengths] (const juce::File& f)
    {
        ozm::KickFacts facts;
        if (const auto it = lengths.find (f.getFileNameWithoutExtension()); it != lengths.end())
            facts.lengthSeconds = it->second;
        return facts;
    };
    show ({ installed ("Bravo"), installed ("Alpha"), installed ("Delta"), installed ("Charlie") });

    // Picks an entry of the sort menu by keyboard. The first Down lands on entry 1, so as many
    // Downs as the entry's number reach it.
    const auto choose = [this] (int item) // 1 = library order ... 5 = length
    {
        screen->click (browser->searchRow.sortButton.getBounds().getCentre().toFloat() + browser->searchBounds.getPosition().toFloat());
        OnScreen::pump();
        // Stops here if no menu opened, since the keys would otherwise go to the list. In a lambda
        // this ends the lambda only, not the test.
        ASSERT_NE (juce::Component::getCurrentlyModalComponent(), nullptr);
        for (int i = 0; i < item; ++i)
            screen->key (juce::KeyPress (juce::KeyPress::downKey));
        screen->key (juce::KeyPress (juce::KeyPress::returnKey));
        OnScreen::pump (50);
    };
    choose (2);
    EXPECT_EQ (listNames (*browser), juce::StringArray ("ALPHA", "BRAVO", "CHARLIE", "DELTA"));
    EXPECT_EQ (browser->searchRow.sortButton.getButtonText(), "BY NAME");
    // Shortest first: 0.1, 0.3 and 0.5 seconds, then the kick without a length.
    choose (5);
    EXPECT_EQ (listNames (*browser), juce::StringArray ("CHARLIE", "BRAVO", "ALPHA", "DELTA")) << "no length known: last";
    browser->setActiveTab (Browser::Tab::favorites);
    browser->setActiveTab (Browser::Tab::allKicks);
    EXPECT_EQ (browser->model.getSort(), ozm::BrowserSort::length) << "kept like the tab";
}

// Same-named kicks in one view show their folder after the name, and a folder's way back names it.
TEST_F (BrowserFixture, SameNamedKicksShowTheirFolderAndTheBackRowNamesTheFolder)
{
    show ({ user ("Millo/Drums/BD_03.wav"), user ("Pack/BD_03.wav"), user ("Pack/BD_01.wav") }, { "Millo", "Millo/Drums", "Pack" });
    const auto image = gui::render (*browser);
    // The strip right of a short name in a row, where the folder is drawn; for row 1 it starts at
    // y 269.
    const auto afterName = [] (int row) { return juce::Rectangle<int> { 72, 231 + 30 * row + 8, 180, 14 }; };
    // Counts pixels close to the muted colour. The tolerance of 60 takes in the softened edges of
    // the letters, and the test asks for more than a few pixels instead of an exact picture.
    const auto mutedPixels = [&image] (juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += gui::channelDistance (image.getPixelAt (x, y), ozm::Colours::muted()) < 60 ? 1 : 0;
        return n;
    };
    EXPECT_GT (mutedPixels (afterName (0)), 20) << "Millo / Drums after the first BD_03";
    EXPECT_GT (mutedPixels (afterName (1)), 20);
    EXPECT_EQ (mutedPixels (afterName (2)), 0) << "BD_01 is the only one of its name";
    EXPECT_TRUE (tooltipAt (rowCentre (0)).contains ("From: Millo / Drums"));

    screen->click (tabCentre (2));
    // Row 0 is Millo at the root; once inside, row 0 is the way back, so Drums is row 1.
    screen->click (rowCentre (0)); // Millo
    screen->click (rowCentre (1)); // Drums
    ASSERT_EQ (browser->model.getFolder(), "Millo/Drums");
    EXPECT_EQ (browser->backRowText(), "Millo / Drums");
    EXPECT_EQ (tooltipAt (rowCentre (0)), "Back to Millo");
}

// The list of similar kicks lies on top of the normal one, so the first Escape must only leave it
// and the second close the browser.
TEST_F (PanelWithBrowser, EscapeLeavesALikeListOpenedFromTheMenuThenCloses)
{
    openBrowser();
    ASSERT_TRUE (screen->chooseFromMenu (rowCentre (0), 1));
    ASSERT_TRUE (content->browser.model.isShowingLike());

    EXPECT_TRUE (screen->key (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (content->browser.model.isShowingLike());
    EXPECT_TRUE (content->browser.isVisible());
    screen->key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (content->browser.isVisible());
}

TEST_F (BrowserFixture, TheListTellsScreenReadersWhichKickIsChosen)
{
    show ({ installed ("Alpha"), installed ("Bravo") });
    // A newly built entry with the same path is enough, so the current kick is matched by file and
    // not by object.
    browser->setCurrentFile (installed ("Bravo").file);
    auto* handler = browser->list.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::list);
    ASSERT_NE (handler->getValueInterface(), nullptr);
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "BRAVO, 2 of 2");
}

// A kick chosen in the open browser (a click, the arrows) plays once at full velocity, as a host's
// note would; Space plays it again; with "Play kicks when browsing" off only Space sounds.
TEST_F (PanelWithBrowser, ChoosingAKickInTheOpenBrowserPlaysIt)
{
    processor->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    float peak = 0.0f;
    // Did a note start in the next two blocks? (A kick still ringing from before is no new note.)
    const auto played = [this, &buffer, &peak]
    {
        juce::MidiBuffer midi;
        processor->lastTriggerMs.store (0);
        for (int block = 0; block < 2; ++block)
        {
            processor->processBlock (buffer, midi);
            peak = std::max (peak, buffer.getMagnitude (0, 512));
        }
        return processor->lastTriggerMs.load() != 0;
    };
    ASSERT_FALSE (played()) << "silent before anything is chosen";

    openBrowser();
    ASSERT_TRUE (processor->playWhenBrowsing.load()) << "on by default";
    screen->click (rowCentre (2));
    EXPECT_EQ (juce::File (processor->samplePath), content->browser.activeList()[2]->file);
    EXPECT_TRUE (played()) << "a click";
    EXPECT_GT (peak, 0.05f) << "heard through the output";
    // The request must be used up by the first call, or the kick would repeat with each block.
    EXPECT_FALSE (played()) << "once";
    screen->key (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (juce::File (processor->samplePath), content->browser.activeList()[3]->file);
    EXPECT_TRUE (played()) << "Down";
    screen->key (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_TRUE (played()) << "Space";

    // Loading and sounding are separate: with the setting off the file must still change, which is
    // why the sample path is checked before the sound.
    processor->setPlayWhenBrowsing (false);
    screen->click (rowCentre (5));
    EXPECT_EQ (juce::File (processor->samplePath), content->browser.activeList()[5]->file);
    EXPECT_FALSE (played()) << "the setting off: loaded, not heard";
    screen->key (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_TRUE (played()) << "Space still plays";
    processor->setPlayWhenBrowsing (true);

    content->toggleBrowser(); // closed: the arrows load without a sound
    screen->key (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_FALSE (played());
}

// Narrows a list of similar kicks through its scope menu. The fixture has removed the user's
// kicks, so the narrowed list must come out empty.
TEST_F (PanelWithBrowser, TheLikeListsScopeMenuKeepsItToTheUsersKicks)
{
    openBrowser();
    content->browser.showKicksLike (content->browser.activeList()[0]->file);
    const auto whole = content->browser.activeList().size();
    // Makes sure the list was well filled before, so that being empty afterwards is the work of
    // the scope.
    ASSERT_GT (whole, 10u);

    screen->click (content->browser.likeScopeBounds().getCentre().toFloat());
    OnScreen::pump();
    ASSERT_NE (juce::Component::getCurrentlyModalComponent(), nullptr);
    // Two Downs reach the second entry of the menu, the user's kicks.
    for (int i = 0; i < 2; ++i)
        screen->key (juce::KeyPress (juce::KeyPress::downKey));
    screen->key (juce::KeyPress (juce::KeyPress::returnKey));
    OnScreen::pump (50);
    EXPECT_EQ (content->browser.model.getLikeScope(), ozm::LikeScope::userKicks);
    EXPECT_TRUE (content->browser.activeList().empty()) << "no kicks of the user's own here";
    // An empty result must not drop the user back into the normal list.
    EXPECT_TRUE (content->browser.model.isShowingLike());
}
