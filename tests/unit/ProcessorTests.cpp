/*
 * Runs the real processor without a host: a test writes a kick with known samples, loads it,
 * prepares the processor and then feeds it blocks with MIDI events. Results are read from the
 * output buffer, the meter values or the probe's view of the voice. Constant-valued kicks make
 * each output sample a direct reading of the gain at that moment. One processor lives through a
 * whole test, so the playing voice, ramps and meter carry over from block to block and the order
 * of calls matters.
 */
#include "TestUtils.h"
#include "ProcessorProbe.h"
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

namespace ids = ozm::ParamIDs;

namespace
{
struct ProcessorFixture : ::testing::Test
{
    testutil::TempDir temp;
    DovAudioProcessor proc;

    // The default of 24 bits rounds the samples. Tests that compare levels closely or exactly ask
    // for 32.
    juce::File writeKick (const juce::String& name, const juce::AudioBuffer<float>& b, double rate, int bits = 24)
    {
        auto f = temp[name];
        EXPECT_TRUE (testutil::writeWav (f, b, rate, bits));
        return f;
    }

    // Takes the value in the parameter's own unit. The host call expects 0 to 1, so the range's
    // skew and interval are applied first: -12 for the output gain becomes about 0.5.
    void setParam (const char* id, float rawValue)
    {
        auto* p = proc.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (rawValue));
    }

    /** Loads a constant-valued kick so the output level shows the chain's gain directly. */
    void loadConstant (float value, int frames = 44100, int channels = 1)
    {
        ASSERT_TRUE (proc.loadSample (writeKick ("const.wav", testutil::makeConstant (channels, frames, value), 44100.0, 32)));
    }

    // The buffer isn't cleared before the call, so any silence a test reads back has to be written
    // by processBlock. Event positions are passed on as given, even those outside the block.
    juce::AudioBuffer<float> run (int n, std::initializer_list<std::pair<int, juce::MidiMessage>> events = {},
                                  int channels = 2)
    {
        juce::AudioBuffer<float> b (channels, n);
        juce::MidiBuffer midi;
        for (auto& [pos, msg] : events)
            midi.addEvent (msg, pos);
        proc.processBlock (b, midi);
        return b;
    }

    static juce::MidiMessage noteOn (int note = 60, int velocity = 127, int channel = 1)
    {
        return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
    }
};
} // namespace

TEST_F (ProcessorFixture, ParametersMatchTheHostTable)
{
    struct Row { const char* id; const char* name; float lo, hi, interval, skew, def; };
    // The rows are in the order the host sees, since they are matched by index below. Moving,
    // adding or renaming a parameter fails here before it can upset saved automation.
    const Row rows[] = {
        { ids::transientAmount, "Transient", 0, 1, 0, 1, 0 },
        { ids::punchAmount, "Punch", 0, 1, 0, 1, 0 },
        { ids::lengthAmount, "Length", 0, 1, 0, 1, 1 },
        { ids::toneAmount, "Tone", -1, 1, 0, 1, 0 },
        { ids::tuneSemitones, "Tune", -12, 12, 0.01f, 1, 0 },
        { ids::outputGainDb, "Output", -60, 12, 0.1f, 1.7095115f, 0 },
    };

    const auto& params = proc.getParameters();
    ASSERT_EQ (params.size(), 6);

    for (int i = 0; i < 6; ++i)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        ASSERT_NE (p, nullptr);
        const auto& r = rows[i];
        EXPECT_EQ (p->getParameterID(), r.id);
        EXPECT_EQ (p->getName (100), r.name);
        EXPECT_EQ (p->range.start, r.lo);
        EXPECT_EQ (p->range.end, r.hi);
        EXPECT_EQ (p->range.interval, r.interval);
        EXPECT_FLOAT_EQ (p->range.skew, r.skew);
        EXPECT_FALSE (p->range.symmetricSkew);
        EXPECT_EQ (p->get(), r.def);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_EQ (p->getVersionHint(), 0);
    }

    // -12 dB lies 48/72, or two thirds, of the way from -60 to 12, and (2/3) to the power 1.7095
    // is 0.5. A new range therefore needs a new skew to keep this midpoint.
    auto* out = proc.apvts.getParameter (ids::outputGainDb);
    EXPECT_NEAR (out->convertFrom0to1 (0.5f), -12.0f, 0.05f) << "-12 dB sits at the middle of the knob";
}

TEST_F (ProcessorFixture, HostFacingQueries)
{
    EXPECT_EQ (proc.getName(), "DOV");
    EXPECT_TRUE (proc.acceptsMidi());
    EXPECT_FALSE (proc.producesMidi());
    EXPECT_FALSE (proc.isMidiEffect());
    EXPECT_EQ (proc.getTailLengthSeconds(), 2.0);
    EXPECT_EQ (proc.getNumPrograms(), 1);
    EXPECT_EQ (proc.getProgramName (0), "Default");
    EXPECT_EQ (proc.getTotalNumInputChannels(), 0);
    EXPECT_EQ (proc.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (proc.getBus (false, 0)->getName(), "Output");

    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (proc.isBusesLayoutSupported (layout));
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (proc.isBusesLayoutSupported (layout));

    const auto uuid = proc.instanceId;
    ASSERT_EQ (uuid.length(), 36);
    const auto groups = juce::StringArray::fromTokens (uuid, "-", {});
    ASSERT_EQ (groups.size(), 5);
    const int lengths[] = { 8, 4, 4, 4, 12 };
    for (int g = 0; g < 5; ++g)
        EXPECT_EQ (groups[g].length(), lengths[g]);
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1) and holds the version. Index
    // 19 opens the fourth group and holds the variant, one of 8, 9, a or b.
    EXPECT_EQ (uuid[14], '4') << "version 4";
    EXPECT_TRUE (juce::String ("89ab").containsChar (uuid[19]));
    EXPECT_TRUE (uuid.removeCharacters ("-").containsOnly ("0123456789abcdef"));
    EXPECT_NE (uuid, DovAudioProcessor().instanceId);
}

TEST_F (ProcessorFixture, NoteOnPlaysAtVelocityAndOtherMessagesDoNothing)
{
    loadConstant (0.5f);
    proc.prepareToPlay (44100.0, 256);

    // MIDI treats a note-on with velocity 0 as a note-off. The trigger time still being 0 shows
    // that neither message started a voice.
    auto silent = run (256, { { 10, juce::MidiMessage::noteOff (1, 60) }, { 20, noteOn (60, 0) } });
    EXPECT_EQ (silent.getMagnitude (0, 256), 0.0f) << "note-off and velocity 0 do nothing";
    EXPECT_EQ (proc.lastTriggerMs.load(), 0u);

    // Note 5 on channel 16 plays at the kick's own level, starting exactly at sample 100 and not
    // at the start of the block.
    auto b = run (256, { { 100, noteOn (5, 127, 16) } });
    EXPECT_EQ (b.getSample (0, 99), 0.0f);
    EXPECT_FLOAT_EQ (b.getSample (0, 100), 0.5f);
    EXPECT_FLOAT_EQ (b.getSample (1, 255), 0.5f);
    EXPECT_NE (proc.lastTriggerMs.load(), 0u);

    auto later = run (256, { { 3, juce::MidiMessage::noteOff (16, 5) } });
    EXPECT_FLOAT_EQ (later.getSample (0, 200), 0.5f) << "note-off does not stop the kick";

    // The message comes on channel 1 and the kick was started on channel 16, so the cut doesn't
    // depend on the channel. The one-second kick would otherwise still be sounding.
    auto cut = run (256, { { 64, juce::MidiMessage::controllerEvent (1, 120, 0) } });
    EXPECT_FLOAT_EQ (cut.getSample (0, 63), 0.5f);
    EXPECT_EQ (cut.getMagnitude (0, 64, 192), 0.0f) << "all sound off cuts mid-block";

    run (256, { { 0, noteOn() } });
    auto cut2 = run (256, { { 0, juce::MidiMessage::allNotesOff (3) } });
    EXPECT_EQ (cut2.getMagnitude (0, 256), 0.0f);

    // Preparing again gives the soft hit a fresh start. Velocity scales the level linearly: 0.5 *
    // 64 / 127 is about 0.252.
    proc.prepareToPlay (44100.0, 256);
    auto soft = run (64, { { 0, noteOn (60, 64) } });
    EXPECT_NEAR (soft.getSample (0, 30), 0.5f * 64.0f / 127.0f, 1.0e-6f);
}

TEST_F (ProcessorFixture, EventsOutsideTheBlockAndEmptyBlocks)
{
    loadConstant (0.5f);
    proc.prepareToPlay (44100.0, 256);

    // Samples run from 0 to 63, so position 64 is one past the end. The trigger isn't lost: the
    // next block sounds from its first sample.
    auto b = run (64, { { 64, noteOn() } });
    EXPECT_EQ (b.getMagnitude (0, 64), 0.0f) << "an event at the block end triggers after rendering";
    EXPECT_FLOAT_EQ (run (64).getSample (0, 0), 0.5f);

    // Stops the kick that is still playing, so the level in the next block can only come from the
    // new trigger.
    run (64, { { 0, juce::MidiMessage::controllerEvent (1, 123, 0) } });
    auto early = run (64, { { -5, noteOn() } });
    EXPECT_FLOAT_EQ (early.getSample (0, 0), 0.5f) << "events before 0 trigger at sample 0";

    run (64, { { 0, juce::MidiMessage::controllerEvent (1, 123, 0) } });
    // A marker value the meter wouldn't reach by itself here; any update during the empty block
    // would overwrite it.
    proc.meterLevelLeft.store (0.25f);
    auto empty = run (0, { { 0, noteOn() } });
    EXPECT_EQ (proc.meterLevelLeft.load(), 0.25f) << "an empty block leaves the meter alone";
    EXPECT_FLOAT_EQ (run (64).getSample (0, 0), 0.5f) << "a note-on in an empty block sounds from the next";
}

TEST_F (ProcessorFixture, TwoNoteOnsInOneBlockRetriggerWithDeclick)
{
    loadConstant (0.5f);
    proc.prepareToPlay (44100.0, 512);
    // With a constant kick a bare restart would leave no mark in the output. The level between 0
    // and 0.5 at sample 150 is the crossing from the old hit to the new one, which is over by the
    // end of the block.
    auto b = run (512, { { 0, noteOn() }, { 100, noteOn() } });

    EXPECT_FLOAT_EQ (b.getSample (0, 99), 0.5f);
    EXPECT_LT (b.getSample (0, 150), 0.5f);
    EXPECT_GT (b.getSample (0, 150), 0.0f);
    EXPECT_FLOAT_EQ (b.getSample (0, 511), 0.5f);
}

TEST_F (ProcessorFixture, OutputLevelAndSilenceAtTheBottom)
{
    loadConstant (0.5f);
    proc.prepareToPlay (44100.0, 256);

    // -6 dB is a factor of 0.5011872, so 0.5 comes out at about 0.2506. At -59.9 dB plain
    // conversion would still give about 0.0005, far above the tolerance, so the row shows that
    // silence begins just above the bottom. The last row checks the way back from silence.
    const std::pair<float, float> table[] = { { -6.0f, 0.5f * 0.5011872f }, { -59.9f, 0.0f }, { -60.0f, 0.0f },
                                              { 0.0f, 0.5f } };
    for (auto [dB, expected] : table)
    {
        setParam (ids::outputGainDb, dB);
        run (256, { { 0, noteOn() } });           // the gain ramps over this block
        auto b = run (256);
        EXPECT_NEAR (b.getSample (0, 128), expected, 1.0e-6f) << dB << " dB";
        if (expected == 0.0f)
        {
            EXPECT_EQ (b.getMagnitude (0, 0, 256) + b.getMagnitude (1, 0, 256), 0.0f) << "digital silence";
        }
    }
}

TEST_F (ProcessorFixture, SteadyZeroDbChainIsBitExactBelowTheKnee)
{
    // The file has the processor's sample rate and 32-bit samples, so neither resampling nor
    // rounding may change a value before the exact comparison.
    auto kick = testutil::makeKick (44100.0, 0.3, 140.0, 50.0, 2, 0.89f);
    ASSERT_TRUE (proc.loadSample (writeKick ("kick.wav", kick, 44100.0, 32)));
    proc.prepareToPlay (44100.0, 128);

    juce::AudioBuffer<float> out (2, 128);
    juce::MidiBuffer midi;
    midi.addEvent (noteOn(), 0);

    // The note-on belongs to the first block only; clearing the MIDI buffer afterwards keeps the
    // kick from restarting every 128 frames. A last stretch shorter than a block isn't compared.
    for (int s = 0; s + 128 <= kick.getNumSamples(); s += 128)
    {
        proc.processBlock (out, midi);
        midi.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
                ASSERT_EQ (out.getSample (c, i), kick.getSample (c, s + i)) << "frame " << s + i;
    }
}

TEST_F (ProcessorFixture, CompareRampsOverEightyMillisecondsAndBypassesShaping)
{
    loadConstant (0.3f, 44100 * 2, 2);
    setParam (ids::lengthAmount, 0.0f);
    setParam (ids::toneAmount, 1.0f);
    proc.prepareToPlay (48000.0, 480);

    run (480, { { 0, noteOn() } });
    proc.compareActive.store (true);
    int blocks = 0;
    // The mix falls from 1, fully shaped, to 0, fully in compare, by an eighth per block of 480
    // frames at 48 kHz. The limit of 100 ends the loop if it never gets there.
    while (DovProcessorProbe::processMix (proc) > 0.0f && blocks < 100)
    {
        run (480);
        ++blocks;
    }
    EXPECT_EQ (blocks, 8) << "10 ms blocks: a full swing takes 80 ms";

    // Fully in compare: LENGTH is the whole sample and TONE is off, so the DC passes untouched.
    proc.prepareToPlay (48000.0, 480);
    run (480, { { 0, noteOn() } });
    auto b = run (480);
    EXPECT_NEAR (b.getSample (0, 200), 0.3f, 1.0e-6f);
    EXPECT_EQ (DovProcessorProbe::voice (proc).lengthAmount, 1.0f);

    // TUNE still applies.
    setParam (ids::tuneSemitones, 12.0f);
    run (64);
    // Twelve semitones give 2 to the power 12/12. The 44.1 kHz file playing at 48 kHz is not part
    // of this ratio, or it would read about 1.84.
    EXPECT_DOUBLE_EQ (DovProcessorProbe::voice (proc).pitchRatio, 2.0);
}

TEST_F (ProcessorFixture, GainAndCompareChangesAreSmoothSampleToSample)
{
    // The largest jump between neighbouring samples of the left channel. With a constant kick any
    // jump comes from a gain change, not from the sound.
    auto maxStep = [] (const juce::AudioBuffer<float>& b)
    {
        float m = 0.0f;
        for (int i = 1; i < b.getNumSamples(); ++i)
            m = std::max (m, std::abs (b.getSample (0, i) - b.getSample (0, i - 1)));
        return m;
    };

    loadConstant (0.3f, 44100 * 2, 2);
    setParam (ids::outputGainDb, -20.0f);
    proc.prepareToPlay (44100.0, 1024);
    run (1024, { { 0, noteOn() } });

    // The level goes from 0.03 to 0.3. Spread over 1024 samples that is about 0.00026 a step,
    // while a sudden change would show as 0.27.
    setParam (ids::outputGainDb, 0.0f);
    auto b = run (1024);
    EXPECT_LT (maxStep (b), 0.001f) << "the output gain ramps across the block";
    EXPECT_NEAR (b.getSample (0, 1023), 0.3f, 0.001f);

    // TONE +1 halves the DC; compare fades it back in 8-sample slices, not in block-sized steps.
    setParam (ids::toneAmount, 1.0f);
    for (int i = 0; i < 8; ++i)
        run (1024);
    EXPECT_NEAR (run (1024).getSample (0, 512), 0.15f, 0.01f);

    // Six blocks last about 139 ms and so cover the whole 80 ms fade. Over its 441 slices the
    // level rises 0.15, about 0.00034 each; changing once per block would give steps of about
    // 0.04.
    proc.compareActive.store (true);
    float worst = 0.0f;
    for (int i = 0; i < 6; ++i)
        worst = std::max (worst, maxStep (run (1024)));
    EXPECT_LT (worst, 0.002f);
    EXPECT_NEAR (run (1024).getSample (0, 512), 0.3f, 0.001f);
}

TEST_F (ProcessorFixture, MeterFollowsPeaksDecaysAndMirrorsMono)
{
    loadConstant (0.5f, 4410);
    proc.prepareToPlay (44100.0, 441);

    run (441, { { 0, noteOn() } });
    EXPECT_FLOAT_EQ (proc.meterLevelLeft.load(), 0.5f);
    EXPECT_FLOAT_EQ (proc.meterLevelRight.load(), 0.5f);

    // The kick fills ten blocks and one has been played, so these twenty are nine of kick and
    // eleven of silence. The expected level is about 0.11.
    for (int i = 0; i < 20; ++i)
        run (441);
    // 100 ms of kick then 110 ms of silence: halved about every 50.9 ms.
    EXPECT_NEAR (proc.meterLevelLeft.load(), 0.5f * std::exp2 (-0.11f / 0.0509f), 0.002f);

    proc.meterLevelLeft.store (0.0f);
    proc.meterLevelRight.store (0.0f);
    run (441, { { 0, noteOn() } }, 1);
    EXPECT_FLOAT_EQ (proc.meterLevelRight.load(), proc.meterLevelLeft.load()) << "mono buffer: right follows left";
}

TEST_F (ProcessorFixture, SilentUntilAKickIsLoaded)
{
    // A new processor may already hold a kick found beside the program, and then a note-on is
    // right to sound.
    if (proc.kickSound.buffer.getNumSamples() > 0)
        GTEST_SKIP() << "installed kicks sit next to the test binary";
    proc.prepareToPlay (44100.0, 64);
    auto b = run (64, { { 0, noteOn() } });
    EXPECT_EQ (b.getMagnitude (0, 64), 0.0f);
}
