/*
 * Checks ozm::FavoritesStore against a real favorites.xml in the folder that
 * ozm::paths::machineFolder() names. A test typically puts that file into some state, drives one
 * or more stores through refresh() and toggleFavorite(), then compares the ids in memory with what
 * a newly made store reads back from disk. All tests share the one path, so the fixture clears the
 * file and its set-aside copies before and after each test, and two runs must not use the same
 * folder at once. The last test, built only with DOV_FAVORITES_TOGGLER, lets several processes
 * write together.
 */
#include <gtest/gtest.h>

#include "library/FavoritesStore.h"
#include "library/LibraryPaths.h"

#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <vector>

namespace juce
{
// Readable failure messages for id lists.
[[maybe_unused]] static void PrintTo (const StringArray& list, std::ostream* os)
{
    *os << "[" << list.joinIntoString ("|").toStdString() << "]";
}
} // namespace juce

namespace
{
// Decodes each item as UTF-8, since juce::String's plain const char* constructor is meant for
// ASCII only and some expected ids hold accented letters.
juce::StringArray strings (std::initializer_list<const char*> items)
{
    juce::StringArray result;
    for (auto* s : items)
        result.add (juce::String::fromUTF8 (s));
    return result;
}

class FavoritesStoreTest : public ::testing::Test
{
protected:
    // Must stay declared before file, which is initialised from it.
    const juce::File folder = ozm::paths::machineFolder();
    const juce::File file = folder.getChildFile ("favorites.xml");

    void SetUp() override { clean(); }
    void TearDown() override { clean(); }

    void clean() const
    {
        // One test sets the file's mode to 0. The check also keeps 0644 away from a folder at this
        // path: without the execute bit its contents could not be reached and deleted.
        if (file.existsAsFile())
            ::chmod (file.getFullPathName().toRawUTF8(), 0644);
        // Recursive because one test puts a folder with a file in it at this path.
        file.deleteRecursively();
        for (const auto& f : backups())
            f.deleteFile();
    }

    juce::Array<juce::File> backups() const
    {
        // The trailing wildcard finds several copies with different endings, and favorites.xml
        // itself does not match. Sorting is needed because a directory listing has no fixed order.
        auto found = folder.findChildFiles (juce::File::findFiles, false, "favorites.unreadable*");
        found.sort();
        return found;
    }

    void writeFile (const juce::String& text) const
    {
        // A failed ASSERT here returns from this helper only; the calling test carries on.
        ASSERT_TRUE (folder.createDirectory());
        // Plain UTF-8 with no byte order mark, and nullptr leaves line endings alone, so the file
        // holds just the given text.
        ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
    }

    static juce::StringArray idsOnDisk()
    {
        // A new store knows nothing but what refresh() reads, so the memory of the store under
        // test cannot hide a missing write.
        ozm::FavoritesStore fresh;
        fresh.refresh();
        return fresh.ids;
    }
};
} // namespace

TEST_F (FavoritesStoreTest, ToggleWritesTheFileInItsDocumentedFormat)
{
    folder.deleteRecursively(); // the first toggle creates the machine folder

    ozm::FavoritesStore store;
    store.toggleFavorite ("Kick 01.wav");
    store.toggleFavorite ("Techno/Hard/k1.wav");

    EXPECT_EQ (store.ids, strings ({ "Kick 01.wav", "Techno/Hard/k1.wav" }));
    EXPECT_TRUE (store.isFavorite ("Techno/Hard/k1.wav"));
    EXPECT_FALSE (store.isFavorite ("kick 01.wav")); // ids are case-sensitive

    const auto text = file.loadFileAsString();
    // Checked on the raw text, because parsing would hide the declaration and the CRLF after it.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;

    const auto root = juce::XmlDocument::parse (text);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "DOV_FAVORITES");
    EXPECT_EQ (root->getNumAttributes(), 0);
    ASSERT_EQ (root->getNumChildElements(), 2);
    for (auto* item : root->getChildIterator())
    {
        EXPECT_EQ (item->getTagName(), "Favorite");
        EXPECT_EQ (item->getNumAttributes(), 1);
    }
    EXPECT_EQ (root->getChildElement (1)->getStringAttribute ("id"), "Techno/Hard/k1.wav");
}

TEST_F (FavoritesStoreTest, ToggleTwiceRestoresTheListAndRewritesItCleanly)
{
    // Of these seven children three ids remain: the second a.wav is a duplicate, Other is a
    // foreign tag, and the last two have a missing or empty id. The lower-case favorite tag still
    // counts.
    writeFile ("<DOV_FAVORITES>"
               "<Favorite id=\"a.wav\"/><Favorite id=\"b.wav\"/><Favorite id=\"a.wav\"/>"
               "<Other id=\"x.wav\"/><favorite id=\"c.wav\"/><Favorite/><Favorite id=\"\"/>"
               "</DOV_FAVORITES>");

    ozm::FavoritesStore store;
    store.refresh();
    EXPECT_EQ (store.ids, strings ({ "a.wav", "b.wav", "c.wav" }));

    store.toggleFavorite ("new.wav");
    EXPECT_EQ (idsOnDisk(), strings ({ "a.wav", "b.wav", "c.wav", "new.wav" }));
    store.toggleFavorite ("new.wav");
    EXPECT_EQ (idsOnDisk(), strings ({ "a.wav", "b.wav", "c.wav" }));
    EXPECT_EQ (store.ids, idsOnDisk());

    const auto text = file.loadFileAsString();
    // Writing the list back drops foreign elements and gives each entry the standard tag spelling,
    // so c.wav returns as Favorite.
    EXPECT_FALSE (text.contains ("Other"));
    EXPECT_FALSE (text.contains ("<favorite "));
    EXPECT_TRUE (text.contains ("<Favorite id=\"c.wav\"/>"));

    store.toggleFavorite ("b.wav"); // removal keeps the order of the rest
    EXPECT_EQ (idsOnDisk(), strings ({ "a.wav", "c.wav" }));
}

TEST_F (FavoritesStoreTest, ReadsAnyRootAndOnlyWellFormedEntries)
{
    struct Case
    {
        juce::String content;
        juce::StringArray expected;
    };
    // The rules in order: the root's name is free and the tag ignores case; the attribute must be
    // spelt id exactly; only direct children of the root count; duplicates are compared with case,
    // so Kick.wav and kick.wav both stay; and entities are decoded, with decimal 233 and hex E9
    // giving the same letter.
    const std::vector<Case> cases {
        { "<OTHER x=\"1\"><Favorite id=\"k1.wav\"/><FAVORITE id=\"k2.wav\"/></OTHER>",
          strings ({ "k1.wav", "k2.wav" }) },
        { "<R><Favorite ID=\"a\"/><Favorite Id=\"b\"/><Favorite id=\"c\"/></R>", strings ({ "c" }) },
        { "<R><Group><Favorite id=\"deep\"/></Group><Favorite id=\"top\"/></R>", strings ({ "top" }) },
        { "<R><Favorite id=\"Kick.wav\"/><Favorite id=\"kick.wav\"/><Favorite id=\"Kick.wav\"/></R>",
          strings ({ "Kick.wav", "kick.wav" }) },
        { "<R><Favorite id=\"A &amp; B &quot;1&quot; &#233;&#xE9;.wav\"/></R>",
          strings ({ "A & B \"1\" \xc3\xa9\xc3\xa9.wav" }) },
        // Hand-edited, but still plain XML: comments, processing instructions, CDATA, spacing.
        { juce::String::fromUTF8 ("\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- mine --><R>\r\n"
                                  "  <Favorite  id = 'a.wav' ></Favorite>\n<?note x?>"
                                  "<![CDATA[<Favorite id=\"no\"/>]]>text &gt; more<Favorite id=\"b.wav\"/></R>"),
          strings ({ "a.wav", "b.wav" }) },
        { "", {} },
    };

    for (const auto& c : cases)
    {
        writeFile (c.content);
        EXPECT_EQ (idsOnDisk(), c.expected) << c.content;
    }

    file.deleteFile();
    EXPECT_TRUE (idsOnDisk().isEmpty()); // missing file
}

TEST_F (FavoritesStoreTest, UnreadableFileReadsEmptyAndIsKeptAsideOnTheNextToggle)
{
    // Must not reach the parser: a DTD that would read another file, or expand an entity
    // forever, and nesting deep enough to exhaust the stack.
    const auto secret = folder.getChildFile ("secret.dtd");
    // The DTD has to exist, or the case that points to it would come out empty even if the
    // reference were followed.
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (secret.replaceWithText ("<!ENTITY x \"TOP SECRET\">"));

    const auto deep = juce::String::repeatedString ("<a>", 200000);

    // One damaged entry spoils the whole file: in the fourth text the well-formed id "hidden" must
    // not be read either.
    const juce::StringArray unreadable {
        "not xml at all",
        "<DOV_FAVORITES><Favorite id=\"precious.wav\"",
        "<DOV_FAVORITES><Favorite id=\"x\"/></DOV_FAVORITES></extra>",
        "<DOV_FAVORITES><Favorite id=\"&#x\"/><Favorite id=\"hidden\"/></DOV_FAVORITES>",
        "<!DOCTYPE R SYSTEM \"" + secret.getFullPathName() + "\"><R><Favorite id=\"&x;\"/></R>",
        "<!DOCTYPE R [<!ENTITY a \"x&a;\">]><R><Favorite id=\"&a;\"/></R>",
        "<R>" + deep + "<Favorite id=\"deep.wav\"/>",
    };

    for (const auto& content : unreadable)
    {
        // Overwrites the valid x.wav list of the previous round, which leaves no copy, so the
        // backups end up matching the seven texts one to one.
        writeFile (content);
        ozm::FavoritesStore store;
        store.refresh();
        EXPECT_TRUE (store.ids.isEmpty()) << content.substring (0, 80);

        store.toggleFavorite ("x.wav");
        EXPECT_EQ (store.ids, strings ({ "x.wav" }));
        EXPECT_EQ (idsOnDisk(), strings ({ "x.wav" }));
    }

    // Every unreadable version survives, each under its own name.
    juce::StringArray kept;
    for (const auto& f : backups())
        kept.add (f.loadFileAsString());
    // Backups arrive in name order, which need not be the order of the texts, so both lists are
    // sorted by the same case-sensitive rule before comparing.
    kept.sort (false);
    auto expected = unreadable;
    expected.sort (false);
    EXPECT_EQ (kept, expected);

    // An empty file holds nothing worth keeping.
    writeFile ({});
    // Never refreshed: the toggle reads the file by itself.
    ozm::FavoritesStore store;
    store.toggleFavorite ("y.wav");
    EXPECT_EQ (idsOnDisk(), strings ({ "y.wav" }));
    EXPECT_EQ (backups().size(), unreadable.size());
}

TEST_F (FavoritesStoreTest, FileWithoutReadPermissionIsKeptAside)
{
    writeFile ("<DOV_FAVORITES><Favorite id=\"a.wav\"/></DOV_FAVORITES>");
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0), 0);
    // Root may read a file even with mode 0. The text then still loads and the situation under
    // test cannot be set up.
    if (file.loadFileAsString().isNotEmpty())
        GTEST_SKIP() << "running with rights that read any file";

    ozm::FavoritesStore store;
    store.refresh();
    EXPECT_TRUE (store.ids.isEmpty());
    store.toggleFavorite ("b.wav");

    EXPECT_EQ (idsOnDisk(), strings ({ "b.wav" }));
    EXPECT_EQ (backups().size(), 1);
}

TEST_F (FavoritesStoreTest, FailedWriteIsSilentAndMemoryKeepsTheChange)
{
    // A folder where the file should be: nothing can be read or written, nothing is lost.
    ASSERT_TRUE (file.getChildFile ("inside.txt").create());

    ozm::FavoritesStore store;
    store.refresh();
    EXPECT_TRUE (store.ids.isEmpty());

    store.toggleFavorite ("a.wav");
    EXPECT_TRUE (store.isFavorite ("a.wav"));
    // The folder must be neither deleted nor replaced to make room for the file.
    EXPECT_TRUE (file.getChildFile ("inside.txt").existsAsFile());
    EXPECT_TRUE (idsOnDisk().isEmpty());

    // refresh() replaces memory with what the disk holds, so a star that could not be saved is
    // gone afterwards.
    store.refresh();
    EXPECT_FALSE (store.isFavorite ("a.wav"));
}

TEST_F (FavoritesStoreTest, EachToggleStartsFromTheFileNotFromMemory)
{
    ozm::FavoritesStore b; // started earlier, never refreshed since
    b.refresh();

    ozm::FavoritesStore a;
    a.refresh();
    a.toggleFavorite ("Kick 01.wav");
    b.toggleFavorite ("Kick 02.wav");

    // b last read the disk before Kick 01.wav was added, so writing its own memory plus Kick
    // 02.wav would have lost a's star.
    EXPECT_EQ (idsOnDisk(), strings ({ "Kick 01.wav", "Kick 02.wav" }));
    EXPECT_EQ (b.ids, strings ({ "Kick 01.wav", "Kick 02.wav" }));

    // a learns of b's change only when it refreshes.
    EXPECT_FALSE (a.isFavorite ("Kick 02.wav"));
    a.refresh();
    EXPECT_TRUE (a.isFavorite ("Kick 02.wav"));

    // a still remembers "Kick 01.wav" as starred after b removed it; a's toggle reads the file
    // and so stars it again instead of removing it a second time.
    b.toggleFavorite ("Kick 01.wav");
    a.toggleFavorite ("Kick 01.wav");
    // The file held only Kick 02.wav before a's toggle, so Kick 01.wav is appended behind it.
    EXPECT_EQ (idsOnDisk(), strings ({ "Kick 02.wav", "Kick 01.wav" }));
}

TEST_F (FavoritesStoreTest, IdsRoundTripWhateverTheyHold)
{
    // XML attribute parsing would turn a raw tab or line break into a space, and XML 1.0 does not
    // allow the control character 1 at all. The literal is split after \xa4 because the following
    // c is a hex digit and would be taken into the escape.
    const auto ids = strings ({ "Kick 01.wav", "A & B <c> \"d\" 'e'.wav", "tab\there.wav", "line\nbreak.wav",
                                "  spaced  .wav", "K\xc3\xa4" "ck \xe2\x99\xaa" ".wav", "../../etc/passwd",
                                "Folder/Sub/k.wav", "ctrl\x01.wav" });

    ozm::FavoritesStore store;
    // The ids differ, so each toggle adds one. As every toggle starts from the file, the first id
    // is read back and rewritten eight more times.
    for (const auto& id : ids)
        store.toggleFavorite (id);

    EXPECT_EQ (store.ids, ids);
    EXPECT_EQ (idsOnDisk(), ids);

    // An empty id is no favourite: nothing is written for it.
    store.toggleFavorite ({});
    EXPECT_FALSE (store.isFavorite ({}));
    EXPECT_EQ (idsOnDisk(), ids);
}

TEST_F (FavoritesStoreTest, IdForFile)
{
    const auto root = ozm::paths::userKicksRoot();
    EXPECT_EQ (root, folder.getChildFile ("User Kicks"));

    const auto installed = juce::File ("/opt/Plug-Ins/DOV Presets/Kick 01.wav");
    struct Case
    {
        juce::File file;
        juce::String id;
    };
    // A file below the root gets its path relative to it; others get the bare file name. "User
    // Kicks 2" merely begins like the root's name, and the ".." is resolved by getChildFile, so
    // both lie outside. None of these files is created here; the ids come from the paths.
    const Case cases[] = {
        { root.getChildFile ("Techno/Hard/k1.wav"), "Techno/Hard/k1.wav" },
        { root.getChildFile ("k2.wav"), "k2.wav" },
        { installed, "Kick 01.wav" },
        { root.getChildFile ("Kick 01.wav"), "Kick 01.wav" }, // shares the installed kick's star
        { root, "User Kicks" },                               // the root itself is no user kick
        { folder.getChildFile ("User Kicks 2/a.wav"), "a.wav" },
        { root.getChildFile ("../outside.wav"), "outside.wav" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ozm::FavoritesStore::idForFile (c.file), c.id) << c.file.getFullPathName();
}

#ifdef DOV_FAVORITES_TOGGLER
TEST_F (FavoritesStoreTest, ConcurrentProcessesLoseNoToggle)
{
    const juce::File toggler (DOV_FAVORITES_TOGGLER);
    ASSERT_TRUE (toggler.existsAsFile()) << toggler.getFullPathName();

    constexpr int numChildren = 4;
    constexpr int togglesEach = 25;
    // A common start time, so that the children really overlap once they are all loaded.
    const auto startAt = juce::Time::currentTimeMillis() + 1000;

    // Held by pointer because juce::ChildProcess cannot be copied into a growing vector.
    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    for (int c = 0; c < numChildren; ++c)
    {
        children.push_back (std::make_unique<juce::ChildProcess>());
        const juce::StringArray args { toggler.getFullPathName(), "child" + juce::String (c) + "/",
                                       juce::String (togglesEach), juce::String (startAt) };
        // Flags of 0 capture no output, so a child cannot block on a full pipe that nobody reads.
        ASSERT_TRUE (children.back()->start (args, 0));
    }

    for (auto& child : children)
    {
        if (! child->waitForProcessToFinish (120000))
        {
            // All are killed before FAIL leaves the test, so that none goes on writing after
            // TearDown has cleaned up.
            for (auto& other : children)
                other->kill();
            FAIL() << "a toggler process did not finish";
        }
        EXPECT_EQ (child->getExitCode(), 0u);
    }

    const auto ids = idsOnDisk();
    // 4 children with 25 toggles each make 100 ids; a write based on an outdated read would leave
    // fewer.
    EXPECT_EQ (ids.size(), numChildren * togglesEach);

    // Every child's ids are all there, in the order that child added them.
    for (int c = 0; c < numChildren; ++c)
    {
        const auto prefix = "child" + juce::String (c) + "/";
        juce::StringArray expected, found;
        // Two-digit numbers, so child0 is expected to have added child0/00 to child0/24.
        for (int i = 0; i < togglesEach; ++i)
            expected.add (prefix + juce::String (i).paddedLeft ('0', 2));
        // Filtering keeps the file's order. How the children's ids interleave depends on timing
        // and is not checked.
        for (const auto& id : ids)
            if (id.startsWith (prefix))
                found.add (id);
        EXPECT_EQ (found, expected);
    }
}
#endif
