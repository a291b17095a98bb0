#pragma once

#include "analysis/ContentPrint.h"
#include "analysis/SoundPrint.h"
#include "keys/KeyDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace ozm::analysis
{
/** Bumped whenever a measure below changes, so stored results of an older analysis are redone. */
constexpr int analysisVersion = 5;

/** Everything known about one kick file. */
struct KickAnalysis
{
    bool readable = false;     // false: the opener refused the file or it could not be decoded
    juce::String error;        // why, when not readable

    KeyResult key;             // the key detector on the first 1.5 s, as the key read-out shows it
    float loudnessLufs = -200.0f;  // BS.1770 momentary maximum (400 ms), a mono kick counted on both sides
    float truePeakDbtp = -200.0f;
    float lengthSeconds = 0.0f;    // until the kick has fallen 60 dB below its peak for good
    double sampleRate = 0.0;
    int channels = 0;

    SoundPrint soundPrint {};
    ContentPrint contentPrint {};
};

/** Analyses a file through the one guarded opener (openAudioFile); any thread. */
KickAnalysis analyseFile (const juce::File& file);

/** analyseFile on each file, in order. Quicker than one at a time: the key detector filters
    several kicks side by side. */
std::vector<KickAnalysis> analyseFiles (const std::vector<juce::File>& files);

/** The same on decoded audio (channels as in the file). */
KickAnalysis analyseAudio (const juce::AudioBuffer<float>& audio, double sampleRate);
} // namespace ozm::analysis
