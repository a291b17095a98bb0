#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace ozm::analysis
{
/** How loud a kick is and how high it peaks. */
struct Level
{
    float loudnessLufs = -200.0f;  // BS.1770 momentary maximum (400 ms), a mono kick counted on both sides
    float truePeakDbtp = -200.0f;
};

/** The level of the first numFrames of every channel (all finite). */
Level measureLevel (const juce::AudioBuffer<float>& audio, int numFrames, double sampleRate);
} // namespace ozm::analysis
