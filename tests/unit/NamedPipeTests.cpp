// A named pipe named like a kick must never be opened: reading one waits for a writer that never
// comes. Every place that touches kick files is tried with one.
#include "NamedPipe.h"
#include "TestUtils.h"
#include "engine/PluginProcessor.h"
#include "analysis/AnalysisService.h"
#include "library/AudioFileOpener.h"
#include "library/KickLibrary.h"
#include "library/LibraryPaths.h"
#include "library/SafeXml.h"

#include <gtest/gtest.h>

namespace
{
// Gives each test a real kick on disk beside its pipes, so refusing the pipe can be told apart
// from refusing everything.
struct PipeFixture : ::testing::Test
{
    testutil::TempDir temp;
    juce::File kick = temp["Kick.wav"];

    void SetUp() override
    {
        ASSERT_TRUE (testutil::writeWav (kick, testutil::makeKick (44100.0, 0.3, 150.0, 55.0), 44100.0));
    }

    // Takes the processor's own saved state and changes nothing but samplePath, so the named file
    // is the one thing under test.
    static juce::MemoryBlock stateNaming (DovAudioProcessor& p, const juce::File& f)
    {
        juce::MemoryBlock mb;
        p.getStateInformation (mb);
        auto xml = juce::AudioProcessor::getXmlFromBinary (mb.getData(), (int) mb.getSize());
        xml->setAttribute ("samplePath", f.getFullPathName());
        juce::AudioProcessor::copyXmlToBinary (*xml, mb);
        return mb;
    }
};
} // namespace

TEST_F (PipeFixture, ScansAndImportsLeavePipesOut)
{
    // This root does not come from temp, so leftovers would show up in the scans below. It is
    // emptied before the test and again at its end.
    const auto root = ozm::paths::userKicksRoot();
    root.deleteRecursively();

    testutil::NamedPipe installed (temp["DOV Presets/000 Pipe.wav"]);
    testutil::NamedPipe user (root.getChildFile ("A/000 Pipe.wav"));
    testutil::NamedPipe dropped (temp["Pack/000 Pipe.wav"]);
    ASSERT_TRUE (installed.isValid() && user.isValid() && dropped.isValid());
    // A real kick goes beside each pipe. The scans must return exactly that file, so an empty
    // result fails just as a listed pipe does.
    ASSERT_TRUE (kick.copyFileTo (temp["DOV Presets/Kick.wav"]));
    ASSERT_TRUE (kick.copyFileTo (root.getChildFile ("A/Kick.wav")));
    ASSERT_TRUE (kick.copyFileTo (temp["Pack/Kick.wav"]));

    EXPECT_EQ (ozm::library::scanInstalledKicks (temp["DOV Presets"]), juce::Array<juce::File> ({ temp["DOV Presets/Kick.wav"] }));
    EXPECT_EQ (ozm::library::scanUserKicks(), juce::Array<juce::File> ({ root.getChildFile ("A/Kick.wav") }));

    // Both ways in are tried: the pipe named directly, which imports nothing, and the folder
    // around it, whose real kick arrives as Pack/Kick.wav.
    EXPECT_TRUE (ozm::library::importUserKicks ({ dropped.file }, "").isEmpty());
    EXPECT_EQ (ozm::library::importUserKicks ({ temp["Pack"] }, ""), juce::Array<juce::File> ({ root.getChildFile ("Pack/Kick.wav") }));

    EXPECT_FALSE (installed.wasOpened());
    EXPECT_FALSE (user.wasOpened());
    EXPECT_FALSE (dropped.wasOpened());
    root.deleteRecursively();
}

TEST_F (PipeFixture, LoadingRestoringAndUndoKeepTheCurrentKick)
{
    testutil::NamedPipe pipe (temp["000 Pipe.wav"]);
    ASSERT_TRUE (pipe.isValid());
    EXPECT_FALSE (ozm::isRegularFile (pipe.file));
    EXPECT_TRUE (ozm::isRegularFile (kick));
    EXPECT_EQ (ozm::openAudioFile (ozm::basicAudioFormats(), pipe.file).reader, nullptr);

    DovAudioProcessor p;
    ASSERT_TRUE (p.loadSample (kick));
    // Run after each refused route. Path and sound are checked together, because a half-done load
    // could change one and leave the other.
    auto expectKick = [&]
    {
        EXPECT_EQ (p.samplePath, kick.getFullPathName());
        EXPECT_EQ (p.kickSound.fileName, "Kick.wav");
    };

    EXPECT_FALSE (p.loadSample (pipe.file));
    expectKick();

    const auto state = stateNaming (p, pipe.file);
    p.setStateInformation (state.getData(), (int) state.getSize());
    expectKick();

    // An undo step made by hand: a true snapshot with its path swapped for the pipe, pushed so
    // that undo() applies it next.
    auto snapshot = p.captureSnapshot();
    snapshot.samplePath = pipe.file.getFullPathName();
    p.undoStack.push_back (snapshot);
    p.undo();
    expectKick();

    EXPECT_FALSE (pipe.wasOpened());
}

TEST_F (PipeFixture, SettingsFilesThatArePipesAreNotRead)
{
    for (const char* name : { "ui.xml", "favorites.xml", "keycache.xml" })
    {
        testutil::NamedPipe pipe (temp[name]);
        ASSERT_TRUE (pipe.isValid());
        EXPECT_EQ (ozm::parseXmlFileSafely (pipe.file), nullptr) << name;
        EXPECT_FALSE (pipe.wasOpened()) << name;
    }
}

TEST_F (PipeFixture, KeyCacheGivesNoKeyAndKeepsWorking)
{
    testutil::NamedPipe pipe (temp["000 Pipe.wav"]);
    ASSERT_TRUE (pipe.isValid());

    ozm::AnalysisService cache (ozm::AnalysisStore::defaultFile());
    ozm::KeyResult r;
    EXPECT_FALSE (cache.lookup (pipe.file, r));
    EXPECT_EQ (cache.getNumPending(), 0) << "nothing is queued for the worker";

    // The worker still answers for real kicks.
    const auto start = juce::Time::getMillisecondCounter();
    // The unsigned subtraction stays right when the millisecond counter wraps. After ten seconds
    // without a key the loop ends and the check on r.valid fails, so the test cannot hang here.
    while (! cache.lookup (kick, r) && juce::Time::getMillisecondCounter() - start < 10000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_TRUE (r.valid);
    // Asked again now that a worker has run, since it must not have picked up the pipe in the
    // meantime.
    EXPECT_FALSE (cache.lookup (pipe.file, r));
    EXPECT_FALSE (pipe.wasOpened());
}
