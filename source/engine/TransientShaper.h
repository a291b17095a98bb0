#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace ozm
{
/** Attack booster: lifts frames where a 4 ms envelope runs ahead of a 25 ms envelope. */
struct TransientShaper
{
    float amount = 0.0f;
    double sampleRate = 44100.0;
    float fastCoeff = 0.0f;
    float slowCoeff = 0.0f;
    float fastEnvelope = 0.0f;
    float slowEnvelope = 0.0f;

    /** Sets the rate and envelope coefficients; the envelopes keep their values. */
    void prepare (double newSampleRate) noexcept;

    /** Runs the detector over every frame and, when amount is above 0.0001, boosts onsets. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;
};
} // namespace ozm
