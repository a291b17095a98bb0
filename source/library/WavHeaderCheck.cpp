#include "library/WavHeaderCheck.h"

namespace ozm
{
namespace
{
constexpr juce::uint32 fourCC (const char (&s)[5]) noexcept
{
    return (juce::uint32) (juce::uint8) s[0] | ((juce::uint32) (juce::uint8) s[1] << 8)
         | ((juce::uint32) (juce::uint8) s[2] << 16) | ((juce::uint32) (juce::uint8) s[3] << 24);
}

/** The chunks JUCE's reader parses into its metadata map as it opens a file. */
bool isParsedMetadata (juce::uint32 type) noexcept
{
    for (auto t : { fourCC ("bext"), fourCC ("smpl"), fourCC ("inst"), fourCC ("INST"), fourCC ("cue "), fourCC ("LIST"),
                    fourCC ("acid"), fourCC ("Trkn"), fourCC ("iXML"), fourCC ("axml") })
        if (type == t)
            return true;
    return false;
}

/** Real broadcast and sampler metadata is a few kilobytes at most. */
constexpr juce::int64 maxMetadataChunkBytes = 1 << 20;
} // namespace

bool hasBoundedWavMetadata (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    if (total < 12 || ! in.setPosition (0))
        return true;

    const auto riff = (juce::uint32) in.readInt();
    in.readInt(); // overall size, often wrong in the wild and never trusted by the reader
    const auto wave = (juce::uint32) in.readInt();
    const bool isRF64 = riff == fourCC ("RF64");

    if ((riff != fourCC ("RIFF") && ! isRF64) || wave != fourCC ("WAVE"))
        return true;

    juce::int64 rf64DataSize = -1;

    // Walks the chunks the way the reader does; it stops where the file ends, and so do we.
    for (auto pos = in.getPosition(); pos + 8 <= total;)
    {
        if (! in.setPosition (pos))
            break;

        const auto type = (juce::uint32) in.readInt();
        auto length = (juce::int64) (juce::uint32) in.readInt();
        const auto payload = pos + 8;

        if (isRF64 && type == fourCC ("ds64") && length >= 16 && payload + 16 <= total)
        {
            in.readInt64(); // RIFF size
            rf64DataSize = in.readInt64();
        }

        if (type == fourCC ("data") && isRF64 && length == 0xffffffff)
        {
            if (rf64DataSize < 0)
                break;
            length = rf64DataSize;
        }

        if (isParsedMetadata (type) && (length > total - payload || length > maxMetadataChunkBytes))
            return false;

        pos = payload + length + (length & 1);
    }

    return true;
}

bool hasBoundedWavMetadata (const juce::File& file)
{
    juce::FileInputStream in (file);
    return ! in.openedOk() || hasBoundedWavMetadata (static_cast<juce::InputStream&> (in));
}
} // namespace ozm
