#pragma once

#include <array>
#include <vector>

namespace ozm::analysis
{
struct Signal;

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
             of the strongest: an EQ shows here.
    [64, 192) The waveform below 1 kHz from 2 ms before the onset for 46 ms, at 2.76 kHz,
             scaled to unit energy: another hit of the same drum at another strength has the
             same envelope and spectrum within a fraction of a dB, but not this waveform.
    [192, 196) Octaves from 1 to 8 kHz in the first 20 ms at the full rate, dB of that stretch:
             a softer hit is a darker one. */
constexpr int contentPrintSize = 64 + 128 + 4;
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
constexpr float copyKeyReach = 0.35f + 1.0e-3f;
} // namespace ozm::analysis
