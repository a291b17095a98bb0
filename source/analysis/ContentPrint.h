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
               rate: another decay or another EQ changes its shape. Its mean is the key copies
               are found by (copyKey).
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

/** The mean of the envelope as sameRecording floors it: two prints it takes for one recording
    are never more than copyKeyReach apart here (the mean of differences bounds the difference
    of means), so a sweep over prints sorted by it finds every pair. */
float copyKey (const ContentPrint& p) noexcept;
constexpr float copyKeyReach = 0.5f + 1.0e-3f;
} // namespace ozm::analysis
