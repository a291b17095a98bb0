#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ozm
{
/** False for a RIFF/RF64 WAVE file whose metadata chunks JUCE would spend unbounded time on.

    JUCE's WAV reader turns "smpl", "cue ", "LIST" and similar chunks into strings as it opens the
    file, allocating and walking whatever length a chunk claims: a damaged "smpl" chunk that
    claims millions of loops keeps it busy for many seconds before the first sample is read.
    Such a chunk, one that claims more bytes than the file holds, or one far larger than any
    real metadata, refuses the file. Anything that is not a WAVE file passes. */
bool hasBoundedWavMetadata (juce::InputStream& in);
bool hasBoundedWavMetadata (const juce::File& file);

/** Real files carry a handful of chunks before their audio. */
constexpr int maxChunksBeforeAudio = 256;

/** False for a WAV or AIFF file with more than maxChunksBeforeAudio chunks before its audio
    ("data" or "SSND"): readers walk every chunk as they open a file, and a million tiny ones
    keep them busy for many seconds. Anything that is not WAV or AIFF passes. */
bool hasFewChunksBeforeAudio (juce::InputStream& in);

/** Header positions of the metadata chunks in a WAV or AIFF file whose text JUCE's reader would
    take for UTF-8 when it is not (Latin-1 from older sample tools is common). JUCE asserts on such
    text, so the opener shows these chunks to the reader under a name it skips: the file opens
    with the same audio, without that metadata. Chunks hasBoundedWavMetadata refuses are left to it. */
std::vector<juce::int64> findChunksWithBadText (juce::InputStream& in);

/** True for a WAV, AIFF or FLAC file cut short: its audio chunk claims more bytes than follow it,
    or (FLAC) its last whole frame ends before the length its stream header gives, or the file
    ends inside a frame. Readers decode such a file's missing end as silence. Anything else, and a
    FLAC file of unknown length, passes. */
bool endsBeforeItsAudio (juce::InputStream& in);
} // namespace ozm
