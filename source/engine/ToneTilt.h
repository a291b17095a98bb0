#pragma once

#include "RtShelf.h"

#include <array>
#include <limits>

namespace ozm
{
/** Tilt EQ: a low shelf and a high shelf at 700 Hz moved in opposite directions by up to 6 dB. */
struct ToneTilt
{
    double sampleRate = 44100.0;
    float tone = 0.0f;
    bool bypassed = true;
    float lastTone = std::numeric_limits<float>::quiet_NaN();
    std::array<juce::dsp::IIR::Filter<float>, 2> lowShelf;
    std::array<juce::dsp::IIR::Filter<float>, 2> highShelf;

    /** Allocates the four coefficient sets for the rate; the block size plays no part. */
    void prepare (double newSampleRate, int blockSize);

    /** Recomputes the coefficients in place when the tone has changed. */
    void updateCoefficientsIfNeeded() noexcept;

    /** Zeroes the four filter states, leaving the coefficients. */
    void reset() noexcept;

    /** Sets the tone and bypass state and, when engaged, filters channels 0 and 1. */
    void process (juce::AudioBuffer<float>& buffer, float newTone) noexcept;
};
} // namespace ozm
