/*
 * Follows the squared peak across channels with a fast and a slow envelope, and raises the gain
 * while the fast one leads. One gain is applied to all channels of a frame, which keeps their
 * balance. The envelopes carry over between blocks, and prepare must set their coefficients before
 * process runs.
 */
#include "TransientShaper.h"

#include <cmath>

namespace ozm
{
void TransientShaper::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    // At 44100 Hz, 4 ms is 176.4 samples, giving a coefficient of about 0.9943.
    fastCoeff = (float) std::exp (-1.0 / (0.004 * sampleRate));
    slowCoeff = (float) std::exp (-1.0 / (0.025 * sampleRate));
}

void TransientShaper::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels <= 0 || numSamples <= 0)
        return;

    float* const* channels = buffer.getArrayOfWritePointers(); // marks the buffer as not clear
    const bool boosting = amount > 0.0001f;
    // Locals, so that writes to the channels can't force the envelopes through memory.
    float fast = fastEnvelope, slow = slowEnvelope;
    const float fc = fastCoeff, sc = slowCoeff, fk = 1.0f - fastCoeff, sk = 1.0f - slowCoeff;

    for (int i = 0; i < numSamples; ++i)
    {
        float p;
        // The argument order matters: std::max keeps its first value against NaN, so a NaN sample
        // counts as 0 here.
        if (numChannels == 2) // the usual stereo case, without the channel loop
            p = std::max (std::max (0.0f, std::abs (channels[0][i])), std::abs (channels[1][i]));
        else
        {
            p = 0.0f;
            for (int c = 0; c < numChannels; ++c)
                p = std::max (p, std::abs (channels[c][i]));
        }

        const float p2 = p * p;
        fast = fast * fc + fk * p2;
        slow = slow * sc + sk * p2;

        // The envelopes are updated before this skip, so they are current when boosting starts.
        if (! boosting)
            continue;

        if (! (std::isfinite (fast) && std::isfinite (slow)))
        {
            fast = 0.0f;
            slow = 0.0f;
        }

        const float rF = std::sqrt (fast);
        const float rS = std::sqrt (slow);
        // The small offset avoids dividing by zero in silence. With rF 0.2 and rS 0.099 the ratio
        // is 1, so full amount gives a gain of 2.3; the upper clamp caps the gain at 3.6.
        const float ratio = std::clamp (rF / (rS + 0.001f) - 1.0f, 0.0f, 2.0f);
        // Fades the boost out as the fast level drops below 0.01, so faint noise is not lifted.
        const float gate = std::clamp (rF / 0.01f, 0.0f, 1.0f);
        const float gain = 1.0f + amount * 1.3f * ratio * gate;

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= gain;
    }

    fastEnvelope = fast;
    slowEnvelope = slow;
}
} // namespace ozm
