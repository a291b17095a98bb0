#pragma once

#include <array>

namespace ozm::analysis
{
struct Signal;

/** The sound of a kick, for "Kicks like this": what a producer hears as the same kind of kick,
    whatever its level, its file, the silence around it, and within a few semitones its note.

    Everything is measured on the channels' average from the onset (where it first reaches a
    tenth of its peak, between samples) to where it has fallen 60 dB for good; the spectra below
    4 kHz on the signal decimated to about 11 kHz, the rest at the file's rate.

    Why each part is there:
    - A transposition by resampling (a producer's pitch knob, a sampler's key tracking) scales
      time and frequency together. So the kick's own pitch is measured first (zero crossings
      below 300 Hz between the times 40 % and 90 % of its energy has passed: both ends scale
      with the kick, so the measure moves exactly with the note), and the parts that say what
      the kick is are counted in its periods and against that pitch:
        relative spectrum  [10, 58)  three stretches (0-2, 2-8, 8-32 periods, frames of at most
                                     4 periods), read from a sixth-octave spectrum at 16 points
                                     a third of an octave apart from a third below the pitch,
                                     dB of the kick's energy;
        period envelope    [58, 72)  power at 1 to 90 periods, half an octave apart, dB of the
                                     loudest;
        decay in periods             decay10-40 (ms, log2) plus the pitch (log2 Hz), compared
                                     as a sum.
    - Hits of one drum at other strengths keep its pitch, resonances and decay, and differ in
      the click and the top: the relative spectrum and the decay find them. (A fine spectrum
      compared where it lies, and the textbook mel cepstra, were tried and given no weight by the
      fit below, so they are not kept.)
    - What sets kinds of kick apart at any note: how long (decay in ms), how far the pitch falls
      (dropEarly, dropMid: semitones from the settled pitch at 5-15 and 30-60 ms), how driven
      (crest of 20-200 ms, 2nd and 3rd harmonics against the fundamental), how clicky (spectral
      centre and level above 1.5 kHz of the first 10 ms), and above the decimated reach:
        high bands         [72, 82)  octaves 1-16 kHz over 0-20 and 20-60 ms, dB of the kick.

    soundDistance puts each part in units of a clearly audible step (6 dB of spectrum, half an
    octave of decay, 3 semitones of drop, ...) and adds them on a log scale above partFloor, so
    that parts that match closely decide and one far-off part cannot outvote the rest. The
    weights were fitted once on the development set (tools/devset.sh: lmms-common's kicks and
    the bass drums of three General MIDI soundfonts) and the factory kicks with kick-eval's
    fitting mode (KICK_EVAL_FIT=1 kick-eval sound FOLDERS), a coordinate search over
    0 to 4 per part for the weakest of three measures (a copy transposed by two semitones among
    its 3 nearest, the 5 nearest factory kicks sharing its character, the nearest other hit of a
    drum's layers being one of them), then rounded. */
constexpr int soundPrintSize = 10 + 48 + 14 + 10;
using SoundPrint = std::array<float, soundPrintSize>;

/** The sound print of a prepared signal. */
SoundPrint makeSoundPrint (const Signal& s);

/** How far apart two prints are in each part, in units of a clearly audible step: decay in
    periods, decay in ms, pitch drop, click, drive, relative spectrum, period envelope, high
    bands. */
constexpr int soundPartCount = 8;
using SoundParts = std::array<float, soundPartCount>;
SoundParts soundParts (const SoundPrint& a, const SoundPrint& b) noexcept;

/** How much each part counts (fitted as described above). */
using SoundWeights = std::array<float, soundPartCount>;
constexpr SoundWeights soundWeights { 0.2f, 0.35f, 0.7f, 0.2f, 0.35f, 0.5f, 0.1f, 0.35f };

/** Where a part's distance stops counting as a close match (see soundDistance). */
constexpr float partFloor = 0.005f;

/** 0 for the same sound, growing as sounds differ: the parts weighed. */
float soundDistance (const SoundPrint& a, const SoundPrint& b, const SoundWeights& weights) noexcept;
float soundDistance (const SoundPrint& a, const SoundPrint& b) noexcept;
} // namespace ozm::analysis
