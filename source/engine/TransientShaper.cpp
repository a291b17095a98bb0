#include "TransientShaper.h"

#include <cmath>

namespace ozm
{
void TransientShaper::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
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

    for (int i = 0; i < numSamples; ++i)
    {
        float p = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            p = std::max (p, std::abs (channels[c][i]));

        const float p2 = p * p;
        fastEnvelope = fastEnvelope * fastCoeff + (1.0f - fastCoeff) * p2;
        slowEnvelope = slowEnvelope * slowCoeff + (1.0f - slowCoeff) * p2;

        if (! boosting)
            continue;

        if (! (std::isfinite (fastEnvelope) && std::isfinite (slowEnvelope)))
        {
            fastEnvelope = 0.0f;
            slowEnvelope = 0.0f;
        }

        const float rF = std::sqrt (fastEnvelope);
        const float rS = std::sqrt (slowEnvelope);
        const float ratio = std::clamp (rF / (rS + 0.001f) - 1.0f, 0.0f, 2.0f);
        const float gate = std::clamp (rF / 0.01f, 0.0f, 1.0f);
        const float gain = 1.0f + amount * 1.3f * ratio * gate;

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= gain;
    }
}
} // namespace ozm
