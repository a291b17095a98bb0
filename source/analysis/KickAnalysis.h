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
constexpr int analysisVersion = 2;

/** Sound of a kick for ranking by similarity: level and small transpositions ignored.

    Everything is measured on the channels' average from the onset (the first sample within
    20 dB of the peak), so leading silence, level and the file's format do not enter.

    [0, 40)  Band energies over time: 8 bands an octave apart (40 Hz to 5 kHz), each a bell
             0.6 octave wide on the log-frequency axis, in 5 stretches after the onset (0-20,
             20-60, 60-180, 180-540, 540-1620 ms), in dB of the kick's whole energy, floored at
             -60 dB. This is the kick's tone and how it changes: sub against body against
             click, and how long each lasts. The bells overlap enough that a transposition of
             2 semitones (1/6 octave) moves a band by about 2 dB, and stretches widen by three
             times, so the 12 % a resampled transposition stretches the time moves them little.
    40..42   Decay: log2 of the ms from the peak until the envelope stays 10, 20 and 40 dB down.
             Short and long kicks differ most here; on a log axis a resampled transposition
             shifts them by a sixth of an octave at most.
    43       Attack: log2 of the ms from the onset to the peak: soft against hard.
    44, 45   Pitch drop: semitones from the settled pitch to the pitch at 5-15 ms and at
             30-60 ms (from zero crossings below 1 kHz). A ratio, so transposition leaves it.
    46       Click brightness: the spectral centre, log2 Hz, of the first 10 ms at full rate.
    47       Crest of the body (20-200 ms after the onset), dB: drive flattens the waveform.
    48       Click level: energy above 1.5 kHz in the first 10 ms, dB of the whole kick's.
    49       Harmonics: 2nd and 3rd against the fundamental at 60-180 ms, dB; the note is
             measured first, so this follows drive, not pitch.
    50       The settled pitch, log2 Hz (from the zero crossings at 100-200 ms). Weighed
             lightly on its own; its main use is to count decay in periods of the kick's own
             pitch, which a resampled transposition leaves alone.

    soundDistance weighs each part in units of a clearly audible step (6 dB of band energy,
    half an octave of decay time, ...) so that no part outweighs the rest. */
constexpr int soundPrintSize = 51;
using SoundPrint = std::array<float, soundPrintSize>;

/** Content of a kick for finding copies of one recording whatever its format, rate, depth,
    gain, channel layout or surrounding silence. Measured from the onset on the channels'
    average below about 5 kHz, where lossy coding and resampling change little:

    [0, 36)  The envelope: power in windows 40 % as long as their time, at 36 times from 2 ms
             to 1.5 s on a log axis, in dB of the loudest, floored at -70 dB. Another hit of a
             drum, another decay or another EQ changes its shape.
    [36, 52) Half cycles of the waveform below 300 Hz counted from the onset at 16 times from
             10 to 800 ms, or -1 where the kick has died away: any transposition, even by
             resampling without a change of length, shifts them.
    [52, 64) The spectrum of the first 300 ms in half-octave bells from 40 Hz to 1.8 kHz, dB
             of the strongest: an EQ shows here. */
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

/** analyseFile on each file, in order. Quicker than one at a time: the key detector filters
    several kicks side by side. */
std::vector<KickAnalysis> analyseFiles (const std::vector<juce::File>& files);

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
