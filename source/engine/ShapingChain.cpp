/*
 * Runs the shaping stages over one buffer in place, then applies the output gain and bounds the
 * result. The three shaping amounts are scaled by mix, while gain and clipping apply whatever the
 * mix. Clipping comes last so that it also catches peaks raised by the gain.
 */
#include "ShapingChain.h"

#include "FloatCompare.h"

namespace ozm
{
void applyOutputGain (juce::AudioBuffer<float>& buffer, float g0, float g1) noexcept
{
    const int n = buffer.getNumSamples();

    if (n <= 0 || buffer.hasBeenCleared())
        return;

    if (approximatelyEqual (g0, g1))
    {
        if (approximatelyEqual (g1, 1.0f))
            return;

        if (approximatelyEqual (g1, 0.0f))
        {
            buffer.clear();
            return;
        }

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), g1, n);
        return;
    }

    // Dividing by n leaves the last sample one step short of g1, so a next block starting at g1
    // carries on evenly: 0 to 1 over 4 samples gives 0, 0.25, 0.5, 0.75.
    const float increment = (g1 - g0) / (float) n;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* d = buffer.getWritePointer (c);
        float g = g0;

        for (int i = 0; i < n; ++i)
        {
            d[i] *= g;
            g += increment;
        }
    }
}

float softClipSample (float x) noexcept
{
    constexpr float threshold = 0.9f;
    constexpr float k = 1.0f - threshold;
    const float mag = std::abs (x);

    // NaN fails this comparison and falls through to the check below.
    if (mag <= threshold)
        return x;

    if (std::isnan (x))
        return 0.0f; // corrupt input must never reach the host

    // The curve meets the straight part at 0.9 with slope 1, so there is no kink; 1.0 becomes
    // about 0.976 and infinity becomes 1.0.
    const float y = threshold + k * std::tanh ((mag - threshold) / k);
    return std::copysign (y, x);
}

void softClip (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();

    if (n <= 0)
        return;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* d = buffer.getWritePointer (c);

        // A branch-free scan first: most blocks have nothing above the knee (NaN counts as above).
        int above = 0;
        for (int i = 0; i < n; ++i)
            above |= ! (std::abs (d[i]) <= 0.9f);

        if (above != 0)
            for (int i = 0; i < n; ++i)
                d[i] = softClipSample (d[i]);
    }
}

void processShapingChain (juce::AudioBuffer<float>& buffer, TransientShaper& transient,
                          PunchProcessor& punch, ToneTilt& tone, const ShapingControls& controls,
                          float gainStart, float gainEnd, float mix) noexcept
{
    mix = std::clamp (mix, 0.0f, 1.0f);

    // At mix 0 the shaper still runs, which keeps its envelopes following the input.
    transient.amount = std::clamp (controls.transient * mix, 0.0f, 1.0f);
    transient.process (buffer);

    punch.process (buffer, std::clamp (controls.punch * mix, 0.0f, 1.0f));
    tone.process (buffer, std::clamp (controls.tone * mix, -1.0f, 1.0f));

    applyOutputGain (buffer, gainStart, gainEnd);
    softClip (buffer);
}
} // namespace ozm
