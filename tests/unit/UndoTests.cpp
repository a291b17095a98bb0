/*
 * Exercises the processor's undo and redo history, whose steps hold six parameter values and the
 * kick that was loaded. The tests call pushUndoState before a change, or use randomise and
 * setCurrentProgram, which store a step themselves, then walk back with undo and forward with
 * redo. Results are read from the live parameters, the sample path and the two stacks. A counter
 * in the fixture shows how often the processor reported a changed state.
 */
#include "TestUtils.h"
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

namespace ids = ozm::ParamIDs;

namespace
{
struct UndoFixture : ::testing::Test
{
    testutil::TempDir temp;
    DovAudioProcessor proc;
    int changes = 0;

    void SetUp() override { proc.onStateChanged = [this] { ++changes; }; }

    void setParam (const char* id, float v)
    {
        // The id must name an existing parameter, because the pointer is used without a check.
        auto* p = proc.apvts.getParameter (id);
        // Tests pass real units such as -3 dB, but the host-facing setter takes 0..1, hence the
        // conversion.
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    float raw (const char* id) const { return proc.getRawParam (id); }
};
} // namespace

TEST_F (UndoFixture, HistoryKeepsTheLastSixtyFourSteps)
{
    // Each push stores the value before the change: the default on the first pass, 0.01 on the
    // second, 0.64 on the 65th. That last push drops the oldest step, the default, so 64 undos end
    // at 0.01.
    for (int i = 1; i <= 65; ++i)
    {
        proc.pushUndoState();                    // start of a knob drag
        setParam (ids::punchAmount, (float) i / 100.0f);
    }
    EXPECT_EQ (proc.undoStack.size(), 64u);

    for (int i = 0; i < 64; ++i)
        proc.undo();
    EXPECT_NEAR (raw (ids::punchAmount), 0.01f, 1.0e-6f) << "back to the state after the first drag";
    // The count starts at zero before the loop, so this also shows that neither the 65 pushes nor
    // the parameter changes call onStateChanged.
    EXPECT_EQ (changes, 64);

    proc.undo();
    EXPECT_EQ (changes, 64) << "an empty stack does nothing and calls nobody";
    EXPECT_EQ (proc.redoStack.size(), 64u);

    proc.redo();
    EXPECT_NEAR (raw (ids::punchAmount), 0.02f, 1.0e-6f);

    // One redo has used one of the 64 steps, so 63 are still there for this push to discard.
    proc.pushUndoState();
    EXPECT_TRUE (proc.redoStack.empty()) << "a new gesture discards the redo history";
}

TEST_F (UndoFixture, UndoReloadsThePreviousKickAndRestoresAllSix)
{
    const auto a = temp["A.wav"], b = temp["B.wav"];
    // The two kicks differ in sample rate, so the check after undo proves that the audio itself
    // was reloaded and not just the path.
    ASSERT_TRUE (testutil::writeWav (a, testutil::makeKick (44100.0, 0.3, 150, 55), 44100.0));
    ASSERT_TRUE (testutil::writeWav (b, testutil::makeKick (48000.0, 0.3, 150, 45), 48000.0));
    ASSERT_TRUE (proc.loadSample (a));
    setParam (ids::tuneSemitones, 2.0f);
    setParam (ids::outputGainDb, -3.0f);

    proc.pushUndoState();                        // before loading a different kick
    ASSERT_TRUE (proc.loadSample (b));
    setParam (ids::tuneSemitones, -7.0f);
    setParam (ids::outputGainDb, -12.0f);

    proc.undo();
    EXPECT_EQ (proc.samplePath, a.getFullPathName());
    EXPECT_EQ (proc.kickSound.sampleRate, 44100.0);
    EXPECT_FLOAT_EQ (raw (ids::tuneSemitones), 2.0f);
    EXPECT_FLOAT_EQ (raw (ids::outputGainDb), -3.0f);

    proc.redo();
    EXPECT_EQ (proc.samplePath, b.getFullPathName());
    EXPECT_FLOAT_EQ (raw (ids::tuneSemitones), -7.0f);

    // A kick that has gone from disk: the parameters still come back, the kick stays.
    proc.undo();
    // Going forward again makes B the current kick with A one step back, so the next undo has to
    // ask for the deleted file.
    proc.redo();
    ASSERT_TRUE (a.deleteFile());
    proc.undo();
    EXPECT_EQ (proc.samplePath, b.getFullPathName());
    EXPECT_FLOAT_EQ (raw (ids::tuneSemitones), 2.0f);
}

TEST_F (UndoFixture, RandomiseStaysInRangeAndIsOneStep)
{
    setParam (ids::tuneSemitones, 5.0f);
    setParam (ids::outputGainDb, -9.0f);

    for (int i = 0; i < 300; ++i)
    {
        // Nothing is pushed here, as randomise stores its own step. The 1e-6 slack absorbs float
        // rounding at the limits.
        proc.randomise();
        EXPECT_LE (raw (ids::transientAmount), 0.7f + 1.0e-6f);
        EXPECT_LE (raw (ids::punchAmount), 0.75f + 1.0e-6f);
        EXPECT_GE (raw (ids::lengthAmount), 0.33430767f - 1.0e-6f);
        EXPECT_LE (std::abs (raw (ids::toneAmount)), 0.55f + 1.0e-6f);
    }
    EXPECT_FLOAT_EQ (raw (ids::tuneSemitones), 5.0f);
    EXPECT_FLOAT_EQ (raw (ids::outputGainDb), -9.0f);

    proc.randomise();
    const auto first = proc.captureSnapshot();
    proc.randomise();
    const auto second = proc.captureSnapshot();

    // A single undo from the second draw must land exactly on the first, which fails if randomise
    // stores no step or more than one.
    proc.undo();
    EXPECT_EQ (raw (ids::punchAmount), first.punch);
    EXPECT_EQ (raw (ids::lengthAmount), first.length);
    proc.redo();
    EXPECT_EQ (raw (ids::toneAmount), second.tone);
    EXPECT_EQ (raw (ids::transientAmount), second.transient);
}

TEST_F (UndoFixture, EachRestoredValueIsOneHostGesture)
{
    struct GestureCounter : juce::AudioProcessorListener
    {
        int begins = 0, ends = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    } counter;

    // The stored state equals the current one, so the undo changes no value, yet each of the six
    // must still get its own begin and end.
    proc.pushUndoState();
    proc.addListener (&counter);
    proc.undo();
    // The counter is local and dies before the fixture's processor, so it must be unregistered
    // here.
    proc.removeListener (&counter);
    EXPECT_EQ (counter.begins, 6);
    EXPECT_EQ (counter.ends, 6);
}

TEST_F (UndoFixture, DefaultProgramResetsTheSixAsOneStepKeepingKickAndTrackKey)
{
    const auto kick = temp["Kick.wav"];
    ASSERT_TRUE (testutil::writeWav (kick, testutil::makeKick (44100.0, 0.3, 150, 55), 44100.0));
    ASSERT_TRUE (proc.loadSample (kick));
    proc.trackKey = 5;

    const std::pair<const char*, float> set[] = { { ids::transientAmount, 0.4f }, { ids::punchAmount, 0.3f },
                                                  { ids::lengthAmount, 0.2f }, { ids::toneAmount, -0.5f },
                                                  { ids::outputGainDb, -6.0f }, { ids::tuneSemitones, -5.0f } };
    for (auto [id, v] : set)
        setParam (id, v);
    const auto before = proc.captureSnapshot();

    ASSERT_EQ (proc.getNumPrograms(), 1);
    EXPECT_EQ (proc.getProgramName (0), "Default");
    proc.setCurrentProgram (0);

    for (auto* p : proc.getParameters())
        EXPECT_EQ (p->getValue(), p->getDefaultValue()) << p->getName (20);
    EXPECT_EQ (proc.samplePath, kick.getFullPathName());
    EXPECT_EQ (proc.trackKey.load(), 5);
    // Six values changed but one step was stored. Loading the kick and setting parameters directly
    // stored none.
    EXPECT_EQ (proc.undoStack.size(), 1u);

    proc.setCurrentProgram (0);
    proc.setCurrentProgram (3);
    EXPECT_EQ (proc.undoStack.size(), 1u) << "again at the defaults, or a program that doesn't exist: no step";

    // Had either of the two calls above stored a step, this undo would land on the defaults
    // instead of the values in before.
    proc.undo();
    const auto after = proc.captureSnapshot();
    for (auto [got, want] : { std::pair { after.transient, before.transient }, { after.punch, before.punch },
                              { after.length, before.length }, { after.tone, before.tone },
                              { after.outputDb, before.outputDb }, { after.tune, before.tune } })
        EXPECT_FLOAT_EQ (got, want);
}
