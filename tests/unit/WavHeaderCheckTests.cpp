// Metadata chunks that would keep JUCE's WAV reader busy are refused before it sees them.
#include "library/WavHeaderCheck.h"

#include <gtest/gtest.h>

namespace
{
// The two lengths are separate so that a header can claim more than the file holds.
struct Chunk
{
    const char* type;
    juce::uint32 claimedLength; // what the header says
    size_t actualLength;        // bytes that follow
};

// The overall size field stays zero, and no padding is added: a chunk of odd length must count its
// pad byte in actualLength, as with 201 and 202 below.
juce::MemoryBlock wave (const char* riff, std::initializer_list<Chunk> chunks)
{
    juce::MemoryOutputStream out;
    out.write (riff, 4);
    out.writeInt (0);
    out.write ("WAVE", 4);
    for (const auto& c : chunks)
    {
        out.write (c.type, 4);
        out.writeInt ((int) c.claimedLength);
        for (size_t i = 0; i < c.actualLength; ++i)
            out.writeByte (0);
    }
    return out.getMemoryBlock();
}

bool check (const juce::MemoryBlock& data)
{
    // The stream reads the block in place without copying, so the block must outlive it, as it
    // does within this call.
    juce::MemoryInputStream in (data, false);
    return ozm::hasBoundedWavMetadata (in);
}
} // namespace

// Refusal depends on chunk type as well as size: 2 MB of cue points is refused even though it is
// all there, while a JUNK chunk of the same size passes. The walk must also land on the right
// header, since a missed pad byte would hide the smpl chunk after odd-sized audio.
TEST (WavHeaderCheck, RefusesOnlyMetadataThatCouldStallTheReader)
{
    const Chunk fmt { "fmt ", 16, 16 }, data { "data", 200, 200 };
    const struct
    {
        const char* name;
        // Blocks built from a literal pass their length explicitly, because the zero bytes inside
        // would otherwise end the text early.
        juce::MemoryBlock file;
        bool accepted;
    } cases[] = {
        { "plain wav", wave ("RIFF", { fmt, data }), true },
        { "smpl that fits", wave ("RIFF", { fmt, data, { "smpl", 60, 60 } }), true },
        { "smpl claiming 64 MB in a small file", wave ("RIFF", { fmt, data, { "smpl", 0x04000000, 60 } }), false },
        { "LIST before the audio claiming past the end", wave ("RIFF", { fmt, { "LIST", 5000, 10 }, data }), false },
        { "2 MB of real cue points", wave ("RIFF", { fmt, data, { "cue ", 2 << 20, 2 << 20 } }), false },
        { "large unknown chunk is skipped by the reader", wave ("RIFF", { fmt, { "JUNK", 2 << 20, 2 << 20 }, data }), true },
        { "truncated audio hides what follows", wave ("RIFF", { fmt, { "data", 100000, 200 }, { "smpl", 0x04000000, 0 } }), true },
        { "odd chunk lengths are padded", wave ("RIFF", { fmt, { "data", 201, 202 }, { "smpl", 9999, 0 } }), false },
        { "RF64 audio sized by ds64, then a bad smpl", wave ("RF64", { { "ds64", 28, 28 }, fmt, { "data", 0xffffffff, 0 }, { "smpl", 0x04000000, 0 } }), false },
        { "not a wave file", juce::MemoryBlock ("FORM\0\0\0\0AIFF", 12), true },
        { "shorter than a header", juce::MemoryBlock ("RIFF", 4), true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (check (c.file), c.accepted) << c.name;
}
