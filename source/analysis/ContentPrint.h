#pragma once

#include <array>
#include <vector>

namespace ozm::analysis
{
struct Signal;

/** Content of a kick for finding copies of one recording whatever its format, rate, depth,
    gain, channel layout or surrounding silence; another hit of the same drum, a transposition,
    an EQ or another decay is not one. Measured on the channels' average from the onset (where
    it first reaches a tenth of its peak, between samples) to where it has fallen 60 dB for good:

    [0, 36)    The envelope: power in windows 40 % as long as their time, at 36 times from 2 ms
               to 1.5 s on a log axis, in dB of the loudest, floored at -70 dB, at the full
               rate: another decay or another EQ changes its shape. Its start is one of the keys
               copies are found by (copyKeys).
    [36, 164)  The waveform below 500 Hz (two low passes at the full rate) from 2 ms before the
               onset for 93 ms, read at 1.38 kHz whatever the file's rate, scaled to unit
               energy: any transposition, and most other hits of a drum, correlate below 0.995.
    [164, 168) Octaves from 1 to 8 kHz in the first 20 ms at the full rate, dB of that stretch:
               a softer hit of a drum is a darker one, even where its body is the same. */
constexpr int contentPrintSize = 36 + 128 + 4;
using ContentPrint = std::array<float, contentPrintSize>;

/** The content print of a prepared signal. */
ContentPrint makeContentPrint (const Signal& s);

/** True when both prints come from the same recording under the transformations above. */
bool sameRecording (const ContentPrint& a, const ContentPrint& b) noexcept;

/** Which of sameRecording's checks two prints fail, or nullptr: for tests and the evaluation. */
const char* recordingMismatch (const ContentPrint& a, const ContentPrint& b) noexcept;

/** Keys that two prints sameRecording takes for one recording never differ in by more than
    their reach, so that a sweep over prints sorted by one, checking the others, finds every
    pair without comparing every two:
    - level: the mean of the whole envelope floored at -50 dB, which sameRecording checks as it is;
    - start: the mean of the envelope's first 2 to 18 ms floored at -50 dB (sameRecording checks
      the mean of those points' differences, which bounds the difference of their means);
    - the waveform's projections on its first 16 cosines (a DCT, orthonormal): a correlation of
      0.995 between unit vectors puts them within 0.1 of each other, and so the projections
      too, as a vector. */
struct CopyKeys
{
    float level = 0.0f, start = 0.0f;
    std::array<float, 16> wave {};
};
CopyKeys copyKeys (const ContentPrint& p) noexcept;
constexpr float levelKeyReach = 1.0f + 1.0e-3f;
constexpr float startKeyReach = 0.5f + 1.0e-3f;
constexpr float waveKeyReach = 0.1f + 1.0e-3f;
} // namespace ozm::analysis
