// Copies, moves and writes under new names: never over what is there, never a partial file left,
// and a source that is not a plain file, or changes as it is read, refused promptly.
#include "TestUtils.h"
#include "library/NewFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace library = ozm::library;
using Result = library::NewFileResult;

namespace
{
// Builds sources and occupied targets in a temporary folder of its own, and reads a folder back in
// a form that can be compared before and after a call.
struct NewFilesFixture : ::testing::Test
{
    testutil::TempDir temp;

    // Parent folders are made as needed, so a name may hold a path such as "in/Kick.wav".
    juce::File file (const juce::String& name, const juce::String& content)
    {
        const auto f = temp[name];
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE (f.replaceWithText (content));
        return f;
    }

    // The target is stored as the text given and needn't exist, which lets tests make relative and
    // dangling links.
    void link (const juce::String& target, const juce::File& at) const
    {
        ASSERT_EQ (::symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
    }

    /** What the folder holds, each entry as "name" or "name -> link target". */
    juce::StringArray listing (const juce::File& folder) const
    {
        // The link target is part of each entry, so a link that was redirected, or turned into a
        // plain file, shows up as a difference. Sorting makes two listings comparable, as the
        // order of a folder search isn't fixed.
        juce::StringArray out;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            out.add (f.getFileName() + (f.isSymbolicLink() ? " -> " + f.getNativeLinkedTarget() : juce::String()));
        out.sort (false);
        return out;
    }
};

// Uses lstat so that a link is reported itself and not followed. The mask keeps the permission
// bits and drops the file type; -1 means nothing is there.
int modeOf (const juce::File& f)
{
    struct stat s;
    return ::lstat (f.getFullPathName().toRawUTF8(), &s) == 0 ? (int) (s.st_mode & 0777) : -1;
}
} // namespace

TEST_F (NewFilesFixture, CopiesAreWholeOrNotThere)
{
    const auto source = file ("in/Kick.wav", "kick bytes");
    link (source.getFullPathName(), temp["in/Linked.wav"]);
    temp["in/Folder.wav"].createDirectory();
    ASSERT_EQ (::mkfifo (temp["in/Pipe.wav"].getFullPathName().toRawUTF8(), 0644), 0);
    temp["out"].createDirectory();

    struct Case
    {
        juce::File source;
        juce::int64 maxBytes;
        Result expected;
        const char* why;
    };
    // "kick bytes" is ten bytes long, so a bound of 10 just admits it and a bound of 9 is one byte
    // short.
    const Case cases[] = {
        { source, 1000, Result::done, "a plain file" },
        { temp["in/Linked.wav"], 1000, Result::done, "a link counts as what it points to" },
        { source, 10, Result::done, "exactly the bound" },
        { source, 9, Result::failed, "larger than the bound" },
        { temp["in/Missing.wav"], 1000, Result::failed, "gone" },
        { temp["in/Folder.wav"], 1000, Result::failed, "a folder" },
        { temp["in/Pipe.wav"], 1000, Result::failed, "a pipe, refused without waiting for a writer" },
        // Its size says empty, and yet it reads: it grew while it was copied.
        { juce::File ("/proc/self/status"), 1000, Result::failed, "grows while it is read" },
    };
    // Every case uses the same target name and clears it at the end; a copy left behind would turn
    // the next result into nameTaken.
    for (const auto& c : cases)
    {
        const auto target = temp["out/Copy.wav"];
        EXPECT_EQ (library::copyToNewFile (c.source, target, c.maxBytes), c.expected) << c.why;
        if (c.expected == Result::done)
            EXPECT_EQ (target.loadFileAsString(), "kick bytes") << c.why;
        else
            EXPECT_FALSE (target.exists()) << c.why << ": no partial copy is left";
        target.deleteFile();
    }
    EXPECT_EQ (source.loadFileAsString(), "kick bytes");
}

TEST_F (NewFilesFixture, NothingAtTheTargetIsEverReplaced)
{
    const auto source = file ("in/Kick.wav", "new");
    const auto out = temp["out"];
    // Four kinds of occupant. The dangling link looks absent to a check that follows links, and
    // writing through the link to the source would change the source itself, which is why its text
    // is compared at the end.
    file ("out/File.wav", "old");
    out.getChildFile ("Folder.wav").createDirectory();
    link ("/nowhere/at/all", out.getChildFile ("Dangling.wav"));
    link (temp["in/Kick.wav"].getFullPathName(), out.getChildFile ("Linked.wav"));
    const auto before = listing (out);

    const juce::MemoryBlock bytes ("new", 3);
    for (auto name : { "File.wav", "Folder.wav", "Dangling.wav", "Linked.wav" })
    {
        const auto target = out.getChildFile (name);
        EXPECT_EQ (library::copyToNewFile (source, target, 1000), Result::nameTaken) << name;
        EXPECT_EQ (library::writeNewFile (target, bytes), Result::nameTaken) << name;
        EXPECT_EQ (library::moveToNewName (source, target), Result::nameTaken) << name;
    }
    EXPECT_EQ (listing (out), before);
    EXPECT_EQ (out.getChildFile ("File.wav").loadFileAsString(), "old");
    EXPECT_EQ (source.loadFileAsString(), "new");
}

TEST_F (NewFilesFixture, MovesTakeFilesAndLinksAsTheyAre)
{
    const auto kick = file ("in/Kick.wav", "kick");
    // Read-only, to show that the mode travels with the file. Moving needs write access to the
    // folders, not to the file.
    ASSERT_EQ (::chmod (kick.getFullPathName().toRawUTF8(), 0444), 0);
    link ("Kick.wav", temp["in/Link.wav"]);
    temp["out"].createDirectory();

    // The link's text is relative, so after the move it points at out/Kick.wav, which doesn't
    // exist until the next move. A move that followed the link would fail or take the kick
    // instead.
    EXPECT_EQ (library::moveToNewName (temp["in/Link.wav"], temp["out/Link.wav"]), Result::done);
    EXPECT_EQ (temp["out/Link.wav"].getNativeLinkedTarget(), "Kick.wav") << "moved as the link, not its target";
    EXPECT_EQ (library::moveToNewName (kick, temp["out/Kick.wav"]), Result::done);
    EXPECT_FALSE (kick.exists());
    EXPECT_EQ (temp["out/Kick.wav"].loadFileAsString(), "kick");
    EXPECT_EQ (modeOf (temp["out/Kick.wav"]), 0444);
    EXPECT_EQ (library::moveToNewName (kick, temp["out/Again.wav"]), Result::failed) << "nothing there any more";

    // To another file system: copied, then the original removed.
    struct stat a, b;
    // Equal device numbers mean one file system, where a plain rename is enough and the copying
    // route wouldn't be tried. The checks above have already run by the time this skips.
    if (::stat ("/dev/shm", &a) != 0 || ::stat (temp.dir.getFullPathName().toRawUTF8(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    // Outside the fixture's temporary folder, so it has to be removed by hand at the end.
    const auto elsewhere = juce::File ("/dev/shm").getNonexistentChildFile ("dov-move-test", "", false);
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto there = elsewhere.getChildFile ("Kick.wav");
    EXPECT_EQ (library::moveToNewName (temp["out/Kick.wav"], there), Result::done);
    EXPECT_EQ (there.loadFileAsString(), "kick");
    EXPECT_EQ (modeOf (there), 0444);
    EXPECT_FALSE (temp["out/Kick.wav"].exists());
    EXPECT_EQ (library::moveToNewName (temp["out/Link.wav"], elsewhere.getChildFile ("Link.wav")), Result::done);
    EXPECT_EQ (elsewhere.getChildFile ("Link.wav").getNativeLinkedTarget(), "Kick.wav");
    // A taken name across file systems leaves both sides as they were: the occupant keeps its text
    // and the source is not removed.
    EXPECT_EQ (library::moveToNewName (there, file ("out/Taken.wav", "other")), Result::nameTaken);
    EXPECT_EQ (temp["out/Taken.wav"].loadFileAsString(), "other");
    EXPECT_TRUE (there.existsAsFile());
    elsewhere.deleteRecursively();
}

TEST_F (NewFilesFixture, InstancesMakingTheSameNameAtOnceEachGetTheirOwn)
{
    // Several writers (as separate instances would) make "Kick.wav" in one folder at the same
    // moment, by copying, moving and writing: every one ends up in a file of its own.
    constexpr int writers = 6, rounds = 20;
    // Whether writers collide depends on timing, so the race is run many times. Each round has a
    // new folder, which lets the file count be compared with the number of writers exactly.
    for (int round = 0; round < rounds; ++round)
    {
        const auto out = temp["out" + juce::String (round)];
        out.createDirectory();
        std::vector<juce::File> sources;
        // Each writer's text is its own tag repeated, such as "w3" 20000 times, or 40000 bytes, so
        // mixed or cut contents can be told from whole ones. That is well below the 1 << 20 bound
        // given to the copy.
        for (int w = 0; w < writers; ++w)
            sources.push_back (file ("src" + juce::String (round) + "/" + juce::String (w) + "/Kick.wav",
                                     juce::String::repeatedString ("w" + juce::String (w), 20000)));

        std::atomic<int> ready { 0 };
        // Sized before the threads start, so each one fills its own slot without a lock and
        // nothing is reallocated under the others.
        std::vector<juce::File> made ((size_t) writers);
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w)
            threads.emplace_back ([&, w]
            {
                const auto& source = sources[(size_t) w];
                // Read before the starting gate, so the writing case has its bytes ready and
                // doesn't fall behind the others.
                const auto bytes = source.loadFileAsString();
                ++ready;
                // A starting gate: each thread counts itself in and spins until all six have, so
                // they reach for "Kick.wav" together.
                while (ready < writers)
                    std::this_thread::yield();
                made[(size_t) w] = library::makeUnderFreeName (out, "Kick", ".wav", false, [&] (const juce::File& f)
                {
                    // Writers 0 and 3 copy, 1 and 4 move, 2 and 5 write, so each way competes with
                    // itself and with the other two. The returned result tells the caller whether
                    // the offered name was taken.
                    switch (w % 3)
                    {
                        case 0:  return library::copyToNewFile (source, f, 1 << 20);
                        case 1:  return library::moveToNewName (source, f);
                        default: return library::writeNewFile (f, juce::MemoryBlock (bytes.toRawUTF8(), bytes.getNumBytesAsUTF8()));
                    }
                });
            });
        for (auto& t : threads)
            t.join();

        // The count catches two writers sharing a file as well as a partial file left beside the
        // finished ones.
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), writers) << "round " << round;
        for (int w = 0; w < writers; ++w)
            EXPECT_EQ (made[(size_t) w].loadFileAsString(), juce::String::repeatedString ("w" + juce::String (w), 20000))
                << "round " << round << ", writer " << w << ": " << made[(size_t) w].getFileName();
    }
}
