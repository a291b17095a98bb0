/*
 * Checks a float comparison, some gain and curve functions and three audio stages against
 * tabulated numbers, closed formulas or a second filter run beside them. The stages are prepared
 * first, then given synthetic sines, steps or constants. They keep envelopes, filter memory or a
 * bypass flag between calls, so several tests depend on the order of their process calls. The last
 * two tests send buffers through all three stages with processShapingChain, first with non-finite
 * samples and then with neutral settings.
 */
#include "engine/FloatCompare.h"
#include "engine/KickVoice.h"
#include "engine/ShapingChain.h"

#include <gtest/gtest.h>

using namespace ozm;

TEST (FloatCompare, MatchesRelativeAndAbsoluteTolerance)
{
    const float eps = std::numeric_limits<float>::epsilon();
    const float tiny = std::numeric_limits<float>::min();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case { float a, b; bool equal; };
    // The relative tolerance is one epsilon scaled by magnitude, so 1 and 1 + eps match while 1 +
    // 2 eps does not. That shrinks to nothing at zero, where an absolute tolerance near the
    // smallest normal float takes over: tiny passes, 2.5 times tiny fails.
    const Case cases[] = {
        { 1.0f, 1.0f, true },
        { 1.0f, 1.0f + eps, true },
        { 1.0f, 1.0f + 2 * eps, false },
        { -1.0f, -1.0f - eps, true },           // negatives use the magnitude
        { -3.0f, -3.0f * (1.0f + 0.5f * eps), true },
        { -1.0f, -1.0f - 4 * eps, false },
        { -2.0f, 2.0f, false },
        { 0.0f, tiny, true },
        { 0.0f, -tiny, true },
        { 0.0f, 2.5f * tiny, false },
        { nan, nan, false },
        { nan, 0.0f, false },
        { inf, inf, true },
        { -inf, inf, false },
        { inf, std::numeric_limits<float>::max(), false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (approximatelyEqual (c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ (approximatelyEqual (c.b, c.a), c.equal) << "symmetry " << c.a << " vs " << c.b;
    }

    EXPECT_TRUE (approximatelyEqual (-1.0, -1.0 - std::numeric_limits<double>::epsilon()));
    // Both numbers would round to -1 as floats, so this fails if the double arguments are narrowed
    // on the way.
    EXPECT_FALSE (approximatelyEqual (-1.0, -1.0 - 1.0e-12));
}

TEST (LengthCurve, MatchesTheTabulatedValues)
{
    // Up to 0.92 equal steps multiply the result by the same factor, about 2.8 for each 0.25. From
    // there the values follow 0.48 / (1 - L), for example 0.48 / 0.04 = 12 at 0.96. That would
    // divide by zero at 1, where 60000 is expected instead, and a negative input gives the value
    // for 0.
    const std::pair<double, double> table[] = {
        { 0.0, 0.136 }, { 0.25, 0.3806 }, { 0.5, 1.065 }, { 0.75, 2.9803 }, { 0.92, 6.0 },
        { 0.96, 12.0 }, { 0.99, 48.0 }, { 0.999, 480.0 }, { 1.0, 60000.0 }, { -0.5, 0.136 },
    };

    for (auto [L, expected] : table)
        EXPECT_NEAR (lengthScaleFor (L), expected, 0.00005 * std::max (1.0, expected)) << "L = " << L;
}

TEST (SoftClip, BendsAboveTheKneeTowardsOne)
{
    // Beyond the knee at 0.9 the figures fit 0.9 + 0.1 * tanh ((x - 0.9) / 0.1): 0.95 gives 0.9 +
    // 0.1 * tanh (0.5), or 0.9462. Infinity must land on 1 and NaN on 0.
    const std::pair<float, float> table[] = {
        { 0.0f, 0.0f }, { 0.5f, 0.5f }, { 0.9f, 0.9f }, { -0.9f, -0.9f }, { 0.95f, 0.9462f },
        { -0.95f, -0.9462f }, { 2.0f, 1.0f }, { -2.0f, -1.0f }, { 1.0e9f, 1.0f },
        { std::numeric_limits<float>::infinity(), 1.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };

    for (auto [x, y] : table)
        EXPECT_NEAR (softClipSample (x), y, 1.0e-4f) << "x = " << x;

    // Equality is exact here because the table's tolerance would hide a small change, and the
    // neutral chain test needs samples below the knee to pass bit for bit.
    EXPECT_EQ (softClipSample (0.9f), 0.9f);
    EXPECT_EQ (softClipSample (0.8999f), 0.8999f);
    EXPECT_LE (softClipSample (2.0f), 1.0f);
}

TEST (OutputGain, RampsLinearlyAndClearsAtZero)
{
    juce::AudioBuffer<float> b (2, 4);
    auto fillOnes = [&] { for (int c = 0; c < 2; ++c) juce::FloatVectorOperations::fill (b.getWritePointer (c), 1.0f, 4); };

    fillOnes();
    applyOutputGain (b, 1.0f, 0.5f);
    // The gain moves by (0.5 - 1) / 4 = -0.125 a sample. The end value belongs to the position
    // just after the block, so the last sample gets 0.625 and not 0.5.
    const float ramp[] = { 1.0f, 0.875f, 0.75f, 0.625f };
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ (b.getSample (c, i), ramp[i]);

    fillOnes();
    applyOutputGain (b, 0.0f, 0.0f);
    EXPECT_TRUE (b.hasBeenCleared());
    EXPECT_EQ (b.getMagnitude (0, 4), 0.0f);

    fillOnes();
    applyOutputGain (b, 0.25f, 0.25f);
    EXPECT_FLOAT_EQ (b.getSample (1, 3), 0.25f);

    EXPECT_FLOAT_EQ (outputGainFor (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (outputGainFor (-6.0f), 0.5011872f);
    // The bottom of the range is true silence, not a gain of 0.001: the cut to zero lies between
    // -59.8 and -59.9 dB.
    EXPECT_EQ (outputGainFor (-59.9f), 0.0f);
    EXPECT_EQ (outputGainFor (-60.0f), 0.0f);
    EXPECT_GT (outputGainFor (-59.8f), 0.0f);
}

namespace
{
// Returns the tilt's gain at one frequency, as the output peak over the sine's known 0.25 peak.
// The whole second goes through in a single process call, far longer than the 512 passed to
// prepare. The peak is read from the second half alone, which keeps the starting transient out.
float sineGainDb (ToneTilt& tilt, float tone, double hz, double rate)
{
    tilt.prepare (rate, 512);
    const int n = (int) rate; // one second: long enough to settle
    juce::AudioBuffer<float> b (1, n);
    for (int i = 0; i < n; ++i)
        b.setSample (0, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));

    tilt.process (b, tone);
    return juce::Decibels::gainToDecibels (b.getMagnitude (0, n / 2, n / 2) / 0.25f);
}
} // namespace

TEST (ToneTilt, TiltsSixDecibelsEachWay)
{
    ToneTilt tilt;
    EXPECT_NEAR (sineGainDb (tilt, 1.0f, 50.0, 44100.0), -6.0f, 0.3f);
    EXPECT_NEAR (sineGainDb (tilt, 1.0f, 15000.0, 44100.0), 6.0f, 0.3f);
    EXPECT_NEAR (sineGainDb (tilt, -1.0f, 50.0, 44100.0), 6.0f, 0.3f);
    EXPECT_NEAR (sineGainDb (tilt, -1.0f, 15000.0, 44100.0), -6.0f, 0.3f);
    EXPECT_NEAR (sineGainDb (tilt, 0.5f, 700.0, 48000.0), 0.0f, 0.3f);
}

TEST (ToneTilt, ZeroToneIsBitExactAndClearsStateOnce)
{
    ToneTilt tilt;
    tilt.prepare (44100.0, 64);
    juce::AudioBuffer<float> b (2, 64);
    for (int i = 0; i < 64; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, std::sin (0.1f * i) * 0.7f);
    const juce::AudioBuffer<float> original (b);

    // This pass fills the filter memory. Without it the zero-tone call would have no state to
    // clear, and the comparison with a fresh tilt below would prove nothing.
    tilt.process (b, 0.5f);
    EXPECT_FALSE (tilt.bypassed);

    b.makeCopyOf (original);
    tilt.process (b, 0.0f);
    EXPECT_TRUE (tilt.bypassed);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (b.getSample (1, i), original.getSample (1, i));

    // Leaving bypass starts from silence: identical to a freshly prepared tilt.
    ToneTilt fresh;
    fresh.prepare (44100.0, 64);
    juce::AudioBuffer<float> a (original), c (original);
    tilt.process (a, 0.3f);
    fresh.process (c, 0.3f);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (a.getSample (0, i), c.getSample (0, i));
}

TEST (TransientShaper, FirstFrameOfAnOnsetIsLiftedAbout2point84)
{
    TransientShaper shaper;
    shaper.prepare (44100.0);
    shaper.amount = 1.0f;

    juce::AudioBuffer<float> b (2, 10000);
    b.clear();
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c, 1000), 1.0f, 9000);

    shaper.process (b);

    // From silence, one frame at 1.0 brings a one-pole average of the square to 1 - coeff, whose
    // root is the envelope. The gain is 1 + 1.3 * (fast / (slow + 0.001) - 1), so 2.84 means the
    // fast envelope starts about 2.4 times as high as the slow one.
    const double expected = 1.0 + 1.3 * (std::sqrt (1.0 - shaper.fastCoeff) / (std::sqrt (1.0 - shaper.slowCoeff) + 0.001) - 1.0);
    EXPECT_NEAR (expected, 2.84, 0.01);
    EXPECT_NEAR (b.getSample (0, 1000), expected, 1.0e-4);
    EXPECT_EQ (b.getSample (0, 1000), b.getSample (1, 1000));
    EXPECT_EQ (b.getSample (0, 999), 0.0f);
    EXPECT_NEAR (b.getSample (0, 9999), 1.0f, 0.005f) << "the boost falls back once the slow envelope catches up";
    for (int i = 1001; i < 10000; ++i)
        ASSERT_GE (b.getSample (0, i), 1.0f) << "the stage only ever boosts";
}

TEST (TransientShaper, SteadyDcIsNotBoostedAndNonFiniteInputRecovers)
{
    TransientShaper shaper;
    shaper.prepare (48000.0);
    shaper.amount = 1.0f;

    juce::AudioBuffer<float> b (1, 48000);
    juce::FloatVectorOperations::fill (b.getWritePointer (0), 0.5f, 48000);
    shaper.process (b);
    EXPECT_NEAR (b.getSample (0, 47999), 0.5f, 1.0e-3f);

    // The infinity comes early to leave nearly a second for recovery. A recursive envelope that
    // took it in would stay non-finite, since every later value builds on the last.
    b.setSample (0, 10, std::numeric_limits<float>::infinity());
    shaper.process (b);
    EXPECT_TRUE (std::isfinite (shaper.fastEnvelope));
    EXPECT_TRUE (std::isfinite (shaper.slowEnvelope));
}

TEST (PunchProcessor, BlendsDryWithSaturatedShelf)
{
    const double rate = 44100.0;
    PunchProcessor punch;
    punch.prepare (rate);

    juce::AudioBuffer<float> b (2, 2048);
    for (int i = 0; i < 2048; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, 0.6f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * i / rate));
    const juce::AudioBuffer<float> dry (b);

    punch.process (b, 0.5f);
    EXPECT_FLOAT_EQ (punch.lastGainDb, 3.0f);

    juce::dsp::IIR::Filter<float> reference;
    rt::prepareShelf (reference, rate);
    rt::updateShelf (reference, rate, rt::kPunchShelfK, 3.0f, rt::ShelfKind::low);
    const float T = std::tanh (3.5f);

    for (int i = 0; i < 2048; ++i)
    {
        const float x = dry.getSample (0, i);
        // The filter carries state, so it must see the samples once each and in order, starting
        // from 0 as punch did.
        const float y = reference.processSample (x);
        ASSERT_NEAR (b.getSample (0, i), x + 0.5f * (std::tanh (3.5f * y) / T - x), 1.0e-6f) << i;
    }

    // Zero PUNCH: untouched, and the shelves are cleared once.
    juce::AudioBuffer<float> again (dry);
    punch.process (again, 0.0f);
    EXPECT_TRUE (punch.bypassed);
    EXPECT_EQ (again.getSample (1, 100), dry.getSample (1, 100));
}

TEST (PunchProcessor, FourChannelBufferOnlyFirstTwoShaped)
{
    PunchProcessor punch;
    punch.prepare (44100.0);
    juce::AudioBuffer<float> b (4, 256);
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), 0.3f, 256);

    punch.process (b, 1.0f);
    // Even without any shelf lift 0.3 would become tanh (1.05) / tanh (3.5), about 0.78, so a
    // changed sample shows that channel 1 was shaped.
    EXPECT_NE (b.getSample (1, 200), 0.3f);
    EXPECT_EQ (b.getSample (2, 200), 0.3f);
    EXPECT_EQ (b.getSample (3, 200), 0.3f);
}

TEST (ShapingChain, NonFiniteInputNeverLeavesTheChain)
{
    TransientShaper transient;
    PunchProcessor punch;
    ToneTilt tone;
    transient.prepare (44100.0);
    punch.prepare (44100.0);
    tone.prepare (44100.0, 64);
    const ShapingControls controls { 0.7f, 0.6f, 0.4f };

    const float poison[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };

    for (float bad : poison)
    {
        for (int block = 0; block < 20; ++block)
        {
            juce::AudioBuffer<float> b (2, 64);
            for (int i = 0; i < 64; ++i)
                for (int c = 0; c < 2; ++c)
                    b.setSample (c, i, 0.5f * std::sin (0.2f * (float) (i + block * 64)));
            // Three normal blocks come first so the stages hold real state, and sixteen follow to
            // show any lasting damage. The sample goes to channel 1, as 3 % 2 is 1.
            if (block == 3)
                b.setSample (block % 2, 17, bad);

            processShapingChain (b, transient, punch, tone, controls, 1.5f, 1.5f, 1.0f);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                {
                    ASSERT_TRUE (std::isfinite (b.getSample (c, i))) << "block " << block;
                    ASSERT_LE (std::abs (b.getSample (c, i)), 1.0f);
                }
        }
        // and the filters recover to real output afterwards
        juce::AudioBuffer<float> b (2, 64);
        juce::FloatVectorOperations::fill (b.getWritePointer (0), 0.5f, 64);
        juce::FloatVectorOperations::fill (b.getWritePointer (1), 0.5f, 64);
        processShapingChain (b, transient, punch, tone, controls, 1.0f, 1.0f, 1.0f);
        // softClipSample turns NaN into 0, so a filter stuck on NaN could still give finite,
        // silent output and pass the checks above. Asking for a real level rules that out.
        EXPECT_GT (b.getMagnitude (0, 64), 0.1f);
    }
}

TEST (ShapingChain, NeutralSettingsAreBitExactBelowTheKnee)
{
    TransientShaper transient;
    PunchProcessor punch;
    ToneTilt tone;
    transient.prepare (48000.0);
    punch.prepare (48000.0);
    tone.prepare (48000.0, 256);

    juce::AudioBuffer<float> b (2, 256);
    // A peak of 0.89 stays under the clip's knee at 0.9, so nothing may alter the samples. The
    // offset of c radians makes the two channels differ.
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, 0.89f * std::sin (0.05f * (float) i + (float) c));
    const juce::AudioBuffer<float> original (b);

    processShapingChain (b, transient, punch, tone, {}, 1.0f, 1.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (b.getSample (c, i), original.getSample (c, i));

    // Full processing with mix 0 (compare) is the same as neutral.
    b.makeCopyOf (original);
    processShapingChain (b, transient, punch, tone, { 1.0f, 1.0f, 1.0f }, 1.0f, 1.0f, 0.0f);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (b.getSample (0, i), original.getSample (0, i));
}
