/*
 * Checks how one voice turns a sound into output frames: length envelope, playback rate, channel
 * mapping, velocity and retriggering. A test loads a sound into the fixture, sets the voice's
 * public fields, triggers it and inspects the rendered buffer. Constant signals are used where the
 * envelope or the end position matters, because the output then shows the gain directly. The voice
 * keeps its state between render calls, which the retrigger test relies on to change velocity in
 * mid-kick.
 */
#include "TestUtils.h"
#include "engine/KickVoice.h"

#include <gtest/gtest.h>

using namespace ozm;

namespace
{
struct VoiceFixture : ::testing::Test
{
    KickSound sound;
    KickVoice voice;

    // The voice only points at the fixture's sound, so loading again replaces what it plays. Tests
    // trigger after this call, once the host rate and the sound are both in place.
    void load (juce::AudioBuffer<float> b, double soundRate, double hostRate)
    {
        sound.buffer = std::move (b);
        sound.sampleRate = soundRate;
        voice.prepare (hostRate);
        voice.sound = &sound;
    }

    /** Renders until the voice goes idle (or maxFrames) and returns the output. */
    juce::AudioBuffer<float> renderAll (int maxFrames, int outChannels = 2)
    {
        juce::AudioBuffer<float> out (outChannels, maxFrames);
        // Cleared first, so frames after the voice has gone idle read as silence and not as
        // leftover memory.
        out.clear();
        voice.renderNextBlock (out, 0, maxFrames);
        return out;
    }

    /** Last frame above -100 dB: the LENGTH smoothing only approaches zero. */
    static int lastNonZero (const juce::AudioBuffer<float>& b)
    {
        // Looks at the first channel only, from the end backwards, and gives -1 for a silent
        // buffer.
        for (int i = b.getNumSamples() - 1; i >= 0; --i)
            if (std::abs (b.getSample (0, i)) > 1.0e-5f)
                return i;
        return -1;
    }
};
} // namespace

TEST_F (VoiceFixture, FullLengthPlaysEveryFrameAtFullGain)
{
    // Equal rates make the voice step one source frame per output frame, so samples can be
    // compared exactly. The kick lasts 0.2 s, 8820 frames, and ends well inside the 10000
    // rendered.
    load (testutil::makeKick (44100.0, 0.2), 44100.0, 44100.0);
    voice.trigger (1.0f);
    auto out = renderAll (10000);

    for (int i = 0; i < sound.buffer.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), sound.buffer.getSample (0, i)) << i;
    EXPECT_EQ (out.getSample (1, 500), out.getSample (0, 500)) << "mono plays on both sides";
    EXPECT_FALSE (voice.playing) << "the voice goes idle at the end of the sample";
}

TEST_F (VoiceFixture, LengthZeroHoldsTheAttackThenFadesOverTheCurve)
{
    // 500 ms at 44.1 kHz: hold = 793.8 frames, fade ~ 0.136 x (22050 - 793.8) = 2890.8 frames.
    load (testutil::makeConstant (1, 22050, 1.0f), 44100.0, 44100.0);
    voice.lengthAmount = 0.0f;
    voice.lengthScale = lengthScaleFor (0.0);

    EXPECT_EQ (voice.lengthEnvelope (793.0), 1.0f);
    EXPECT_LT (voice.lengthEnvelope (800.0), 1.0f);
    EXPECT_GT (voice.lengthEnvelope (793.8 + 2890.0), 0.0f);
    EXPECT_EQ (voice.lengthEnvelope (793.8 + 2891.0), 0.0f);
    EXPECT_NEAR (voice.lengthEnvelope (793.8 + 1445.4), 0.0594, 0.001) << "about -24 dB half way along the smoothstep";

    voice.trigger (1.0f);
    auto out = renderAll (22050);
    EXPECT_EQ (out.getSample (0, 700), 1.0f);
    // The bounds work out to frames 3395.5 and 3949.2. The lower one leaves a tenth of the fade,
    // as the tail is already very quiet there, and the upper one allows 264.6 frames of smoothing.
    EXPECT_GT (lastNonZero (out), 793.8 + 0.9 * 2890.8);
    EXPECT_LT (lastNonZero (out), 793.8 + 2890.8 + 0.006 * 44100) << "the 2 ms smoothing trails the envelope a little";
}

TEST_F (VoiceFixture, ShortSampleFadeIsAtLeastFiveMilliseconds)
{
    // With 441 frames the hold is 110.25. The usual 0.136 share of the remaining 330.75 would be a
    // fade of only 45 frames, so the 220.5 frame minimum takes over.
    load (testutil::makeConstant (1, 441, 1.0f), 44100.0, 44100.0); // 10 ms
    voice.lengthAmount = 0.0f;
    voice.lengthScale = lengthScaleFor (0.0);

    EXPECT_EQ (voice.lengthEnvelope (110.0), 1.0f) << "hold is a quarter of the sample";
    EXPECT_LT (voice.lengthEnvelope (111.0), 1.0f);
    EXPECT_GT (voice.lengthEnvelope (110.25 + 220.0), 0.0f) << "fade spans at least 220.5 frames";
}

TEST_F (VoiceFixture, PlaybackRateFollowsTuneAndSampleRates)
{
    struct Case { double soundRate, hostRate, pitch; int expectedFrames; };
    const Case cases[] = {
        { 44100.0, 44100.0, 1.0, 4410 },
        { 44100.0, 44100.0, 2.0, 2205 },   // TUNE +12: half the time
        { 44100.0, 44100.0, 0.5, 8820 },   // TUNE -12: twice as long
        { 48000.0, 44100.0, 1.0, 4410 },   // 100 ms at 48 kHz still lasts 100 ms at 44.1 kHz
        { 22050.0, 96000.0, 1.0, 9600 },
    };

    for (const auto& c : cases)
    {
        // The sound lasts 0.1 s at its own rate, so the expected count is 0.1 x host rate / pitch:
        // 9600 frames for the 96 kHz host.
        load (testutil::makeConstant (1, (int) std::lround (0.1 * c.soundRate), 0.5f), c.soundRate, c.hostRate);
        voice.pitchRatio = c.pitch;
        voice.trigger (1.0f);
        // The ratio leaves the pitch out: it is 1.0 for the first three cases although their
        // pitches differ.
        EXPECT_DOUBLE_EQ (voice.rateRatio, c.soundRate / c.hostRate);
        // The longest case needs 9600 frames, so each kick ends within this block and the next
        // trigger starts from an idle voice, not with a retrigger fade.
        auto out = renderAll (20000);
        EXPECT_NEAR (lastNonZero (out) + 1, c.expectedFrames, 1) << c.soundRate << " -> " << c.hostRate << " x" << c.pitch;
    }
}

TEST_F (VoiceFixture, StereoAndMultichannelSoundsPlayTheirFirstTwoChannels)
{
    juce::AudioBuffer<float> four (4, 1000);
    // The channels hold 0.1, 0.2, 0.3 and 0.4, so every source channel would be recognisable in
    // the output.
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill (four.getWritePointer (c), 0.1f * (float) (c + 1), 1000);
    load (four, 44100.0, 44100.0);
    voice.trigger (0.5f);

    auto out = renderAll (1000, 3);
    EXPECT_FLOAT_EQ (out.getSample (0, 10), 0.05f) << "velocity 0.5 is half amplitude";
    EXPECT_FLOAT_EQ (out.getSample (1, 10), 0.1f);
    EXPECT_EQ (out.getSample (2, 10), 0.0f) << "further output channels receive nothing";
}

TEST_F (VoiceFixture, RetriggerFadesOutThenInOverThreeMilliseconds)
{
    load (testutil::makeConstant (1, 44100, 1.0f), 44100.0, 44100.0);
    const int fade = (int) std::round (1.0 / voice.fadeStep); // 132.3 frames -> steps of 1/132.3
    voice.trigger (1.0f);

    juce::AudioBuffer<float> out (1, 1000);
    out.clear();
    voice.renderNextBlock (out, 0, 44);     // 1 ms of the first kick
    // The first kick is still sounding, so it fades from its own gain of 1 by 1/132.3 a frame, and
    // the first faded frame is about 0.992. The new velocity applies only after the restart.
    voice.trigger (0.5f);
    voice.renderNextBlock (out, 44, 956);

    EXPECT_EQ (out.getSample (0, 43), 1.0f);
    EXPECT_LT (out.getSample (0, 44), 1.0f);
    EXPECT_GT (out.getSample (0, 44), 0.98f) << "a linear fade, not a cut";

    // The fade-out reaches zero after ~132 frames; the restart frame is written at gain 0,
    // then the new kick fades in at half velocity.
    int zeroAt = -1;
    for (int i = 44; i < 1000 && zeroAt < 0; ++i)
        if (out.getSample (0, i) == 0.0f)
            zeroAt = i;
    EXPECT_NEAR (zeroAt - 44, fade, 2);
    EXPECT_NEAR (out.getSample (0, zeroAt + fade + 5), 0.5f, 1.0e-6f);
    // Half way through the fade-in the gain is about 0.5 x 0.5 = 0.25.
    EXPECT_LT (out.getSample (0, zeroAt + fade / 2), 0.3f);

    // Velocities outside 0..1 are clamped.
    voice.stop();
    voice.trigger (3.0f);
    EXPECT_EQ (voice.velocityGain, 1.0f);
}

TEST_F (VoiceFixture, NoSoundRendersNothing)
{
    voice.prepare (44100.0);
    voice.trigger (1.0f);
    auto out = renderAll (64);
    EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);

    // Unlike the case above, a sound is set here but its buffer has no frames.
    KickSound empty;
    voice.sound = &empty;
    voice.renderNextBlock (out, 0, 64);
    EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);
}
