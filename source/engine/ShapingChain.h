#pragma once

#include "PunchProcessor.h"
#include "ToneTilt.h"
#include "TransientShaper.h"

namespace ozm
{
/** Raw control values the shaping chain reads at the start of each call. */
struct ShapingControls
{
    float transient = 0.0f;  // 0 … 1
    float punch = 0.0f;      // 0 … 1
    float tone = 0.0f;       // -1 … +1
};

/** The post-voice chain, in place: TRANSIENT, PUNCH, TONE, the output gain ramp and the soft
    clipper. mix (0 … 1) scales the three shaping amounts; 0 bypasses them, for compare. */
void processShapingChain (juce::AudioBuffer<float>& buffer, TransientShaper& transient,
                          PunchProcessor& punch, ToneTilt& tone, const ShapingControls& controls,
                          float gainStart, float gainEnd, float mix) noexcept;

/** Stage 4: a constant gain, or a linear ramp from gainStart at the first sample. */
void applyOutputGain (juce::AudioBuffer<float>& buffer, float gainStart, float gainEnd) noexcept;

/** Stage 5: samples above 0.9 in magnitude bend smoothly towards 1.0. */
float softClipSample (float x) noexcept;
void softClip (juce::AudioBuffer<float>& buffer) noexcept;
} // namespace ozm

namespace ozm
{
/** OUTPUT knob in dB to a linear gain; the bottom of the knob (at or below -59.9 dB) is silence. */
inline float outputGainFor (float dB) noexcept
{
    return dB <= -59.9f ? 0.0f : juce::Decibels::decibelsToGain (dB);
}
} // namespace ozm
