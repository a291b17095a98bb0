#pragma once

#include <juce_core/juce_core.h>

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
} // namespace ozm
