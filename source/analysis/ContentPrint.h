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
             of the strongest: an EQ shows here. */
constexpr int contentPrintSize = 64;
using ContentPrint = std::array<float, contentPrintSize>;

/** The content print of a prepared signal. */
ContentPrint makeContentPrint (const Signal& s);

/** True when both prints come from the same recording under the transformations above. */
bool sameRecording (const ContentPrint& a, const ContentPrint& b) noexcept;

/** Indices of the prints grouped by recording: each group has two or more members, in
    ascending order; groups ordered by their first member. */
std::vector<std::vector<int>> duplicateGroups (const std::vector<ContentPrint>& prints);
} // namespace ozm::analysis
