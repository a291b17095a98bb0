#pragma once

#include <juce_dsp/juce_dsp.h>

namespace ozm::rt
{
enum class ShelfKind { low, high };

/** Angular-frequency constants (2 pi f) of the shelves, in single precision. */
inline constexpr float kPunchShelfK   = juce::MathConstants<float>::twoPi * 90.0f;
inline constexpr float kToneShelfK    = juce::MathConstants<float>::twoPi * 700.0f;
inline constexpr float kPrepareShelfK = juce::MathConstants<float>::twoPi * 1000.0f;

/** Gives the filter a coefficient set of its own (flat 0 dB shelf) and a zeroed state, so that
    later updates can overwrite the coefficients in place. Allocates: call while preparing only. */
void prepareShelf (juce::dsp::IIR::Filter<float>& filter, double sampleRate);

/** Writes RBJ shelf coefficients (Q 0.707) into the filter's existing coefficient set without
    allocating. */
void updateShelf (juce::dsp::IIR::Filter<float>& filter, double sampleRate, float K, float gainDb,
                  ShelfKind kind) noexcept;

/** Computes the five normalised coefficients b0, b1, b2, a1, a2. */
void computeShelf (float* out5, double sampleRate, float K, float gainDb, ShelfKind kind) noexcept;
} // namespace ozm::rt
