#pragma once

#include "RtShelf.h"

#include <array>
#include <limits>

namespace ozm
{
/** Body and low-end weight: a 90 Hz low shelf into tanh saturation, blended with the dry signal. */
struct PunchProcessor
{
    float amount = 0.0f;
    double sampleRate = 44100.0;
    bool bypassed = true;
    float lastGainDb = std::numeric_limits<float>::quiet_NaN();
    std::array<juce::dsp::IIR::Filter<float>, 2> shelf;

    /** Allocates both shelves' coefficient sets; call while audio is stopped. */
    void prepare (double newSampleRate);

    /** Zeroes both shelf states. */
    void reset() noexcept;

    /** Sets the amount and bypass state and, when engaged, shapes channels 0 and 1. */
    void process (juce::AudioBuffer<float>& buffer, float newAmount) noexcept;
};
} // namespace ozm
