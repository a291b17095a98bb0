// Removing a kick puts it in the user's trash, where a file manager can restore it.
#include "TestUtils.h"
#include "library/Trash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace trash = ozm::trash;

namespace
{
/** XDG_DATA_HOME points into a folder of the test's own. */
struct TrashFixture : ::testing::Test
{
    testutil::TempDir temp;
    // Built from temp, and trashDir below is built from this one, so the three members must stay
    // declared in this order.
    juce::File dataHome = temp["data"];
    juce::File trashDir = dataHome.getChildFile ("Trash");
    // Empty means the variable was not set at all, which TearDown must restore by unsetting it; an
    // empty string would be a different state.
    std::optional<std::string> saved;

    void SetUp() override
    {
        // The text is copied before setDataHome runs, because setenv may invalidate the pointer
        // that getenv returned.
        if (const char* d = std::getenv ("XDG_DATA_HOME"))
            saved = d;
        setDataHome (dataHome.getFullPathName());
    }

    void TearDown() override
    {
        if (saved)
            ::setenv ("XDG_DATA_HOME", saved->c_str(), 1);
        else
            ::unsetenv ("XDG_DATA_HOME");
    }

    static void setDataHome (const juce::String& path) { ::setenv ("XDG_DATA_HOME", path.toRawUTF8(), 1); }

    // Writes a small file under temp/kicks, making its folders as needed. Different contents let a
    // test tell two kicks of the same name apart once they are in the trash.
    juce::File kick (const juce::String& relative, const juce::String& content = "kick data")
    {
        const auto f = temp["kicks"].getChildFile (relative);
        f.getParentDirectory().createDirectory();
        f.replaceWithText (content);
        return f;
    }

    /** The Path and DeletionDate of an info entry, checked for form. */
    juce::StringPairArray info (const juce::String& name) const
    {
        // The name is the one in the trash, which can differ from the kick's own when it was
        // numbered or shortened.
        juce::StringPairArray keys;
        juce::StringArray lines;
        lines.addLines (trashDir.getChildFile ("info/" + name + ".trashinfo").loadFileAsString());
        // A missing info file loads as empty text, and index 0 then yields an empty string, so
        // this check fails instead of reading out of range.
        EXPECT_EQ (lines[0], "[Trash Info]");
        for (const auto& line : lines)
            if (line.containsChar ('='))
                keys.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
        return keys;
    }
};

// Returns the nine permission bits, or -1 when stat fails, which equals no real mode. It follows
// links, so for a link it would give the target's mode.
int modeOf (const juce::File& f)
{
    struct stat s;
    return ::stat (f.getFullPathName().toRawUTF8(), &s) == 0 ? (int) (s.st_mode & 0777) : -1;
}
} // namespace

TEST_F (TrashFixture, AFreshAccountGetsATrashWithAnEntryToRestoreFrom)
{
    // The space, the #, the two-byte letter and the % all need escaping in the info entry, while
    // the file in the trash keeps the plain name.
    const auto name = juce::String::fromUTF8 ("Kick #1 \xc3\xbc%.wav");
    const auto f = kick ("My Kicks/" + name);
    // Nothing is prepared, so moveToTrash has to create the trash and both of its folders.
    ASSERT_FALSE (trashDir.exists());

    // The entry stores whole seconds: a kick trashed at 10:00:05.8 reads back as 10:00:05, which
    // is earlier than the real moment. One second of slack covers that.
    const auto before = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (1);
    EXPECT_EQ (trash::moveToTrash (f), trash::Outcome::trashed);

    EXPECT_FALSE (f.exists());
    const auto inTrash = trashDir.getChildFile ("files/" + name);
    EXPECT_EQ (inTrash.loadFileAsString(), "kick data");
    // The user's deleted files are private, so no one else gets access to these folders.
    for (auto dir : { trashDir, trashDir.getChildFile ("files"), trashDir.getChildFile ("info") })
        EXPECT_EQ (modeOf (dir), 0700) << dir.getFullPathName();

    const auto keys = info (name);
    const auto path = keys["Path"];
    EXPECT_TRUE (path.startsWith ("/")) << path;
    // Escaping works on UTF-8 bytes, so the one letter becomes %C3%BC, and the literal % becomes
    // %25 so that decoding gives it back. Slashes stay as they are.
    EXPECT_TRUE (path.endsWith ("/My%20Kicks/Kick%20%231%20%C3%BC%25.wav")) << path;
    EXPECT_EQ (juce::URL::removeEscapeChars (path), f.getFullPathName());

    const auto date = keys["DeletionDate"];
    // The form is 2024-01-31T12:00:00, which is 19 characters, and the substrings below rely on
    // those positions.
    ASSERT_EQ (date.length(), 19) << date;
    EXPECT_TRUE (date.containsOnly ("0123456789-T:")) << date;
    // JUCE counts months from 0, hence the minus 1. The final true reads the fields as local time;
    // an entry written in UTC would fail the two comparisons wherever the zones differ.
    const auto when = juce::Time (date.substring (0, 4).getIntValue(), date.substring (5, 7).getIntValue() - 1,
                                  date.substring (8, 10).getIntValue(), date.substring (11, 13).getIntValue(),
                                  date.substring (14, 16).getIntValue(), date.substring (17, 19).getIntValue(), 0, true);
    EXPECT_GE (when, before);
    EXPECT_LE (when, juce::Time::getCurrentTime() + juce::RelativeTime::seconds (1)) << "local time";
}

TEST_F (TrashFixture, NamesAlreadyInTheTrashAreNotReused)
{
    ASSERT_EQ (trash::moveToTrash (kick ("a/Kick.wav", "first")), trash::Outcome::trashed);
    // An entry without its file and a file without its entry take their names too.
    trashDir.getChildFile ("info/Kick.2.wav.trashinfo").replaceWithText ("[Trash Info]\n");
    trashDir.getChildFile ("files/Kick.3.wav").replaceWithText ("stray");

    // Kick.wav is taken by the first kick, Kick.2.wav by a lone entry and Kick.3.wav by a lone
    // file, so the next free name is Kick.4.wav. Looking at just one of the two folders would stop
    // too early.
    const auto second = kick ("b/Kick.wav", "second");
    EXPECT_EQ (trash::moveToTrash (second), trash::Outcome::trashed);

    EXPECT_EQ (trashDir.getChildFile ("files/Kick.wav").loadFileAsString(), "first");
    EXPECT_EQ (trashDir.getChildFile ("files/Kick.3.wav").loadFileAsString(), "stray");
    EXPECT_EQ (trashDir.getChildFile ("files/Kick.4.wav").loadFileAsString(), "second");
    EXPECT_EQ (juce::URL::removeEscapeChars (info ("Kick.4.wav")["Path"]), second.getFullPathName());
    // The entries are Kick.wav, the Kick.2.wav planted above and Kick.4.wav. A fourth would mean
    // that trying Kick.3.wav left an entry behind.
    EXPECT_EQ (trashDir.getChildFile ("info").findChildFiles (juce::File::findFiles, false).size(), 3);
}

TEST_F (TrashFixture, ReadOnlyKicksAndLinksAreTrashedAsTheyAre)
{
    const auto readOnly = kick ("Kick.wav");
    // Moving a file needs write access to its folder, not to the file, so a read-only kick can go,
    // and it must keep its mode for a later restore.
    ASSERT_EQ (::chmod (readOnly.getFullPathName().toRawUTF8(), 0444), 0);
    EXPECT_EQ (trash::moveToTrash (readOnly), trash::Outcome::trashed);
    EXPECT_EQ (modeOf (trashDir.getChildFile ("files/Kick.wav")), 0444);

    const auto target = kick ("elsewhere/Real.wav");
    const auto link = temp["kicks/Link.wav"];
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    EXPECT_EQ (trash::moveToTrash (link), trash::Outcome::trashed);
    // The link itself has to move. Following it would put a copy of the target, or the target
    // itself, in the trash.
    EXPECT_TRUE (trashDir.getChildFile ("files/Link.wav").isSymbolicLink());
    EXPECT_EQ (target.loadFileAsString(), "kick data") << "the link's target is not touched";
}

TEST_F (TrashFixture, AKickOnAnotherFileSystemIsCopiedIntoTheTrash)
{
    const juce::File shm ("/dev/shm");
    struct stat a, b;
    // With equal device numbers an ordinary rename would do and the copying route would never run,
    // so the test is skipped rather than passing for nothing.
    if (! shm.isDirectory() || ::stat ("/dev/shm", &a) != 0 || ::stat (temp.dir.getFullPathName().toRawUTF8(), &b) != 0
        || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at hand";

    // Picks a name not yet in use, so a folder left by an aborted run is not mixed in.
    const auto folder = shm.getNonexistentChildFile ("dov-trash-test", "", false);
    folder.createDirectory();
    const auto f = folder.getChildFile ("Kick.wav");
    f.replaceWithText ("on another disk");
    const auto linked = folder.getChildFile ("Linked.wav");
    ASSERT_TRUE (f.createSymbolicLink (linked, true));

    // Goes before its target, while the link still leads to a real file, so code that follows
    // links would copy the content here and fail the check below.
    EXPECT_EQ (trash::moveToTrash (linked), trash::Outcome::trashed);
    EXPECT_EQ (trash::moveToTrash (f), trash::Outcome::trashed);
    EXPECT_FALSE (f.exists());
    EXPECT_EQ (trashDir.getChildFile ("files/Kick.wav").loadFileAsString(), "on another disk");
    // The copied link must keep its original text, even though the file it names has by now been
    // trashed too.
    EXPECT_EQ (trashDir.getChildFile ("files/Linked.wav").getNativeLinkedTarget(), f.getFullPathName());
    EXPECT_EQ (juce::URL::removeEscapeChars (info ("Kick.wav")["Path"]), f.getFullPathName());
    // This folder lies outside temp, so the fixture does not clear it away.
    folder.deleteRecursively();
}

TEST_F (TrashFixture, WithoutXdgDataHomeTheTrashIsInTheHomeFolder)
{
    ::unsetenv ("XDG_DATA_HOME");
    // Only the path is compared and nothing is trashed here, because this is the real trash of
    // whoever runs the tests.
    EXPECT_EQ (trash::homeTrashFolder(), juce::File ("~/.local/share/Trash"));
    setDataHome ("relative/data"); // not absolute: ignored
    EXPECT_EQ (trash::homeTrashFolder(), juce::File ("~/.local/share/Trash"));
    setDataHome (dataHome.getFullPathName());
    EXPECT_EQ (trash::homeTrashFolder(), trashDir);
}

TEST_F (TrashFixture, AKickNoTrashCanTakeIsNeverDeleted)
{
    // A file where the trash, or one of its folders, should be: nothing can go in.
    for (auto blocked : { "", "Trash", "Trash/info", "Trash/files" })
    {
        // Clears the blocking file and whatever folders the previous round managed to create.
        dataHome.deleteRecursively();
        // An empty name stands for the data home itself; the others block the trash folder or one
        // of its two subfolders.
        const auto at = juce::String (blocked).isEmpty() ? dataHome : dataHome.getChildFile (blocked);
        at.getParentDirectory().createDirectory();
        at.replaceWithText ("not a folder");
        const auto f = kick ("Kick.wav");
        EXPECT_EQ (trash::moveToTrash (f), trash::Outcome::failed) << blocked;
        EXPECT_EQ (f.loadFileAsString(), "kick data") << blocked;
        // With only files blocked, info can still be created and an entry written first. That
        // entry has to be taken back when the move fails, or it would point to nothing. In the
        // other rounds info is no folder and the first half is already false.
        EXPECT_FALSE (trashDir.getChildFile ("info").isDirectory()
                      && trashDir.getChildFile ("info").getNumberOfChildFiles (juce::File::findFiles) > 0)
            << blocked << ": no entry is left without its file";
    }

    dataHome.deleteRecursively();
    EXPECT_EQ (trash::moveToTrash (temp["kicks/Missing.wav"]), trash::Outcome::failed) << "nothing there";
}

TEST_F (TrashFixture, NamesTooLongForTheirEntryAreShortened)
{
    // A file name may take 255 bytes, but its entry adds ".trashinfo": the name in the trash is
    // cut (at a character, keeping the extension) so that both fit. Path= keeps the real name.
    const auto u = juce::String::fromUTF8 ("\xc3\xbc"); // two bytes
    // The extra ".trashinfo" is 10 bytes, which leaves 245 for the name. 251 and 254 bytes are
    // over that; 241 + 4 = 245 just fits, but its second copy needs room for a number and so must
    // be cut as well.
    const juce::String names[] = {
        juce::String::repeatedString ("k", 247) + ".wav",  // 251 bytes
        juce::String::repeatedString (u, 125) + ".wav",    // 254 bytes
        juce::String::repeatedString ("k", 241) + ".wav",  // fits exactly
    };
    for (const auto& name : names)
    {
        for (int copy = 0; copy < 2; ++copy) // the second one is numbered
        {
            // Written in place: replaceWithText goes through a temporary file with a longer name.
            const auto f = temp["kicks"].getChildFile (juce::String (copy) + "/" + name);
            f.getParentDirectory().createDirectory();
            // The kick's content is its own full name, so it can still be identified after the
            // name in the trash has been cut.
            ASSERT_TRUE (juce::FileOutputStream (f).writeText (name, false, false, nullptr)) << name.getNumBytesAsUTF8();
            EXPECT_EQ (trash::moveToTrash (f), trash::Outcome::trashed) << name.getNumBytesAsUTF8();
            EXPECT_FALSE (f.exists());
        }
    }

    const auto entries = trashDir.getChildFile ("info").findChildFiles (juce::File::findFiles, false, "*.trashinfo");
    EXPECT_EQ (entries.size(), 6);
    juce::StringArray restored;
    for (const auto& entry : entries)
    {
        // Drops ".trashinfo", which is 10 characters, to get the name the file has in the trash.
        const auto name = entry.getFileName().dropLastCharacters (10);
        EXPECT_LE (entry.getFileName().getNumBytesAsUTF8(), 255u);
        EXPECT_TRUE (name.endsWith (".wav")) << name;
        const auto path = juce::URL::removeEscapeChars (info (name)["Path"]);
        // Compares the content with the name in Path, so an entry paired with the wrong file is
        // noticed even when the shortened names look alike.
        EXPECT_EQ (trashDir.getChildFile ("files/" + name).loadFileAsString(), juce::File (path).getFileName());
        // Keeps the leading 0/ or 1/ folder, the one thing that tells the two copies of a name
        // apart.
        restored.add (juce::File (path).getRelativePathFrom (temp["kicks"]));
    }
    // Folder listings come in no fixed order, so both lists are sorted the same way before they
    // are compared.
    restored.sort (false);
    juce::StringArray expected;
    for (int copy = 0; copy < 2; ++copy)
        for (const auto& name : names)
            expected.add (juce::String (copy) + "/" + name);
    expected.sort (false);
    EXPECT_EQ (restored, expected) << "every entry leads back to its kick";
    EXPECT_EQ (trashDir.getChildFile ("files").getNumberOfChildFiles (juce::File::findFiles), 6);
}

TEST_F (TrashFixture, AKickThatCannotBeMovedStaysPut)
{
    const auto f = kick ("locked/Kick.wav");
    const auto folder = f.getParentDirectory();
    // Without write permission on the folder, a file can be read but not taken out of it.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0555), 0);
    // Root ignores these permission bits. If a probe file can be created here, the move would
    // succeed and the checks below would not apply.
    const bool privileged = folder.getChildFile ("probe").create();
    folder.getChildFile ("probe").deleteFile();
    if (! privileged)
    {
        EXPECT_EQ (trash::moveToTrash (f), trash::Outcome::failed);
        EXPECT_EQ (f.loadFileAsString(), "kick data");
        EXPECT_FALSE (trashDir.getChildFile ("files/Kick.wav").exists());
        EXPECT_TRUE (trashDir.getChildFile ("info").findChildFiles (juce::File::findFiles, false).isEmpty())
            << "no entry is left without its file";
    }
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    // Skips only after the folder is writable again, since the skip leaves the test at once and
    // temp could not be cleaned up otherwise.
    if (privileged)
        GTEST_SKIP() << "running with rights that write into any folder";
}
