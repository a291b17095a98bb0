#pragma once

#include "keys/KeyDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace ozm::analysis
{
/** Bumped whenever a measure below changes, so stored results of an older analysis are redone. */
constexpr int analysisVersion = 1;

/** Sound of a kick for ranking by similarity: level and small transpositions ignored. */
constexpr int soundPrintSize = 48;
using SoundPrint = std::array<float, soundPrintSize>;

/** Content of a kick for finding copies of one recording whatever its format, rate, depth,
    gain, channel layout or surrounding silence. */
constexpr int contentPrintSize = 64;
using ContentPrint = std::array<float, contentPrintSize>;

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

/** The same on decoded audio (channels as in the file). */
KickAnalysis analyseAudio (const juce::AudioBuffer<float>& audio, double sampleRate);

/** 0 for the same sound, growing as sounds differ. */
float soundDistance (const SoundPrint& a, const SoundPrint& b) noexcept;

/** True when both prints come from the same recording under the transformations above. */
bool sameRecording (const ContentPrint& a, const ContentPrint& b) noexcept;

/** Indices of the prints grouped by recording: each group has two or more members, in
    ascending order; groups ordered by their first member. */
std::vector<std::vector<int>> duplicateGroups (const std::vector<ContentPrint>& prints);
} // namespace ozm::analysis
