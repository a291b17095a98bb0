#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace ozm
{
/** The loaded kick, stored exactly as decoded: every channel, every frame, the file's own rate. */
struct KickSound
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 44100.0;
    juce::String fileName;
};
} // namespace ozm
