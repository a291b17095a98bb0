// Metadata chunks that would keep JUCE's WAV reader busy are refused before it sees them.
#include "library/WavHeaderCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

namespace
{
// The claimed and real lengths are separate so that a test can build a header that lies about what
// follows it.
struct Chunk
{
    const char* type;
    juce::uint32 claimedLength; // what the header says
    size_t actualLength;        // bytes that follow
};

// Builds a file image in memory from a list of chunks. The overall size field stays 0 in every
// image, and no pad byte is added, so a chunk of odd length must count its padding in
// actualLength.
juce::MemoryBlock wave (const char* riff, std::initializer_list<Chunk> chunks)
{
    juce::MemoryOutputStream out;
    out.write (riff, 4);
    out.writeInt (0);
    out.write ("WAVE", 4);
    for (const auto& c : chunks)
    {
        out.write (c.type, 4);
        // The cast keeps the bit pattern, so 0xffffffff is written as four 0xff bytes; writeInt is
        // little-endian, as RIFF requires.
        out.writeInt ((int) c.claimedLength);
        for (size_t i = 0; i < c.actualLength; ++i)
            out.writeByte (0);
    }
    return out.getMemoryBlock();
}

bool check (const juce::MemoryBlock& data)
{
    // The stream refers to the block without copying it, so the block must outlive the stream.
    juce::MemoryInputStream in (data, false);
    return ozm::hasBoundedWavMetadata (in);
}
} // namespace

TEST (WavHeaderCheck, RefusesOnlyMetadataThatCouldStallTheReader)
{
    const Chunk fmt { "fmt ", 16, 16 }, data { "data", 200, 200 };
    // The odd-length case has data claiming 201 bytes with 202 following: its body starts at
    // offset 44, so the smpl header sits at 246, and a walk that ignored padding would look for it
    // at 245. In the truncated case the 100000 claimed bytes of audio run past the end, so the
    // smpl behind them is never reached as a chunk.
    const struct
    {
        const char* name;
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

namespace
{
juce::MemoryBlock encoded (juce::AudioFormat& format, int frames)
{
    juce::AudioBuffer<float> audio (1, frames);
    // The decay still leaves a peak near 0.012 at frame 30000, so the end of the audio is not
    // silence.
    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, 0.5f * std::sin (0.05f * (float) i) * std::exp (-(float) i / 8000.0f));

    juce::MemoryBlock block;
    {
        // The writer owns the stream only if createWriterFor succeeds, hence the delete on
        // failure. The inner scope destroys the writer, which completes the file and the block,
        // before the block is returned.
        auto* out = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out, 44100.0, 1, 16, {}, 0));
        if (writer == nullptr)
        {
            delete out;
            return {};
        }
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }
    return block;
}

juce::MemoryBlock cut (const juce::MemoryBlock& whole, size_t size)
{
    return juce::MemoryBlock (whole.getData(), std::min (size, whole.getSize()));
}

/** Where the last FLAC frame starts: its sync code, found from the end. */
size_t lastFlacFrame (const juce::MemoryBlock& flac)
{
    const auto* b = static_cast<const juce::uint8*> (flac.getData());
    // Starting at size - 2 keeps b[i + 1] in range, so the data must hold at least two bytes.
    // Index 0 is not examined, which leaves 0 free to mean that nothing was found.
    for (auto i = flac.getSize() - 2; i > 0; --i)
        if (b[i] == 0xff && b[i + 1] == 0xf8)
            return i;
    return 0;
}
} // namespace

// Readers decode the missing end of a cut file as silence; the check tells a whole file from one
// cut short wherever the cut falls, and passes what it cannot judge.
TEST (WavHeaderCheck, TellsAFileCutShortFromAWholeOne)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    const auto wave = encoded (wav, 30000), aif = encoded (aiff, 30000), fl = encoded (flac, 30000);
    ASSERT_GT (fl.getSize(), 1000u);
    auto tagged = fl;
    juce::MemoryBlock tag (128, true);
    std::memcpy (tag.getData(), "TAG", 3);
    tagged.append (tag.getData(), tag.getSize());
    const auto lastFrame = lastFlacFrame (fl);
    // Rules out the 0 returned when no sync code is found, which would turn the frame-boundary cut
    // into an empty file.
    ASSERT_GT (lastFrame, 100u);

    // The WAV loses 2 bytes, exactly one mono 16-bit frame. Cutting at lastFrame leaves only whole
    // FLAC frames, so no broken frame gives the cut away.
    const std::vector<std::tuple<const char*, juce::MemoryBlock, bool>> cases {
        { "whole WAV", wave, false },
        { "WAV cut", cut (wave, wave.getSize() - 2), true },
        { "whole AIFF", aif, false },
        { "AIFF cut", cut (aif, aif.getSize() / 2), true },
        { "whole FLAC", fl, false },
        { "FLAC with an ID3v1 tag after it", tagged, false },
        { "FLAC cut in its last frame", cut (fl, fl.getSize() - 1), true },
        { "FLAC cut where its last frame starts", cut (fl, lastFrame), true },
        { "FLAC cut in half", cut (fl, fl.getSize() / 2), true },
        { "FLAC cut inside its stream header (no reader opens it)", cut (fl, 20), false },
        { "not audio", juce::MemoryBlock ("just some text, not a kick", 26), false },
    };
    for (const auto& [what, bytes, endsEarly] : cases)
    {
        juce::MemoryInputStream in (bytes, false);
        EXPECT_EQ (ozm::endsBeforeItsAudio (in), endsEarly) << what;
    }
}
