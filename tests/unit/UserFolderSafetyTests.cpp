// What a user folder may hold must neither hang the window or the key worker nor lead the
// library's own actions outside the user kicks root: links, devices, unreadable files and files
// that change while they are read.
#include "TestUtils.h"
#include "engine/PluginProcessor.h"
#include "analysis/AnalysisService.h"
#include "library/AudioFileOpener.h"
#include "library/KickLibrary.h"
#include "library/LibraryPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace library = ozm::library;

namespace
{
struct SafetyFixture : ::testing::Test
{
    testutil::TempDir temp;
    juce::File root = ozm::paths::userKicksRoot();

    void SetUp() override { root.deleteRecursively(); }
    void TearDown() override { root.deleteRecursively(); }

    static juce::File kick (const juce::File& f, double seconds = 0.05)
    {
        EXPECT_TRUE (testutil::writeWav (f, testutil::makeKick (44100.0, seconds), 44100.0, 16));
        return f;
    }

    static void link (const juce::String& target, const juce::File& at)
    {
        at.getParentDirectory().createDirectory();
        ASSERT_EQ (::symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0) << at.getFullPathName();
    }

    juce::StringArray relative (const juce::Array<juce::File>& files) const
    {
        juce::StringArray out;
        for (const auto& f : files)
            out.add (f.getRelativePathFrom (root));
        return out;
    }

    /** Runs the message loop until the cache answers for the file, or ten seconds pass. */
    static bool waitForKey (ozm::AnalysisService& cache, const juce::File& f, ozm::KeyResult& r)
    {
        const auto start = juce::Time::getMillisecondCounter();
        while (! cache.lookup (f, r))
        {
            if (juce::Time::getMillisecondCounter() - start > 10000)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return true;
    }
};
} // namespace

TEST_F (SafetyFixture, LinkedFoldersAreNeitherEnteredNorListed)
{
    kick (root.getChildFile ("A/k.wav"));
    // Loops: one level up, the folder itself, and two at once (which doubles the walk at each level).
    link ("..", root.getChildFile ("A/up"));
    link (".", root.getChildFile ("A/self"));
    link ("../A", root.getChildFile ("A/again"));
    // Out of the library: a folder full of kicks, and the whole file system.
    kick (temp["outside/o.wav"]);
    link (temp["outside"].getFullPathName(), root.getChildFile ("ext"));
    link ("/", root.getChildFile ("everything"));
    // A linked kick is a kick.
    kick (temp["outside/linked.wav"]);
    link (temp["outside/linked.wav"].getFullPathName(), root.getChildFile ("Linked.wav"));

    EXPECT_EQ (relative (library::scanUserKicks()), juce::StringArray ({ "A/k.wav", "Linked.wav" }));
    EXPECT_EQ (library::scanUserFolders(), juce::StringArray ({ "A" }));

    // A dropped folder with the same links imports its own kicks once.
    kick (temp["Pack/p.wav"]);
    link ("..", temp["Pack/up"]);
    link (temp["outside"].getFullPathName(), temp["Pack/ext"]);
    EXPECT_EQ (relative (library::importUserKicks ({ temp["Pack"] }, {})), juce::StringArray ({ "Pack/p.wav" }));

    // Importing into the linked folder writes nothing outside.
    const auto before = temp["outside"].findChildFiles (juce::File::findFiles, true).size();
    EXPECT_TRUE (library::importUserKicks ({ kick (temp["new.wav"]) }, "ext").isEmpty());
    EXPECT_EQ (temp["outside"].findChildFiles (juce::File::findFiles, true).size(), before);
}

TEST_F (SafetyFixture, OnlyPathsThatStayInsideTheRootCount)
{
    kick (root.getChildFile ("A/k.wav"));
    link (temp.dir.getFullPathName(), root.getChildFile ("ext"));
    link ("/nowhere/at/all", root.getChildFile ("dangling"));
    kick (temp["o.wav"]);
    link (temp["o.wav"].getFullPathName(), root.getChildFile ("A/Linked.wav"));

    const std::pair<juce::File, bool> cases[] = {
        { root.getChildFile ("A/k.wav"), true },
        { root.getChildFile ("A"), true },
        { root.getChildFile ("A/Linked.wav"), true },     // the link itself lies inside
        { root.getChildFile ("New/Deeper"), true },       // not there yet
        { root, false },
        { root.getChildFile ("ext"), true },              // the link itself
        { root.getChildFile ("ext/o.wav"), false },       // reached through it
        { root.getChildFile ("ext/New"), false },
        { root.getChildFile ("dangling/New"), false },
        { root.getChildFile ("A/../../x.wav"), false },
        { temp["o.wav"], false },
        { juce::File(), false },
    };
    for (const auto& [f, inside] : cases)
        EXPECT_EQ (library::staysInsideUserKicks (f), inside) << f.getFullPathName();
}

TEST_F (SafetyFixture, DevicesAndUnreadableFilesNamedLikeKicksAreNeverRead)
{
    link ("/dev/zero", root.getChildFile ("Zero.wav"));
    link ("/dev/urandom", root.getChildFile ("Noise.aiff"));
    link ("/dev/null", temp["Pack/Null.flac"]);
    link ("/dev/zero", temp["Pack/Zero.wav"]);
    const auto unreadable = kick (root.getChildFile ("Locked.wav"));
    ASSERT_EQ (::chmod (unreadable.getFullPathName().toRawUTF8(), 0), 0);
    const bool privileged = unreadable.loadFileAsString().isNotEmpty();
    const auto good = kick (root.getChildFile ("Good.wav"), 0.3);

    auto expected = juce::StringArray ({ "Good.wav", "Locked.wav" });
    EXPECT_EQ (relative (library::scanUserKicks()), expected) << "listed, not read";
    EXPECT_TRUE (library::importUserKicks ({ temp["Pack"], root.getChildFile ("Zero.wav"), temp["Pack/Null.flac"] }, "In").isEmpty());

    DovAudioProcessor p;
    ASSERT_TRUE (p.loadSample (good));
    for (auto name : { "Zero.wav", "Noise.aiff" })
        EXPECT_FALSE (p.loadSample (root.getChildFile (name))) << name;
    EXPECT_EQ (p.samplePath, good.getFullPathName());

    ozm::AnalysisService cache (ozm::AnalysisStore::defaultFile());
    ozm::KeyResult r;
    EXPECT_FALSE (cache.lookup (root.getChildFile ("Zero.wav"), r));
    EXPECT_FALSE (cache.lookup (root.getChildFile ("Noise.aiff"), r));
    EXPECT_EQ (cache.getNumPending(), 0) << "nothing is queued for the worker";

    if (! privileged)
    {
        EXPECT_FALSE (p.loadSample (unreadable));
        EXPECT_TRUE (library::importUserKicks ({ unreadable }, "In").isEmpty());
        ASSERT_TRUE (waitForKey (cache, unreadable, r));
        EXPECT_FALSE (r.valid);
    }

    // The worker still answers for real kicks afterwards.
    ASSERT_TRUE (waitForKey (cache, good, r));
    EXPECT_TRUE (r.valid);
    ::chmod (unreadable.getFullPathName().toRawUTF8(), 0644);
}

TEST_F (SafetyFixture, KicksThatChangeWhileTheyAreReadLoadOrAreRefusedPromptly)
{
    juce::MemoryBlock wav;
    kick (temp["source.wav"], 0.5).loadFileAsData (wav);
    const auto f = root.getChildFile ("Busy.wav");
    root.createDirectory();

    // Another program keeps writing: the file grows piece by piece, is cut short, vanishes,
    // and comes back with a header that claims more than is there.
    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        for (int round = 0; ! stop; ++round)
        {
            switch (round % 3)
            {
                case 0:
                {
                    f.deleteFile();
                    juce::FileOutputStream out (f);
                    for (size_t pos = 0; pos < wav.getSize() && ! stop; pos += 4096)
                    {
                        out.write (static_cast<const char*> (wav.getData()) + pos, std::min<size_t> (4096, wav.getSize() - pos));
                        out.flush();
                        std::this_thread::sleep_for (std::chrono::microseconds (300));
                    }
                    break;
                }
                case 1:
                    ::truncate (f.getFullPathName().toRawUTF8(), 3000);
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                    break;
                default:
                    f.deleteFile();
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                    break;
            }
        }
    });

    DovAudioProcessor p;
    ozm::AnalysisService cache (ozm::AnalysisStore::defaultFile());
    ozm::KeyResult r;
    const auto start = juce::Time::getMillisecondCounter();
    int loads = 0;
    while (juce::Time::getMillisecondCounter() - start < 1500)
    {
        if (p.loadSample (f))
            ++loads;
        library::importUserKicks ({ f }, "Copies");
        cache.lookup (f, r);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    stop = true;
    writer.join();

    EXPECT_GT (loads, 0) << "some reads found a kick";
    for (const auto& copy : root.getChildFile ("Copies").findChildFiles (juce::File::findFiles, false))
        EXPECT_NE (ozm::openWholeAudioFile (ozm::basicAudioFormats(), copy).reader, nullptr)
            << copy.getFileName() << ": only copies that are kicks stay";

    // Settled again: loading, importing and the worker all work on the final file.
    f.replaceWithData (wav.getData(), wav.getSize());
    f.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    EXPECT_TRUE (p.loadSample (f));
    EXPECT_EQ (p.kickSound.buffer.getNumSamples(), 22050);
    // A result from the churn is trusted for a moment without a look at the disk; then the
    // worker analyses the settled file.
    const auto settled = juce::Time::getMillisecondCounter();
    while (! (cache.lookup (f, r) && r.valid) && juce::Time::getMillisecondCounter() - settled < 10000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_TRUE (r.valid);
}
