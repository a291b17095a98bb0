// Files in and out of the window: drops through the window's own drag-and-drop entry, the real
// file chooser, and the browser's removal, folder and move actions on disk, driven with
// synthesised input.
#include "GuiHarness.h"
#include "RunTool.h"
#include "library/AudioFileOpener.h"
#include "TestUtils.h"
#include "engine/DragOutRender.h"
#include "engine/ParamIDs.h"
#include "engine/TrackKey.h"
#include "keys/KeyDetector.h"
#include "library/DragFolder.h"
#include "library/LibraryPaths.h"
#include "library/Trash.h"

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unistd.h>

using gui::OnScreen;
using P = juce::Point<float>;

namespace
{
const P kickBar { 200.0f, 141.0f }, waveformCentre { 200.0f, 424.0f }, outsideBrowser { 10.0f, 100.0f };
P tabCentre (int tab) { return { 21.0f + 119.0f * (float) tab + 59.0f, 184.0f }; }
P rowCentre (int row) { return { 150.0f, 246.0f + 30.0f * (float) row }; }
P starOf (int row) { return { 357.0f, 246.0f + 30.0f * (float) row }; }
P removeOf (int row) { return { 284.0f, 246.0f + 30.0f * (float) row }; }

/** Writes a short kick in any of the basic formats; level sets the size-independent content. */
bool writeAs (juce::AudioFormat& format, const juce::File& f, int frames = 4410)
{
    // JUCE's FileOutputStream appends to a file that already exists and does not create missing
    // folders. The old file therefore has to go and the parent has to be there before the stream
    // is opened.
    f.deleteFile();
    f.getParentDirectory().createDirectory();
    auto out = std::make_unique<juce::FileOutputStream> (f);
    // The writer becomes the owner of the stream only if it is created. Until then the unique_ptr
    // keeps it, so the early return below frees the stream.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get(), 44100.0, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    // From here the writer deletes the stream. Without the release it would be deleted twice.
    out.release();
    // The kick is made exactly as long as what is written: 4410 frames at 44100 Hz is 0.1 s. The
    // writer goes out of scope on return, which completes the file's header before a caller reads
    // it.
    return writer->writeFromAudioSampleBuffer (testutil::makeKick (44100.0, frames / 44100.0), 0, frames);
}

juce::File wavKick (const juce::File& f, int frames = 4410)
{
    juce::WavAudioFormat wav;
    // An ASSERT cannot be used in a function that returns a value. A failed write is recorded
    // here, and the caller still gets the path and goes on.
    EXPECT_TRUE (writeAs (wav, f, frames));
    return f;
}

// Searches depth first: each child is tested before its own descendants, and the parent itself is
// not tested. With no predicate the first child of type T is taken; null means that nothing below
// the parent matched.
template <typename T>
T* findChild (juce::Component& parent, std::function<bool (T&)> matches = nullptr)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* t = dynamic_cast<T*> (child); t != nullptr && (matches == nullptr || matches (*t)))
            return t;
        if (auto* found = findChild<T> (*child, matches))
            return found;
    }
    return nullptr;
}

// The chooser is a top-level window of its own, not a child of the panel, so it is looked for
// among the desktop's components. A box that is hidden but still on the desktop does not count as
// open.
juce::FileChooserDialogBox* openChooser()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)); box != nullptr && box->isVisible())
            return box;
    return nullptr;
}

/** A click on a component of another window (the chooser), through that window's peer. */
void clickIn (juce::Component& c, juce::Point<int> local, juce::ModifierKeys mods = {})
{
    // Static, so that event times keep rising from one call to the next. The 500 ms added at the
    // end keeps two clicks in a row from being taken for a double-click.
    static juce::int64 time = juce::Time::currentTimeMillis();
    auto* top = c.getTopLevelComponent();
    const auto p = top->getLocalPoint (&c, local).toFloat();
    // The real pointer goes to the same spot as the synthesised events, so code that asks the
    // system for the mouse position gets the same answer as code that reads the event.
    juce::Desktop::setMousePosition (top->localPointToGlobal (p).roundToInt());
    // A move, a press and a release, 10 ms apart. The move comes first so that the component is
    // under the mouse before the press.
    for (auto m : { mods.withoutMouseButtons(), mods.withFlags (juce::ModifierKeys::leftButtonModifier), mods.withoutMouseButtons() })
    {
        juce::ModifierKeys::currentModifiers = m;
        top->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, m,
                                          juce::MouseInputSource::defaultPressure,
                                          juce::MouseInputSource::defaultOrientation, time += 10);
    }
    // The modifiers are global state, and what is left in them would colour the next event.
    // Neither c nor its window is touched after the release, because that click may have closed
    // the window.
    juce::ModifierKeys::currentModifiers = {};
    time += 500;
}

struct LibraryPanel : ::testing::Test
{
    testutil::TempDir temp;
    juce::File root = ozm::paths::userKicksRoot();
    // Empty means that the variable was not set, which differs from set to an empty string. The
    // destructor needs the difference to put the environment back as it was.
    std::optional<std::string> savedDataHome;

    LibraryPanel()
    {
        // The value is copied before setenv runs, because the pointer getenv returns may not
        // survive a change to the environment.
        if (const char* d = std::getenv ("XDG_DATA_HOME"))
            savedDataHome = d;
        ::setenv ("XDG_DATA_HOME", temp["data"].getFullPathName().toRawUTF8(), 1); // the trash
        // The theme flag is shared by the whole process, so a test cannot rely on its state at the
        // start.
        ozm::Colours::detail::darkModeFlag() = false;
        // The stored preferences and stars go before the processor is made. Otherwise it could
        // start with those of an earlier test or an earlier run.
        DovAudioProcessor::getUiPrefsFile().deleteFile();
        DovAudioProcessor::getUiPrefsFile().getSiblingFile ("favorites.xml").deleteFile();
        root.deleteRecursively();
        // The order matters: the content is built on the processor, and OnScreen keeps a reference
        // to the content and shows it at once.
        processor = std::make_unique<DovAudioProcessor>();
        content = std::make_unique<DovEditorContent> (*processor);
        screen = std::make_unique<OnScreen> (*content);
    }

    ~LibraryPanel() override
    {
        // Taken down in the reverse order: the window lets go of the content before the content is
        // destroyed, and the content goes before its processor.
        screen.reset();
        content.reset();
        // This instance's drag folder is found through the processor's instanceId, so it has to be
        // deleted while the processor still exists.
        ozm::dragfolder::root().getChildFile (processor->instanceId).deleteRecursively();
        processor.reset();
        root.deleteRecursively();
        if (savedDataHome)
            ::setenv ("XDG_DATA_HOME", savedDataHome->c_str(), 1);
        else
            ::unsetenv ("XDG_DATA_HOME");
    }

    /** Files dragged over the window and dropped, as the platform's drag-and-drop delivers them.
        Returns whether the window took the drop. */
    bool drop (const juce::Array<juce::File>& files, P at = waveformCentre)
    {
        // Two events are sent, as in a real drag: a move, whose answer is the result, then the
        // drop. The message is cleared first, so whatever it says afterwards comes from this drop,
        // and an empty one means the panel said nothing.
        juce::ComponentPeer::DragInfo info;
        for (const auto& f : files)
            info.files.add (f.getFullPathName());
        info.position = at.roundToInt();
        content->statusMessage.clear();
        const bool accepted = screen->peer->handleDragMove (info);
        // Read between the move and the drop, the only moment when the hover should show. Tests
        // check this copy for the drag itself and content->fileDragHover for the state afterwards.
        hoveredDuringDrag = content->fileDragHover;
        // Sent even when the move was refused, so a refused drag is also shown to have no effect
        // when the button is let go.
        screen->peer->handleDragDrop (info);
        OnScreen::pump (50); // the drop itself arrives asynchronously
        return accepted;
    }

    /** Until the analysis of what was dropped is in and the copies search that follows it has
        answered (the import notice then names any copies). */
    void settleAnalysis()
    {
        for (int i = 0; i < 500 && (processor->analysis->getNumPending() > 0 || content->duplicatesSearching()); ++i)
            OnScreen::pump (20);
        OnScreen::pump (50);
    }

    /** User kicks written straight to disk, then listed. */
    void addUserKicks (std::initializer_list<const char*> names)
    {
        // Each name in a call gets its own length, 4100 frames, then 4200 and so on, so no two
        // files of one call have the same contents.
        int frames = 4000;
        for (auto name : names)
            wavKick (root.getChildFile (name), frames += 100);
        content->refreshPresetList();
    }

    // Works whether the browser is open or not: the kick bar is clicked only while the browser is
    // hidden, then the USER tab is chosen in either case.
    void openUserTab()
    {
        if (! content->browser.isVisible())
            screen->click (kickBar);
        screen->click (tabCentre (2));
    }

    // Removing a kick takes two clicks: one on the row's remove box, one on the confirmation that
    // it brings up. The confirmation's bounds are read after the first click, as they belong to
    // the row just clicked. An empty folder needs only the first click.
    void confirmRemoval (int row)
    {
        screen->click (removeOf (row));
        // Waits out confirmGuardMs with 20 ms to spare before the confirming click. The guard is a
        // real duration, so advancing the synthesised event times would not do.
        juce::Thread::sleep ((int) ozm::PresetBrowserPopup::confirmGuardMs + 20);
        screen->click (content->browser.confirmRemoveBounds().getCentre().toFloat());
    }

    // Drags in two moves, a short one of 6 pixels to start and a long one to the target. From row
    // 1 to row 0 that is a press at y = 246, then 240, then 216 and the release. The press also
    // chooses the kick, so a drag can change what is loaded.
    void dragKick (int fromRow, int toRow)
    {
        screen->down (rowCentre (fromRow));
        screen->dragTo (rowCentre (fromRow).translated (0.0f, -6.0f));
        screen->dragTo (rowCentre (toRow));
        screen->up (rowCentre (toRow));
    }

    // A user kick is given by its path inside the library, such as "Techno/A.wav", and an
    // installed one by its bare file name. An installed kick and a user kick of the same name at
    // the root therefore read the same here.
    juce::String loaded() const
    {
        const juce::File f (processor->samplePath);
        return f.isAChildOf (root) ? f.getRelativePathFrom (root) : f.getFileName();
    }

    // Asks the processor to scan the disk again instead of reading the browser's list, so it shows
    // what really happened to the files. StringArray compares in order, so the expected lists are
    // written in the order of the scan.
    juce::StringArray userKicks() const
    {
        juce::StringArray out;
        for (const auto& f : processor->scanUserKicks())
            out.add (f.getRelativePathFrom (root));
        return out;
    }

    // The id is made from the path, so this can be asked about a place the kick has left as well
    // as the one it went to.
    bool starred (const juce::String& relative) const
    {
        return processor->favoritesStore.isFavorite (ozm::FavoritesStore::idForFile (root.getChildFile (relative)));
    }

    // The trash keeps what was thrown away under "files", here inside the XDG_DATA_HOME that the
    // constructor set. The name is unchanged as long as nothing of that name was trashed before.
    juce::File trashed (const juce::String& name) const { return ozm::trash::homeTrashFolder().getChildFile ("files/" + name); }

    std::unique_ptr<DovAudioProcessor> processor;
    std::unique_ptr<DovEditorContent> content;
    std::unique_ptr<OnScreen> screen;
    bool hoveredDuringDrag = false;
};
} // namespace

//==============================================================================
TEST_F (LibraryPanel, DroppedKicksAreCountedAndTheFirstNewOneIsLoaded)
{
    const auto installed = loaded();
    ASSERT_TRUE (installed.isNotEmpty());

    EXPECT_TRUE (drop ({ wavKick (temp["in/Kick B.wav"]), wavKick (temp["in/Kick A.wav"], 5000) }));
    EXPECT_TRUE (hoveredDuringDrag);
    EXPECT_FALSE (content->fileDragHover);
    EXPECT_EQ (content->statusMessage, "2 kicks added");
    EXPECT_EQ (userKicks(), juce::StringArray ({ "Kick A.wav", "Kick B.wav" }));
    EXPECT_EQ (loaded(), "Kick B.wav") << "the first one dropped";
    EXPECT_EQ (content->browser.model.getTab(), ozm::PresetBrowserPopup::Tab::user);
    EXPECT_EQ (content->browser.model.getFolder(), "");
    EXPECT_EQ (processor->undoStack.size(), 1u);

    // The same files again are already there; a new one among them is all that counts.
    EXPECT_TRUE (drop ({ temp["in/Kick B.wav"], temp["in/Kick A.wav"] }));
    EXPECT_EQ (content->statusMessage, "Nothing added");
    EXPECT_EQ (loaded(), "Kick B.wav");

    // Kick C holds Kick B's recording: once it is analysed, in the background, the notice says so.
    EXPECT_TRUE (drop ({ temp["in/Kick B.wav"], wavKick (temp["in/Kick C.wav"]) }));
    settleAnalysis();
    EXPECT_EQ (content->statusMessage, "Added 1 kick (1 is already in your library as KICK B)");
    EXPECT_EQ (loaded(), "Kick C.wav");
    EXPECT_EQ (processor->undoStack.size(), 2u);

    // Undo brings back the kick before the drop.
    screen->key (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0));
    EXPECT_EQ (loaded(), "Kick B.wav");
}

TEST_F (LibraryPanel, EveryFormatCountsAndWhatIsNotAKickIsLeftOut)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    ASSERT_TRUE (writeAs (aiff, temp["mix/One.aiff"]));
    ASSERT_TRUE (writeAs (flac, temp["mix/Two.flac"]));
    ASSERT_TRUE (writeAs (ogg, temp["mix/Three.ogg"]));
    ASSERT_TRUE (writeAs (wav, temp["mix/Four.wav"]));
    temp["mix/notes.txt"].replaceWithText ("not a kick");
    temp["mix/Broken.wav"].replaceWithText ("RIFF....WAVEfmt and then nothing that decodes");

    // The two unusable files come first on purpose. One is turned away by its extension, the other
    // has the right extension and fails only when it is decoded, and the first usable file after
    // them must be the one loaded.
    EXPECT_TRUE (drop ({ temp["mix/notes.txt"], temp["mix/Broken.wav"], temp["mix/One.aiff"], temp["mix/Two.flac"],
                         temp["mix/Three.ogg"], temp["mix/Four.wav"] }));
    EXPECT_EQ (content->statusMessage, "4 kicks added") << "the damaged wav does not stop the others";
    EXPECT_EQ (userKicks(), juce::StringArray ({ "Four.wav", "One.aiff", "Three.ogg", "Two.flac" }));
    EXPECT_EQ (loaded(), "One.aiff");

    // Only text: the window does not take the drag at all.
    const auto before = loaded();
    // The helper sends the drop although the drag was refused, so the empty message and the
    // unchanged kick below cover both events.
    EXPECT_FALSE (drop ({ temp["mix/notes.txt"] }));
    EXPECT_FALSE (hoveredDuringDrag);
    EXPECT_EQ (content->statusMessage, "");
    EXPECT_EQ (loaded(), before);
}

TEST_F (LibraryPanel, DroppedFoldersKeepTheirShapeAndOpenInTheBrowser)
{
    temp["Empty Pack"].createDirectory();
    temp["Empty Pack/readme.txt"].replaceWithText ("no kicks in here");
    const auto installed = loaded();
    // A folder is accepted while it hovers even though it holds no kick, and only the drop reports
    // that there was nothing to add. A lone text file, by contrast, is refused during the drag.
    EXPECT_TRUE (drop ({ temp["Empty Pack"] }));
    EXPECT_EQ (content->statusMessage, "Nothing added");
    EXPECT_EQ (loaded(), installed);
    EXPECT_EQ (content->browser.model.getTab(), ozm::PresetBrowserPopup::Tab::allKicks) << "nothing to show on USER";

    wavKick (temp["Pack/Sub/Deep.wav"]);
    temp["Pack/Sub/cover.jpg"].replaceWithText ("jpeg");
    // Whatever folder the browser shows, drops go to the root.
    addUserKicks ({ "Techno/Existing.wav" });
    openUserTab();
    // Folders are listed before kicks, so slot 0 is Techno.
    screen->click (rowCentre (0));
    ASSERT_EQ (content->browser.model.getFolder(), "Techno");

    // The result is "Pack/Sub/Deep.wav" and not "Techno/Pack/Sub/Deep.wav": the dropped folder's
    // own name is kept, the open folder is ignored, and the browser moves to where the loaded kick
    // now is.
    EXPECT_TRUE (drop ({ temp["Pack"] }, { 200.0f, 300.0f })); // over the open browser
    EXPECT_EQ (content->statusMessage, "1 kick added");
    EXPECT_EQ (loaded(), "Pack/Sub/Deep.wav");
    EXPECT_EQ (content->browser.model.getFolder(), "Pack/Sub");
}

TEST_F (LibraryPanel, ADraggedOutKickDroppedBackAddsNothing)
{
    screen->down (waveformCentre);
    screen->dragTo (waveformCentre.translated (0.0f, -120.0f)); // off the circle: the drag-out
    screen->up (waveformCentre.translated (0.0f, -120.0f));

    // The rendered file is looked for in this instance's own subfolder, so drags by another
    // running instance cannot be counted.
    const auto written = ozm::dragfolder::root().getChildFile (processor->instanceId)
                             .findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_EQ (written.size(), 1);
    EXPECT_TRUE (written[0].getFileName().endsWith (" (DOV).wav")) << written[0].getFileName();

    // The panel's own output comes back as an ordinary file drop. It is accepted like any other
    // but must not become a user kick.
    EXPECT_TRUE (drop ({ written[0] }));
    EXPECT_EQ (content->statusMessage, "Nothing added");
    EXPECT_TRUE (userKicks().isEmpty());
}

TEST_F (LibraryPanel, ADragFolderThatIsNotPrivateSaysSoAndWritesNothing)
{
    // Sets the variable for one scope. A failed ASSERT returns from the test at once, and the
    // destructor still puts the old value back for the tests that follow.
    struct RuntimeFolder
    {
        std::optional<std::string> saved;
        explicit RuntimeFolder (const juce::File& dir)
        {
            if (const char* r = std::getenv ("XDG_RUNTIME_DIR"))
                saved = r;
            ::setenv ("XDG_RUNTIME_DIR", dir.getFullPathName().toRawUTF8(), 1);
        }
        ~RuntimeFolder()
        {
            if (saved)
                ::setenv ("XDG_RUNTIME_DIR", saved->c_str(), 1);
            else
                ::unsetenv ("XDG_RUNTIME_DIR");
        }
    };

    const auto run = temp["run"], elsewhere = temp["elsewhere"];
    ASSERT_TRUE (run.createDirectory() && elsewhere.createDirectory());
    // The runtime folder itself is made private to its owner, so the link below is the one thing
    // left to object to.
    ASSERT_EQ (::chmod (run.getFullPathName().toRawUTF8(), 0700), 0);
    // The link is created at run/DOV Drag and points to elsewhere; JUCE calls this on the target
    // and passes the link's place. If the link were followed, the render would land in elsewhere,
    // which is why that folder must still be empty at the end.
    ASSERT_TRUE (elsewhere.createSymbolicLink (run.getChildFile ("DOV Drag"), true));
    const RuntimeFolder runtime (run);

    screen->down (waveformCentre);
    screen->dragTo (waveformCentre.translated (0.0f, -120.0f));
    screen->up (waveformCentre.translated (0.0f, -120.0f));

    EXPECT_EQ (content->statusMessage, "Drag folder unsafe");
    EXPECT_TRUE (elsewhere.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
}

//==============================================================================
TEST_F (LibraryPanel, TheFileChooserAddsIntoTheOpenFolderOrIsCancelled)
{
    juce::AiffAudioFormat aiff;
    wavKick (temp["choose/Kick.wav"]);
    ASSERT_TRUE (writeAs (aiff, temp["choose/Kick.aiff"]));
    temp["choose/notes.txt"].replaceWithText ("not offered");
    addUserKicks ({ "Techno/Existing.wav" });
    openUserTab();
    screen->click (rowCentre (0));
    ASSERT_EQ (content->browser.model.getFolder(), "Techno");
    const auto before = loaded();

    auto launch = [&]
    {
        screen->click (content->browser.addKicksButton.getBounds().getCentre().toFloat());
        juce::FileChooserDialogBox* box = nullptr;
        for (int i = 0; i < 100 && (box = openChooser()) == nullptr; ++i)
            OnScreen::pump (10);
        return box;
    };
    auto button = [] (juce::Component& box, const juce::String& text)
    {
        return findChild<juce::TextButton> (box, [&] (juce::TextButton& b) { return b.getButtonText() == text; });
    };

    auto* box = launch();
    ASSERT_NE (box, nullptr) << "the chooser opened";
    EXPECT_EQ (box->getName(), "Choose kicks or folders of kicks to add to your DOV library");
    auto* cancel = button (*box, "Cancel");
    ASSERT_NE (cancel, nullptr);
    clickIn (*cancel, cancel->getLocalBounds().getCentre());
    OnScreen::pump (50);
    EXPECT_EQ (openChooser(), nullptr);
    EXPECT_EQ (content->statusMessage, "") << "a cancelled chooser says nothing";
    EXPECT_EQ (loaded(), before);

    box = launch();
    ASSERT_NE (box, nullptr);
    auto* files = findChild<juce::FileBrowserComponent> (*box);
    auto* list = findChild<juce::FileListComponent> (*box);
    ASSERT_TRUE (files != nullptr && list != nullptr);
    files->setRoot (temp["choose"]);
    // The list fills on a thread of its own and shows its rows after the next message.
    auto rowsShown = [list]
    {
        const auto second = list->getRowPosition (1, true).getCentre();
        return list->getModel()->getNumRows() >= 2 && list->getComponentAt (second) != list;
    };
    for (int i = 0; i < 200 && ! rowsShown(); ++i)
        OnScreen::pump (10);
    ASSERT_EQ (list->getModel()->getNumRows(), 2) << "only the kicks are offered";

    clickIn (*list, list->getRowPosition (0, true).getCentre());
    clickIn (*list, list->getRowPosition (1, true).getCentre(), juce::ModifierKeys::commandModifier);
    auto* open = button (*box, "Open");
    ASSERT_NE (open, nullptr);
    clickIn (*open, open->getLocalBounds().getCentre());
    OnScreen::pump (50);

    EXPECT_EQ (openChooser(), nullptr);
    EXPECT_EQ (content->statusMessage, "2 kicks added");
    EXPECT_EQ (userKicks(), juce::StringArray ({ "Techno/Existing.wav", "Techno/Kick.aiff", "Techno/Kick.wav" }));
    EXPECT_TRUE (loaded() == "Techno/Kick.aiff" || loaded() == "Techno/Kick.wav") << loaded();
    EXPECT_EQ (content->browser.model.getFolder(), "Techno");
}

// Packs come in whole: two folders chosen at once arrive as user folders of the same names with
// their trees, hostile files refused and nothing overwritten; the chooser opens there next time.
TEST_F (LibraryPanel, TheChooserTakesWholeFoldersAsUserFolders)
{
    wavKick (temp["packs/Millo/BD_01.wav"]);
    wavKick (temp["packs/Millo/Drums/BD_03.wav"], 6000);
    wavKick (temp["packs/Other/BD_03.wav"], 7000);
    temp["packs/Millo/Drums/broken.wav"].replaceWithText ("RIFF but not a wav at all");
    temp["packs/Other/notes.txt"].replaceWithText ("not a kick");
    addUserKicks ({ "Millo/BD_01.wav" }); // already there under that name: the new one is named apart
    openUserTab();

    screen->click (content->browser.addKicksButton.getBounds().getCentre().toFloat());
    juce::FileChooserDialogBox* box = nullptr;
    for (int i = 0; i < 100 && (box = openChooser()) == nullptr; ++i)
        OnScreen::pump (10);
    ASSERT_NE (box, nullptr);
    auto* files = findChild<juce::FileBrowserComponent> (*box);
    auto* list = findChild<juce::FileListComponent> (*box);
    ASSERT_TRUE (files != nullptr && list != nullptr);
    files->setRoot (temp["packs"]);
    const auto rowsShown = [list]
    {
        const auto second = list->getRowPosition (1, true).getCentre();
        return list->getModel()->getNumRows() >= 2 && list->getComponentAt (second) != list;
    };
    for (int i = 0; i < 200 && ! rowsShown(); ++i)
        OnScreen::pump (10);
    ASSERT_EQ (list->getModel()->getNumRows(), 2) << "the two folders";

    clickIn (*list, list->getRowPosition (0, true).getCentre());
    clickIn (*list, list->getRowPosition (1, true).getCentre(), juce::ModifierKeys::commandModifier);
    auto* open = findChild<juce::TextButton> (*box, [] (juce::TextButton& b) { return b.getButtonText() == "Open"; });
    ASSERT_NE (open, nullptr);
    ASSERT_TRUE (open->isEnabled()) << "Open takes folders";
    clickIn (*open, open->getLocalBounds().getCentre());
    OnScreen::pump (50);

    EXPECT_EQ (openChooser(), nullptr);
    EXPECT_TRUE (content->statusMessage.startsWith ("3 kicks added") || content->statusMessage.startsWith ("Added 3 kicks"))
        << content->statusMessage;
    EXPECT_EQ (userKicks(), juce::StringArray ({ "Millo/BD_01.wav", "Millo/BD_01_2.wav", "Millo/Drums/BD_03.wav", "Other/BD_03.wav" }))
        << userKicks().joinIntoString (", ") << ": the broken file and the notes stay out";
    EXPECT_TRUE (processor->scanUserFolders().contains ("Millo/Drums"));
    EXPECT_EQ (content->browser.model.getTab(), ozm::PresetBrowserPopup::Tab::user);

    // Two BD_03s now: on ALL KICKS their folders tell them apart.
    content->browser.setActiveTab (ozm::PresetBrowserPopup::Tab::allKicks);
    int shared = 0;
    for (const auto& r : content->browser.activeRows())
        shared += r.kind == ozm::BrowserRow::Kind::kick && r.entry->name == "BD_03" && r.nameShared ? 1 : 0;
    EXPECT_EQ (shared, 2);

    // The chooser opens where the pack came from.
    content->browser.setActiveTab (ozm::PresetBrowserPopup::Tab::user);
    screen->click (content->browser.addKicksButton.getBounds().getCentre().toFloat());
    for (int i = 0; i < 100 && (box = openChooser()) == nullptr; ++i)
        OnScreen::pump (10);
    ASSERT_NE (box, nullptr);
    files = findChild<juce::FileBrowserComponent> (*box);
    ASSERT_NE (files, nullptr);
    EXPECT_EQ (files->getRoot(), temp["packs"]);
    content->fileChooser.reset();
    OnScreen::pump (50);
}

// A folder dropped on the window comes in as a user folder with its tree, as through the chooser.
TEST_F (LibraryPanel, ADroppedFolderComesInWithItsTree)
{
    wavKick (temp["drop/Pack/Kicks/Low.wav"]);
    wavKick (temp["drop/Pack/Top.wav"], 6000);
    EXPECT_TRUE (drop ({ temp["drop/Pack"] }));
    EXPECT_EQ (userKicks(), juce::StringArray ({ "Pack/Kicks/Low.wav", "Pack/Top.wav" }));
    EXPECT_EQ (juce::File (processor->lastImportFolder), temp["drop"]);
}

//==============================================================================
TEST_F (LibraryPanel, RemovingTheLoadedKickTrashesItAndLoadsTheFirstInTheList)
{
    addUserKicks ({ "A.wav", "B.wav" });
    openUserTab();
    screen->click (rowCentre (1)); // B
    screen->click (starOf (1));
    ASSERT_EQ (loaded(), "B.wav");
    ASSERT_TRUE (starred ("B.wav"));

    confirmRemoval (1);
    EXPECT_EQ (content->statusMessage, "Kick removed");
    EXPECT_EQ (userKicks(), juce::StringArray ({ "A.wav" }));
    EXPECT_TRUE (trashed ("B.wav").existsAsFile()) << "in the trash, not gone";
    EXPECT_FALSE (starred ("B.wav"));
    // The replacement is whatever idToFile begins with once the kick is gone. The star shown in
    // the panel has to follow to that kick, so it must not stay lit from B.
    EXPECT_EQ (juce::File (processor->samplePath), content->idToFile.begin()->second);
    EXPECT_FALSE (content->currentIsFavorite);
}

TEST_F (LibraryPanel, RemovingAnotherKickKeepsTheLoadedOne)
{
    addUserKicks ({ "A.wav", "B.wav" });
    openUserTab();
    screen->click (rowCentre (1));
    const auto undoSteps = processor->undoStack.size();

    // Neither the click on the remove box nor the confirming one may choose row 0, or A would be
    // loaded when it goes and B would be lost. As the loaded kick does not change, there is
    // nothing to undo.
    confirmRemoval (0);
    EXPECT_EQ (content->statusMessage, "Kick removed");
    EXPECT_EQ (userKicks(), juce::StringArray ({ "B.wav" }));
    EXPECT_EQ (loaded(), "B.wav");
    EXPECT_EQ (processor->undoStack.size(), undoSteps);
    EXPECT_TRUE (trashed ("A.wav").existsAsFile());
}

TEST_F (LibraryPanel, RemovalThatCannotHappenSaysSo)
{
    addUserKicks ({ "A.wav" });
    wavKick (temp["outside/Outside.wav"]);
    ASSERT_EQ (::symlink (temp["outside"].getFullPathName().toRawUTF8(), root.getChildFile ("ext").getFullPathName().toRawUTF8()), 0);
    openUserTab();

    // Gone by someone else's hand between the list and the confirmation.
    root.getChildFile ("A.wav").deleteFile();
    confirmRemoval (0);
    EXPECT_EQ (content->statusMessage, "Could not remove");

    // Whatever a caller passes, nothing outside the library is touched.
    const juce::File refused[] = { content->idToFile.begin()->second, root.getChildFile ("ext/Outside.wav"),
                                   temp["outside/Outside.wav"], root, root.getChildFile ("../ui.xml") };
    // Each entry tests a different rule: an installed kick, a file reached through a link inside
    // the library, the same file by its real path, the library folder itself, and a path that
    // climbs out. JUCE resolves the ".." at once, so the last one names a file beside the library.
    for (const auto& f : refused)
    {
        content->statusMessage.clear();
        // The callback is called directly, because the browser has no row to click for most of
        // these paths.
        content->browser.onRemoveKick (f);
        EXPECT_EQ (content->statusMessage, "Could not remove") << f.getFullPathName();
    }
    EXPECT_TRUE (temp["outside/Outside.wav"].existsAsFile());
    EXPECT_TRUE (content->idToFile.begin()->second.existsAsFile());
    // Not even an empty trash folder may be left behind: a refusal comes before any preparation
    // for the trashing.
    EXPECT_FALSE (ozm::trash::homeTrashFolder().exists());
}

TEST_F (LibraryPanel, AKickTheTrashRefusesStaysWithItsStar)
{
    addUserKicks ({ "A.wav" });
    openUserTab();
    screen->click (starOf (0));
    temp["data"].replaceWithText ("where the trash should be"); // XDG_DATA_HOME: no trash can be made

    // The star may be dropped only once the trash has taken the file. Done the other way round,
    // this failure would leave the kick in place without its star.
    confirmRemoval (0);
    EXPECT_EQ (content->statusMessage, "Could not move the kick to the trash");
    EXPECT_TRUE (root.getChildFile ("A.wav").existsAsFile());
    EXPECT_EQ (userKicks(), juce::StringArray ({ "A.wav" }));
    EXPECT_TRUE (starred ("A.wav"));
}

TEST_F (LibraryPanel, AStarSharedWithAnInstalledKickStaysWhenTheUserKickGoes)
{
    // A user kick at the root named like an installed kick has the installed kick's id, and so
    // its star: removing or moving the user kick must leave the installed one starred.
    const auto installed = content->idToFile.begin()->second;
    const auto name = installed.getFileName();
    ASSERT_FALSE (installed.isAChildOf (root));
    root.getChildFile ("Techno").createDirectory();
    auto& favorites = processor->favoritesStore;

    // Removes in the first pass and moves in the second, starting each time from a fresh copy at
    // the root. The id of a root kick is its bare name, which is how it comes to match the
    // installed one.
    for (const bool move : { false, true })
    {
        const auto copy = root.getChildFile (name);
        ASSERT_TRUE (installed.copyFileTo (copy));
        content->refreshPresetList();
        // toggleFavorite flips the star, so it is called only when there is none. In the second
        // pass the star should still be there from the first, and a toggle would take it away.
        if (! favorites.isFavorite (name))
            favorites.toggleFavorite (name);

        if (move)
            content->browser.onMoveKick (copy, "Techno");
        else
            content->browser.onRemoveKick (copy);

        EXPECT_FALSE (copy.exists()) << (move ? "moved" : "removed");
        EXPECT_TRUE (favorites.isFavorite (name)) << (move ? "moved" : "removed");
        // A moved kick gets a star under its new id while the installed kick keeps the old one. A
        // removed kick has no new place, so nothing is starred there.
        EXPECT_EQ (favorites.isFavorite ("Techno/" + name), move);
    }
}

//==============================================================================
TEST_F (LibraryPanel, MovedKicksTakeTheirStarsAlong)
{
    addUserKicks ({ "A.wav", "B.wav", "Techno/B.wav" });
    openUserTab();
    ASSERT_EQ (content->browser.activeRows().size(), 3u); // [Techno], A, B
    screen->click (starOf (1));

    // Drops A on the folder in slot 0. The list is then Techno, B, so the same call further down
    // picks up B, whose name is already taken in Techno.
    dragKick (1, 0);
    EXPECT_EQ (userKicks(), juce::StringArray ({ "B.wav", "Techno/A.wav", "Techno/B.wav" }));
    EXPECT_TRUE (starred ("Techno/A.wav"));
    EXPECT_FALSE (starred ("A.wav"));
    EXPECT_EQ (loaded(), "Techno/A.wav") << "the press that starts the drag chose it";

    // A name taken in the folder: the kick gets a free one, and nothing is overwritten.
    dragKick (1, 0);
    EXPECT_EQ (userKicks(), juce::StringArray ({ "Techno/A.wav", "Techno/B(2).wav", "Techno/B.wav" }));
}

TEST_F (LibraryPanel, TheLoadedStarredKickMovedStaysLoadedAndStarredInOneUndoStep)
{
    addUserKicks ({ "A.wav" });
    root.getChildFile ("Techno").createDirectory();
    content->refreshPresetList();
    openUserTab();
    screen->click (rowCentre (1));
    screen->click (starOf (1));
    ASSERT_EQ (loaded(), "A.wav");
    auto* punch = processor->apvts.getParameter (ozm::ParamIDs::punchAmount);
    // A value set by hand serves as a marker: if the move were treated as loading a new kick, it
    // could be replaced. It is set before the undo steps are counted, so it does not add to the
    // count.
    punch->setValueNotifyingHost (0.5f);
    const auto undoSteps = processor->undoStack.size();

    dragKick (1, 0);
    EXPECT_EQ (loaded(), "Techno/A.wav");
    EXPECT_TRUE (starred ("Techno/A.wav"));
    EXPECT_TRUE (content->currentIsFavorite);
    // The press that starts the drag falls on the kick that is already loaded and adds no step, so
    // the one new step is the move.
    EXPECT_EQ (processor->undoStack.size(), undoSteps + 1);
    EXPECT_EQ (punch->getValue(), 0.5f) << "a move is no new kick: the knobs stay";
    EXPECT_EQ (content->kickNameLabel.getText(), "A");
    EXPECT_EQ (content->browser.currentId, "Techno/A.wav");

    // Back up again through the back row.
    screen->click (rowCentre (0));
    ASSERT_EQ (content->browser.model.getFolder(), "Techno");
    // Inside a folder slot 0 is the back row and A is in slot 1. Dropping on the back row moves
    // the kick to the parent folder.
    dragKick (1, 0);
    EXPECT_EQ (loaded(), "A.wav");
    EXPECT_TRUE (starred ("A.wav"));
}

TEST_F (LibraryPanel, AMoveThatFailsLeavesTheKickAndItsStar)
{
    addUserKicks ({ "A.wav" });
    root.getChildFile ("Techno").createDirectory();
    content->refreshPresetList();
    openUserTab();
    screen->click (starOf (1));

    // The folder is replaced by a file after the browser listed it: nowhere to move into.
    root.getChildFile ("Techno").deleteRecursively();
    root.getChildFile ("Techno").replaceWithText ("a file");
    dragKick (1, 0);
    EXPECT_TRUE (root.getChildFile ("A.wav").existsAsFile());
    EXPECT_TRUE (starred ("A.wav"));

    // Folder names and links that lead outside the library: the kick stays inside.
    wavKick (temp["outside/o.wav"]);
    ASSERT_EQ (::symlink (temp["outside"].getFullPathName().toRawUTF8(), root.getChildFile ("ext").getFullPathName().toRawUTF8()), 0);
    // A link to a folder outside, a new folder beneath that link, a climb with "..", an absolute
    // path, which JUCE's getChildFile returns as it is, and finally Techno, which is a plain file
    // by now.
    for (auto folder : { "ext", "ext/New", "../escaped", "/tmp", "Techno" })
    {
        content->browser.onMoveKick (root.getChildFile ("A.wav"), folder);
        EXPECT_TRUE (root.getChildFile ("A.wav").existsAsFile()) << folder;
    }
    // The one entry is o.wav, so nothing arrived through the link and no folder New was made
    // there.
    EXPECT_EQ (temp["outside"].findChildFiles (juce::File::findFilesAndDirectories, true).size(), 1);
    EXPECT_FALSE (root.getParentDirectory().getChildFile ("escaped").exists());
    EXPECT_TRUE (starred ("A.wav"));
}

//==============================================================================
TEST_F (LibraryPanel, FoldersAreCreatedOpenedAndDeletedOnlyWhenEmpty)
{
    openUserTab();
    // Types as a user would: the button opens the name field, each character goes to whatever has
    // the focus, and Return confirms. The loop is then run once so that work the panel has put off
    // is done before the checks.
    auto nameFolder = [&] (const juce::String& name)
    {
        screen->click (content->browser.newFolderButton.getBounds().getCentre().toFloat());
        for (auto c : name)
            screen->key (juce::KeyPress (0, {}, c));
        screen->key (juce::KeyPress (juce::KeyPress::returnKey));
        OnScreen::pump();
    };

    nameFolder ("Techno");
    EXPECT_TRUE (root.getChildFile ("Techno").isDirectory());
    // The browser enters a folder it has just created, which is why the next name ends up as
    // Techno/Hard and not beside it.
    EXPECT_EQ (content->browser.model.getFolder(), "Techno");
    nameFolder ("Hard");
    EXPECT_TRUE (root.getChildFile ("Techno/Hard").isDirectory());
    EXPECT_EQ (content->browser.model.getFolder(), "Techno/Hard");

    // ".." is a name like any other to the browser: it must not create anything outside.
    const auto outside = root.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size();
    nameFolder ("..");
    // Counting the entries beside the library catches a stray folder under whatever name it was
    // given.
    EXPECT_EQ (root.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size(), outside);

    // Back at Techno: Hard is empty and goes from its remove box.
    screen->click (rowCentre (0));
    screen->click (rowCentre (0));
    ASSERT_EQ (content->browser.model.getFolder(), "Techno");
    // Slot 0 is the back row, so Hard is in slot 1. One click is enough, as an empty folder goes
    // without a confirmation.
    screen->click (removeOf (1));
    EXPECT_FALSE (root.getChildFile ("Techno/Hard").exists());

    // A folder that holds something that is not a kick looks empty but stays, with what it holds.
    root.getChildFile ("Techno/Notes/read me.txt").create();
    content->refreshPresetList();
    screen->click (removeOf (1));
    EXPECT_TRUE (root.getChildFile ("Techno/Notes/read me.txt").existsAsFile());

    // Links and names outside the library are never deleted or created through.
    ASSERT_EQ (::symlink (temp.dir.getFullPathName().toRawUTF8(), root.getChildFile ("ext").getFullPathName().toRawUTF8()), 0);
    temp["Empty"].createDirectory();
    // "ext/Empty" leads to a folder that really is empty, so the rule against deleting folders
    // with contents would not save it; it has to be refused because the path runs through a link.
    // The link itself must survive too.
    for (auto name : { "ext", "ext/Empty", "..", "/tmp" })
        content->browser.onDeleteFolder (name);
    content->browser.onCreateFolder ("ext/New");
    EXPECT_TRUE (root.getChildFile ("ext").isSymbolicLink());
    EXPECT_TRUE (temp["Empty"].isDirectory());
    EXPECT_FALSE (temp["New"].exists());
    EXPECT_TRUE (root.isDirectory());
}

//==============================================================================
// Tuning every kick to the track's key.
namespace
{
const P keyReadout { 310.0f, 141.0f };
// OnScreen::click hands this to down, which adds the left-button flag, so the press carries both
// flags. The move before it and the release after it carry neither.
const auto rightButton = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);

/** A kick settling on the given pitch; a very short one has no pitch the detector can find. */
juce::File pitchedKick (const juce::File& f, double endHz, double seconds = 0.6)
{
    EXPECT_TRUE (testutil::writeWav (f, testutil::makeKick (44100.0, seconds, 150.0, endHz), 44100.0));
    return f;
}

// Counts the pixels whose largest difference in red, green or blue is within the tolerance,
// ignoring alpha. The tolerance lets in the softened edges of text. Images are rendered at scale
// 1, so areas can be given in the panel's own coordinates.
int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += gui::channelDistance (image.getPixelAt (x, y), colour) <= tolerance ? 1 : 0;
    return n;
}
} // namespace

TEST_F (LibraryPanel, TheKeyMenuOnTheReadoutSetsTheTrackKeyAndTunesTheLoadedKick)
{
    pitchedKick (root.getChildFile ("Low.wav"), 50.0);
    content->refreshPresetList();
    openUserTab();
    screen->doubleClick (rowCentre (0));
    ASSERT_EQ (loaded(), "Low.wav");
    const auto key = processor->loadedKickKey();
    ASSERT_TRUE (key.valid);
    const auto steps = processor->undoStack.size();

    // A right-click on the read-out opens the menu; Escape closes it with nothing changed.
    screen->click (keyReadout, rightButton);
    OnScreen::pump();
    auto* menu = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (menu->getParentComponent(), content.get()) << "drawn inside the panel";
    EXPECT_FALSE (content->browser.isVisible());
    screen->key (juce::KeyPress (juce::KeyPress::escapeKey));
    OnScreen::pump();
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_EQ (processor->trackKey.load(), ozm::trackkey::off);

    // Ctrl-click works too; the second key down the list is C#.
    screen->click (keyReadout, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
    OnScreen::pump();
    ASSERT_NE (juce::Component::getCurrentlyModalComponent(), nullptr);
    screen->key (juce::KeyPress (juce::KeyPress::downKey));
    screen->key (juce::KeyPress (juce::KeyPress::downKey));
    screen->key (juce::KeyPress (juce::KeyPress::returnKey));
    OnScreen::pump (50);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    // Track keys count semitones up from C: 0 is C, 1 is C#, 2 is D and 9 is A.
    EXPECT_EQ (processor->trackKey.load(), 1);
    EXPECT_NEAR (processor->getRawParam (ozm::ParamIDs::tuneSemitones), processor->trackKeyTune (key), 0.005f);
    EXPECT_TRUE (ozm::trackkey::sitsIn (content->tuneShiftedKey(), 1));
    // Choosing the key and retuning the loaded kick are undone together, and the menu closed with
    // Escape before that left no step.
    EXPECT_EQ (processor->undoStack.size(), steps + 1);
    // The tooltip depends on where the system says the pointer is, so synthesised moves alone are
    // not enough here.
    screen->pointAt (keyReadout);
    EXPECT_TRUE (content->getTooltip().endsWith (". Right-click to tune every kick to your track's key."));

    // A right-click on the kick's name opens the kick's own menu, not the key menu.
    screen->click ({ 200.0f, 141.0f }, rightButton);
    OnScreen::pump();
    ASSERT_NE (juce::Component::getCurrentlyModalComponent(), nullptr);
    screen->key (juce::KeyPress (juce::KeyPress::escapeKey));
    OnScreen::pump();
    EXPECT_EQ (processor->trackKey.load(), 1);
    EXPECT_FALSE (content->browser.isVisible());

    // A plain click on the read-out still opens the browser.
    screen->click (keyReadout);
    EXPECT_TRUE (content->browser.isVisible());
}

// Recorded kicks nobody here made (lmms-common's, installed by the bootstrap): a track key
// chosen in the window, then each kick in turn by the arrow, played through the output and
// heard again. Each lands on the key, one with a steady pitch within 15 cents.
TEST_F (LibraryPanel, RecordedKicksTunedToTheTrackKeyAreHeardInIt)
{
    const juce::File drums ("/usr/share/lmms/samples/drums");
    int copied = 0;
    root.createDirectory();
    for (const auto& f : drums.findChildFiles (juce::File::findFiles, false, "kick*.ogg;bassdrum*.ogg"))
        copied += f.copyFileTo (root.getChildFile (f.getFileName())) ? 1 : 0;
    if (copied < 10)
        GTEST_SKIP() << "lmms-common's drums are not installed";

    content->refreshPresetList();
    openUserTab();
    screen->doubleClick (rowCentre (0));

    // E, the fifth key down the menu.
    constexpr int trackKey = 4;
    ASSERT_TRUE (screen->chooseFromMenu (keyReadout, trackKey + 1));
    ASSERT_EQ (processor->trackKey.load(), trackKey);

    constexpr double rate = 44100.0;
    constexpr int block = 512;
    const auto heard = [this]
    {
        processor->prepareToPlay (rate, block);
        juce::AudioBuffer<float> out (1, 3 * (int) rate / block * block / 2), buffer (2, block);
        for (int at = 0; at + block <= out.getNumSamples(); at += block)
        {
            juce::MidiBuffer midi;
            if (at == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
            buffer.clear();
            processor->processBlock (buffer, midi);
            out.copyFrom (0, at, buffer, 0, 0, block);
        }
        return ozm::KeyDetector::detect (out, rate);
    };

    std::set<juce::String> seen;
    int tuned = 0;
    for (int i = 0; i < copied; ++i)
    {
        const auto name = loaded();
        SCOPED_TRACE (name);
        EXPECT_TRUE (seen.insert (name).second) << "the arrow went round early";

        if (processor->loadedKickKey().valid)
        {
            const auto played = heard();
            EXPECT_TRUE (played.valid);
            EXPECT_EQ (played.note % 12, trackKey) << played.hz << " Hz";
            if (! processor->loadedKickKey().approx) // an estimate's own reading wanders more
                EXPECT_LE (std::abs (played.cents), 15.0f) << played.hz << " Hz";
            ++tuned;
        }

        screen->click ({ 357.0f, 141.0f }); // the next kick
    }

    EXPECT_GE (tuned, copied - 1) << "every kick with a key";
}

TEST_F (LibraryPanel, EveryKickChangeRetunesToTheTrackKeyInTheSameUndoStep)
{
    // The pitches lie at different distances from an A: 50 Hz is about 1.65 semitones below 55 Hz,
    // 61 Hz about 1.8 above it and 72 Hz about 4.7 above. A TUNE carried over from the kick before
    // would therefore fail the check.
    pitchedKick (root.getChildFile ("A.wav"), 50.0);
    pitchedKick (root.getChildFile ("B.wav"), 61.0);
    pitchedKick (root.getChildFile ("C.wav"), 72.0);
    // At 60 Hz, 0.05 s is only three cycles, too little for a clear pitch.
    pitchedKick (root.getChildFile ("D Blip.wav"), 60.0, 0.05);
    content->refreshPresetList();
    openUserTab();
    screen->doubleClick (rowCentre (0));
    ASSERT_EQ (loaded(), "A.wav");
    processor->setTrackKey (9); // A
    content->followTrackKey();  // as the key menu does: the browser's rows now start under its key switch
    const float tuneA = processor->getRawParam (ozm::ParamIDs::tuneSemitones);

    // The expected TUNE is worked out from the key of the kick now loaded, so the check ties name,
    // key and knob together. The ASSERT inside returns from the lambda only, and the test goes on
    // after it.
    const auto expectTunedTo = [this] (const char* name)
    {
        EXPECT_EQ (loaded(), name);
        const auto key = processor->loadedKickKey();
        ASSERT_TRUE (key.valid) << name;
        EXPECT_NEAR (processor->getRawParam (ozm::ParamIDs::tuneSemitones), processor->trackKeyTune (key), 0.005f) << name;
    };

    // By the browser.
    auto steps = processor->undoStack.size();
    openUserTab();
    // The key switch takes slot 0 while a key is set, so A is in slot 1 and B in slot 2.
    screen->doubleClick (rowCentre (2));
    expectTunedTo ("B.wav");
    EXPECT_EQ (processor->undoStack.size(), ++steps);

    // By the arrow.
    screen->click ({ 357.0f, 141.0f });
    expectTunedTo ("C.wav");
    EXPECT_EQ (processor->undoStack.size(), ++steps);

    // Undo brings back the kick before and its TUNE.
    screen->key (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0));
    expectTunedTo ("B.wav");
    screen->key (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0));
    EXPECT_EQ (loaded(), "A.wav");
    EXPECT_NEAR (processor->getRawParam (ozm::ParamIDs::tuneSemitones), tuneA, 0.005f);
    // Undoing changes the size of the stack, so the count is taken again before the drop.
    steps = processor->undoStack.size();

    // By a drop, which loads the first new kick.
    EXPECT_TRUE (drop ({ pitchedKick (temp["in/E.wav"], 55.0) }));
    expectTunedTo ("E.wav");
    EXPECT_EQ (processor->undoStack.size(), steps + 1);

    // A kick with no clear pitch gets TUNE 0 and says so.
    openUserTab();
    // The slots are now the switch, A, B, C, D Blip and E, which puts the blip in slot 4.
    screen->doubleClick (rowCentre (4));
    ASSERT_EQ (loaded(), "D Blip.wav");
    EXPECT_EQ (processor->getRawParam (ozm::ParamIDs::tuneSemitones), 0.0f);
    EXPECT_EQ (content->statusMessage, DovEditorContent::noClearPitchNotice);

    // Off: kicks keep the TUNE they have.
    processor->setTrackKey (ozm::trackkey::off);
    content->followTrackKey();
    auto* tune = processor->apvts.getParameter (ozm::ParamIDs::tuneSemitones);
    // The host-facing call takes a value from 0 to 1, so 2 semitones are converted first.
    tune->setValueNotifyingHost (tune->convertTo0to1 (2.0f));
    openUserTab();
    // With the key off the switch is gone, and A is back in slot 0.
    screen->doubleClick (rowCentre (0));
    EXPECT_EQ (loaded(), "A.wav");
    EXPECT_NEAR (processor->getRawParam (ozm::ParamIDs::tuneSemitones), 2.0f, 0.005f);
}

TEST_F (LibraryPanel, KeysInTheTrackKeyAreDrawnInTheAccent)
{
    pitchedKick (root.getChildFile ("A.wav"), 55.0);  // A1
    pitchedKick (root.getChildFile ("B.wav"), 65.4);  // C2
    content->refreshPresetList();
    openUserTab();
    screen->doubleClick (rowCentre (0));
    ASSERT_EQ (loaded(), "A.wav");
    ozm::KeyResult cached;
    for (int i = 0; i < 200 && ! processor->analysis->lookup (root.getChildFile ("B.wav"), cached); ++i)
        OnScreen::pump (20); // the browser's keys come from the background detector
    ASSERT_TRUE (cached.valid);
    OnScreen::pump (50); // and reach its rows with the results' notice

    const auto readout = DovEditorContent::keyReadoutArea;
    // Rows below the key filter's strip, which shows while a key is set.
    const auto rowKey = [] (int row) { return juce::Rectangle<int> { 300, 231 + 30 * (row + 1), 40, 30 }; };

    for (bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        gui::ThemeScope theme (dark);
        content->applyThemeColours();

        processor->setTrackKey (ozm::trackkey::off);
        content->followTrackKey();
        auto image = gui::render (*content);
        EXPECT_EQ (pixelsNear (image, readout, ozm::Colours::accent(), 40), 0) << "no key set";
        EXPECT_GT (pixelsNear (image, readout, ozm::Colours::screenText(), 40), 10);

        processor->setTrackKey (9); // A: the loaded kick is in it already
        content->followTrackKey();
        image = gui::render (*content);
        EXPECT_GT (pixelsNear (image, readout, ozm::Colours::accent(), 40), 10) << "in key";

        processor->setTrackKey (2); // D: the kick is retuned to it, so it is in key again
        content->followTrackKey();
        image = gui::render (*content);
        EXPECT_GT (pixelsNear (image, readout, ozm::Colours::accent(), 40), 10) << "retuned";

        // By hand, off the key.
        auto* tune = processor->apvts.getParameter (ozm::ParamIDs::tuneSemitones);
        tune->setValueNotifyingHost (tune->convertTo0to1 (processor->getRawParam (ozm::ParamIDs::tuneSemitones) + 1.0f));
        image = gui::render (*content);
        EXPECT_EQ (pixelsNear (image, readout, ozm::Colours::accent(), 40), 0) << "tuned away by hand";

        // The browser: the row in key (B.wav, C2, with the track key C) in the accent; the other not.
        processor->setTrackKey (0);
        content->followTrackKey();
        openUserTab();
        image = gui::render (*content);
        EXPECT_GT (pixelsNear (image, rowKey (1), ozm::Colours::accent(), 40), 10) << "C2 row in C";
        screen->doubleClick (rowCentre (0));
    }
}

//==============================================================================
// "Kicks like this".
TEST_F (LibraryPanel, KicksLikeThisFromARowOrTheKickNameRanksTheLibraryAndEscapeGoesBack)
{
    addUserKicks ({ "A.wav", "B.wav", "C.wav" });
    openUserTab();
    const auto everyKick = content->browser.model.getEntries().size();

    // Right-click on B, first item of the menu.
    ASSERT_TRUE (screen->chooseFromMenu (rowCentre (1), 1));
    ASSERT_TRUE (content->browser.model.isShowingLike());
    EXPECT_EQ (content->browser.model.likeHeader(), "Like: B");
    const auto list = content->browser.activeList();
    EXPECT_EQ (list.size(), everyKick - 1) << "the whole library but B";
    EXPECT_EQ (std::count_if (list.begin(), list.end(), [] (auto* e) { return e->name == "B"; }), 0);

    // The header sits over the first row; rows start below it.
    const auto header = content->browser.likeHeaderBounds;
    EXPECT_EQ (header.getY(), 231);
    const auto image = gui::render (*content);
    EXPECT_GT (gui::channelDistance (image.getPixelAt (60, header.getCentreY()), ozm::Colours::screen()), 6) << "the header is tinted";

    // Clicking a row (the first, under the header) loads it; the arrows step through the ranked order.
    screen->click (rowCentre (1));
    const auto first = list[0]->file.getFullPathName();
    EXPECT_EQ (processor->samplePath, list[0]->file.getFullPathName());
    screen->key (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (processor->samplePath, list[1]->file.getFullPathName()) << first;

    // Escape leaves the like-list first, then the browser.
    screen->key (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (content->browser.model.isShowingLike());
    EXPECT_TRUE (content->browser.isVisible());

    // From the kick bar, with the browser closed: it opens on the loaded kick's like-list, and
    // the close mark goes back.
    screen->key (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_FALSE (content->browser.isVisible());
    screen->click (kickBar, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
    OnScreen::pump();
    ASSERT_NE (juce::Component::getCurrentlyModalComponent(), nullptr);
    screen->key (juce::KeyPress (juce::KeyPress::downKey));
    screen->key (juce::KeyPress (juce::KeyPress::returnKey));
    OnScreen::pump (50);
    EXPECT_TRUE (content->browser.isVisible());
    EXPECT_EQ (content->browser.model.likeHeader(), "Like: " + content->displayNameFor (juce::File (processor->samplePath)));
    screen->click (content->browser.likeCloseBounds().getCentre().toFloat());
    EXPECT_FALSE (content->browser.model.isShowingLike());
}

TEST_F (LibraryPanel, TheLikeListTakesInKicksAnalysedMeanwhileWhereItIsScrolledTo)
{
    addUserKicks ({ "A.wav", "B.wav", "C.wav", "D.wav" });
    for (int i = 0; i < 500 && processor->analysis->getNumPending() > 0; ++i)
        OnScreen::pump (20);
    openUserTab();

    // Kicks the analysis has not seen: listed, so the like-list asks for them, and ranked last
    // until they are analysed.
    auto entries = content->browser.model.getEntries();
    const std::vector<juce::File> fresh { pitchedKick (root.getChildFile ("N1.wav"), 40.0, 0.9), pitchedKick (root.getChildFile ("N2.wav"), 58.0, 0.4),
                                          pitchedKick (root.getChildFile ("N3.wav"), 72.0, 0.3) };
    for (const auto& f : fresh)
        entries.push_back ({ f, f.getFileNameWithoutExtension(), ozm::FavoritesStore::idForFile (f), true, {} });
    // The rows would ask for the new kicks' keys at once, and the workers could have them done
    // before the like-list opens: here only the like-list asks.
    content->browser.model.factsOf = [] (const juce::File&) { return ozm::KickFacts(); };
    content->browser.setEntries (entries, content->browser.model.getFolders());
    content->browser.showKicksLike (root.getChildFile ("A.wav"));
    auto before = content->browser.activeList();
    ASSERT_EQ (before.size(), entries.size() - 1);
    for (size_t i = 0; i < fresh.size(); ++i)
        ASSERT_EQ (before[before.size() - fresh.size() + i]->file, fresh[i]) << "not ranked yet";

    content->browser.list.scrollY = 2 * ozm::PresetBrowserPopup::rowHeight;
    content->browser.setCurrentFile (before[5]->file);
    for (int i = 0; i < 500 && processor->analysis->getNumPending() > 0; ++i)
        OnScreen::pump (20);
    OnScreen::pump (50);

    // Ranked now, as a like-list opened afresh ranks them, and the view stays put.
    const auto after = content->browser.activeList();
    EXPECT_EQ (content->browser.list.scrollY, 2 * ozm::PresetBrowserPopup::rowHeight);
    EXPECT_EQ (content->browser.currentId, ozm::FavoritesStore::idForFile (before[5]->file)) << "the selected kick";
    std::vector<juce::File> inOrder;
    for (const auto* e : after)
        inOrder.push_back (e->file);
    content->browser.showKicksLike (root.getChildFile ("A.wav"));
    std::vector<juce::File> afresh;
    for (const auto* e : content->browser.activeList())
        afresh.push_back (e->file);
    EXPECT_EQ (inOrder, afresh);
    EXPECT_NE (inOrder.back(), fresh.back()) << "the new kicks took their places";

    // While the library is not fully analysed, the header says how far it is.
    const auto header = content->browser.likeHeaderBounds;
    // Under the kick's name, left of the scope button.
    const juce::Rectangle<int> note (header.getX(), header.getY(), content->browser.likeScopeBounds().getX() - header.getX(), header.getHeight());
    const auto text = [&] (ozm::analysis::Progress p)
    {
        content->browser.model.setAnalysisProgress (p);
        return pixelsNear (gui::render (*content), note, ozm::Colours::muted(), 30);
    };
    EXPECT_GT (text ({ 1240, 3000 }), text ({ 3000, 3000 }) + 40);
}

TEST_F (LibraryPanel, TheLikeListsFirstRowsAreTheToolsOrder)
{
    // Kicks of their own sounds, and a byte copy of one: a tie, broken by path as the tool breaks it.
    pitchedKick (root.getChildFile ("Deep.wav"), 45.0, 0.9);
    pitchedKick (root.getChildFile ("High.wav"), 70.0, 0.3);
    pitchedKick (root.getChildFile ("Mid.wav"), 55.0, 0.5);
    ASSERT_TRUE (root.getChildFile ("Mid.wav").copyFileTo (root.getChildFile ("Mid Copy.wav")));
    content->refreshPresetList();

    // dov-kicks over the folders the panel lists, analysing what the store lacks meanwhile.
    const auto deep = root.getChildFile ("Deep.wav");
    const auto tool = testutil::runProgram (DOV_KICKS_TOOL, { "similar", "--json", "-n", "12", deep.getFullPathName(),
                                                              processor->getPresetsFolder().getFullPathName(), root.getFullPathName() });
    ASSERT_EQ (tool.exitCode, 0) << tool.err;
    juce::StringArray expected;
    const auto json = juce::JSON::parse (tool.out);
    if (const auto* array = json.getArray())
        for (const auto& o : *array)
            expected.add (o["path"].toString());
    ASSERT_EQ (expected.size(), 12) << tool.out;
    ASSERT_TRUE (expected.contains (root.getChildFile ("Mid Copy.wav").getFullPathName()));
    settleAnalysis(); // the window's own analyses of the library, or the tool's read back

    openUserTab();
    ASSERT_TRUE (screen->chooseFromMenu (rowCentre (0), 1)); // Deep
    ASSERT_EQ (content->browser.model.likeHeader(), "Like: DEEP");

    const auto list = content->browser.activeList();
    ASSERT_GE (list.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (list[(size_t) i]->file.getFullPathName(), expected[i]) << "rank " << i;

    // The rows under the header, as the pointer finds them, are those kicks in that order.
    const int shown = content->browser.listBounds.getHeight() / ozm::PresetBrowserPopup::rowHeight;
    ASSERT_GE (shown, 6);
    for (int i = 0; i < shown; ++i)
    {
        screen->pointAt (rowCentre (i + 1));
        EXPECT_TRUE (content->browser.getTooltip().startsWith (juce::File (expected[i]).getFileName() + "\n")) << "row " << i;
    }
}

TEST_F (LibraryPanel, TheWindowsCopiesAreTheTools)
{
    // One recording as a byte copy and 3 dB quieter, another once more, a third alone.
    pitchedKick (root.getChildFile ("Cp A.wav"), 48.0);
    ASSERT_TRUE (root.getChildFile ("Cp A.wav").copyFileTo (root.getChildFile ("Cp A2.wav")));
    auto quieter = testutil::makeKick (44100.0, 0.6, 150.0, 48.0);
    quieter.applyGain (juce::Decibels::decibelsToGain (-3.0f));
    ASSERT_TRUE (testutil::writeWav (root.getChildFile ("Cp A3.wav"), quieter, 44100.0));
    pitchedKick (root.getChildFile ("Cp B.wav"), 66.0, 0.35);
    ASSERT_TRUE (root.getChildFile ("Cp B.wav").copyFileTo (root.getChildFile ("Cp B2.wav")));
    pitchedKick (root.getChildFile ("Cp C.wav"), 80.0, 0.25);
    content->refreshPresetList();

    const auto tool = testutil::runProgram (DOV_KICKS_TOOL, { "duplicates", "--json", processor->getPresetsFolder().getFullPathName(),
                                                              root.getFullPathName() });
    ASSERT_EQ (tool.exitCode, 0) << tool.err;
    std::set<std::set<juce::String>> expected;
    const auto json = juce::JSON::parse (tool.out);
    if (const auto* groups = json.getArray())
        for (const auto& g : *groups)
            if (const auto* members = g.getArray())
            {
                std::set<juce::String> group;
                for (const auto& m : *members)
                    group.insert (m.toString());
                expected.insert (group);
            }
    ASSERT_TRUE (expected.count ({ root.getChildFile ("Cp A.wav").getFullPathName(), root.getChildFile ("Cp A2.wav").getFullPathName(),
                                   root.getChildFile ("Cp A3.wav").getFullPathName() }))
        << tool.out;

    // The window's copies search over the same library, once its analyses are in.
    settleAnalysis();
    const auto& model = content->browser.model;
    std::set<std::set<juce::String>> shown;
    for (const auto& e : model.getEntries())
        if (model.hasCopies (e))
        {
            std::set<juce::String> group { e.file.getFullPathName() };
            for (const auto* other : model.copiesOf (e))
                group.insert (other->file.getFullPathName());
            shown.insert (group);
        }
    EXPECT_EQ (shown, expected);
}

TEST_F (LibraryPanel, CopiesCarryAMarkWhoseTooltipNamesThem)
{
    // Five files of one recording, two of another, one alone. Names of their own: the store
    // keeps what other tests measured, and a file rewritten within a second at the same size
    // counts as the same.
    pitchedKick (root.getChildFile ("P.wav"), 50.0);
    for (auto* name : { "Q.wav", "R.wav", "S.wav", "T.wav" })
        ASSERT_TRUE (root.getChildFile ("P.wav").copyFileTo (root.getChildFile (name)));
    pitchedKick (root.getChildFile ("U.wav"), 62.0, 0.4);
    ASSERT_TRUE (root.getChildFile ("U.wav").copyFileTo (root.getChildFile ("V.wav")));
    pitchedKick (root.getChildFile ("W.wav"), 70.0, 0.3);
    content->refreshPresetList();

    // The rows' keys set the analysis going; copies are marked once it has caught up.
    openUserTab();
    const auto& model = content->browser.model;
    const auto entryNamed = [&model] (const char* name) -> const ozm::BrowserEntry&
    {
        const auto& all = model.getEntries();
        return *std::find_if (all.begin(), all.end(), [name] (const ozm::BrowserEntry& e) { return e.name == name; });
    };
    for (int i = 0; i < 500 && ! (model.hasCopies (entryNamed ("P")) && model.hasCopies (entryNamed ("U"))); ++i)
        OnScreen::pump (20);
    ASSERT_TRUE (model.hasCopies (entryNamed ("T")));
    ASSERT_TRUE (model.hasCopies (entryNamed ("V")));
    EXPECT_FALSE (model.hasCopies (entryNamed ("W")));

    // Starred, the three are the favourites tab's rows: P, U, W.
    for (int row : { 0, 5, 7 })
        screen->click (starOf (row));
    screen->click (tabCentre (1));
    ASSERT_EQ (content->browser.activeList().size(), 3u);

    const auto& browser = content->browser;
    const auto markOf = [&browser] (int row) { return browser.copiesBoxForRow (row).getCentre().toFloat(); };
    screen->pointAt (markOf (0));
    EXPECT_EQ (content->browser.getTooltip(), "Also in your library as Q, R, S and 1 more");
    screen->pointAt (markOf (1));
    EXPECT_EQ (content->browser.getTooltip(), "Also in your library as V");
    screen->pointAt (markOf (2));
    EXPECT_TRUE (content->browser.getTooltip().startsWith ("W.wav\n")) << "no mark, no copies";

    screen->pointAt (outsideBrowser.translated (0.0f, -60.0f));
    for (bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        gui::ThemeScope theme (dark);
        content->applyThemeColours();
        const auto image = gui::render (*content);
        for (int row = 0; row < 3; ++row)
        {
            // The two cards' outlines, in the muted ink, against the screen.
            const auto box = content->browser.copiesBoxForRow (row);
            const int ink = pixelsNear (image, box, ozm::Colours::muted(), 60);
            if (row < 2)
                EXPECT_GT (ink, 12) << "row " << row;
            else
                EXPECT_EQ (ink, 0) << "row " << row;
        }

        // On the user tab too, where a row the pointer is not over shows its mark.
        screen->click (tabCentre (2));
        const auto user = gui::render (*content);
        EXPECT_GT (pixelsNear (user, content->browser.copiesBoxForRow (4), ozm::Colours::muted(), 60), 12) << "T";
        EXPECT_EQ (pixelsNear (user, content->browser.copiesBoxForRow (7), ozm::Colours::muted(), 60), 0) << "W";
        screen->click (tabCentre (1));
    }

    // Another window over the library, as in a new session: the marks come from the analysis
    // store, with nothing analysed again.
    DovAudioProcessor later;
    DovEditorContent window (later);
    const auto& laterModel = window.browser.model;
    const auto named = [&laterModel] (const char* name) -> const ozm::BrowserEntry&
    {
        const auto& all = laterModel.getEntries();
        return *std::find_if (all.begin(), all.end(), [name] (const ozm::BrowserEntry& e) { return e.name == name; });
    };
    for (int i = 0; i < 500 && window.duplicatesSearching(); ++i)
        OnScreen::pump (10);
    EXPECT_TRUE (laterModel.hasCopies (named ("P")));
    EXPECT_TRUE (laterModel.hasCopies (named ("V")));
    EXPECT_FALSE (laterModel.hasCopies (named ("W")));
    EXPECT_EQ (window.browser.model.copiesText (named ("U")), "Also in your library as V");
    EXPECT_EQ (later.analysis->getNumPending(), 0);
}

TEST_F (LibraryPanel, TheKeyFilterSwitchShowsOnlyKicksWithinTwoSemitonesOfTheTrackKey)
{
    pitchedKick (root.getChildFile ("A.wav"), 55.0);  // A1: three semitones from C2
    pitchedKick (root.getChildFile ("B.wav"), 65.4);  // C2
    content->refreshPresetList();
    openUserTab();
    ozm::KeyResult cached;
    for (const auto* name : { "A.wav", "B.wav" })
        for (int i = 0; i < 200 && ! processor->analysis->lookup (root.getChildFile (name), cached); ++i)
            OnScreen::pump (20);
    // The results' notice brings them to the browser's rows, later on a slow machine.
    const auto& model = content->browser.model;
    const auto keyKnown = [&model] (const char* name)
    {
        for (const auto& e : model.getEntries())
            if (e.name == name)
                return model.factsFor (e).key.has_value();
        return false;
    };
    for (int i = 0; i < 250 && ! (keyKnown ("A") && keyKnown ("B")); ++i)
        OnScreen::pump (20);

    const auto strip = P { 200.0f, 246.0f };
    ASSERT_TRUE (content->browser.keyFilterBounds.isEmpty()) << "no switch without a track key";
    processor->setTrackKey (0);
    content->followTrackKey();
    ASSERT_EQ (content->browser.keyFilterBounds.getCentreY(), 246);
    EXPECT_EQ (content->browser.activeList().size(), 2u) << "off by default";

    for (bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        gui::ThemeScope theme (dark);
        content->applyThemeColours();
        const juce::Rectangle<int> knob { 29, 237, 30, 18 };

        EXPECT_EQ (pixelsNear (gui::render (*content), knob, ozm::Colours::accent(), 30), 0);
        screen->click (strip);
        ASSERT_EQ (content->browser.activeList().size(), 1u);
        EXPECT_EQ (content->browser.activeList()[0]->name, "B");
        EXPECT_GT (pixelsNear (gui::render (*content), knob, ozm::Colours::accent(), 30), 40) << "the switch is on";

        screen->click (strip);
        EXPECT_EQ (content->browser.activeList().size(), 2u);
    }

    // Only while a key is set: with none, every kick shows and the switch goes.
    screen->click (strip);
    processor->setTrackKey (ozm::trackkey::off);
    content->followTrackKey();
    EXPECT_EQ (content->browser.activeList().size(), 2u);
    EXPECT_TRUE (content->browser.keyFilterBounds.isEmpty());
}

TEST_F (LibraryPanel, ACopyOfAKickAlreadyHereIsAddedAndTheNoticeNamesIt)
{
    // An installed kick, re-saved quieter as 16-bit AIFF under another name: the same recording.
    juce::File original;
    for (const auto& e : content->browser.model.getEntries())
        if (e.file.getFileName() == "Techno - Forge F1.wav")
            original = e.file; // as the panel lists it
    ASSERT_TRUE (original.existsAsFile());
    ozm::analysis::KickAnalysis known;
    for (int i = 0; i < 500 && ! processor->analysis->lookupAnalysis (original, known); ++i)
        OnScreen::pump (20);
    ASSERT_TRUE (known.readable);

    auto opened = ozm::openWholeAudioFile (ozm::basicAudioFormats(), original);
    ASSERT_NE (opened.reader, nullptr);
    juce::AudioBuffer<float> audio (opened.channels, (int) opened.frames);
    opened.reader->read (&audio, 0, (int) opened.frames, 0, true, true);
    audio.applyGain (0.5f);
    juce::AiffAudioFormat aiff;
    const auto copy = temp["in/My Favourite.aif"];
    copy.getParentDirectory().createDirectory();
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (aiff.createWriterFor (new juce::FileOutputStream (copy), opened.sampleRate,
                                                                               (unsigned int) audio.getNumChannels(), 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    EXPECT_TRUE (drop ({ copy, wavKick (temp["in/Other.wav"], 5000) }));
    EXPECT_EQ (userKicks().size(), 2) << "nothing skipped";
    // Named once the dropped kicks are analysed and the copies search after them has answered.
    for (int i = 0; i < 500 && content->statusMessage == "2 kicks added"; ++i)
        OnScreen::pump (20);
    EXPECT_EQ (content->statusMessage, "Added 2 kicks (1 is already in your library as " + content->displayNameFor (original) + ")");
}
