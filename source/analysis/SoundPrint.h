#pragma once

#include <array>

namespace ozm::analysis
{
struct Signal;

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
constexpr int soundPrintSize = 51 + 48 + 14 + 16 + 90 + 10 + 1 + 24 + 24;
using SoundPrint = std::array<float, soundPrintSize>;

/** The sound print of a prepared signal. */
SoundPrint makeSoundPrint (const Signal& s);

/** How far apart two prints are in each part, in units of a clearly audible step. */
constexpr int soundPartCount = 16;
using SoundParts = std::array<float, soundPartCount>;
SoundParts soundParts (const SoundPrint& a, const SoundPrint& b) noexcept;

/** How much each part counts. */
using SoundWeights = std::array<float, soundPartCount>;
constexpr SoundWeights soundWeights { 0.1f, 0.2f, 0.2f, 0.0f, 0.5f, 0.0f, 0.5f, 0.1f, 0.0f, 0.1f, 0.0f, 1.0f, 0.1f, 0.0f, 0.0f, 0.05f };
/** Where a part's distance stops counting as a close match (see soundDistance). */
constexpr float partFloor = 0.005f;

/** 0 for the same sound, growing as sounds differ: the parts weighed. */
float soundDistance (const SoundPrint& a, const SoundPrint& b, const SoundWeights& weights) noexcept;
float soundDistance (const SoundPrint& a, const SoundPrint& b) noexcept;
} // namespace ozm::analysis
