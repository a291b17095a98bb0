#include "library/WavHeaderCheck.h"

#include <algorithm>
#include <cstring>
#include <optional>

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

namespace
{
/** Calls visit (type, payloadPosition, length) for each chunk of a RIFF/RF64 WAVE file, walking
    them the way JUCE's reader does; it stops where the file ends, and so does the walk. Stops
    early when visit returns false. Returns false when the stream is not a WAVE file. */
template <typename Visit>
bool walkWavChunks (juce::InputStream& in, Visit&& visit)
{
    const auto total = in.getTotalLength();
    if (total < 12 || ! in.setPosition (0))
        return false;

    const auto riff = (juce::uint32) in.readInt();
    in.readInt(); // overall size, often wrong in the wild and never trusted by the reader
    const auto wave = (juce::uint32) in.readInt();
    const bool isRF64 = riff == fourCC ("RF64");

    if ((riff != fourCC ("RIFF") && ! isRF64) || wave != fourCC ("WAVE"))
        return false;

    juce::int64 rf64DataSize = -1;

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

        if (! visit (type, payload, length))
            break;

        pos = payload + length + (length & 1);
    }

    return true;
}

/** JUCE's own test before it takes bytes as UTF-8 (String::fromUTF8 asserts when it fails).
    The range lies inside the block. */
bool isUtf8ForJuce (const juce::MemoryBlock& text, juce::int64 from, juce::int64 size)
{
    return size <= 0 || juce::CharPointer_UTF8::isValidString (static_cast<const char*> (text.getData()) + from, (int) size);
}

bool isUtf8ForJuce (const juce::MemoryBlock& text) { return isUtf8ForJuce (text, 0, (juce::int64) text.getSize()); }

juce::MemoryBlock readPayload (juce::InputStream& in, juce::int64 payload, juce::int64 length)
{
    juce::MemoryBlock block;
    if (in.setPosition (payload))
        in.readIntoMemoryBlock (block, (ssize_t) length);
    return block;
}

/** The fields of a "bext" chunk the reader decodes as UTF-8, as offset and size; the coding
    history runs from its offset to the end of the chunk. */
bool bextTextIsUtf8 (juce::MemoryBlock bext)
{
    constexpr juce::int64 codingHistory = 602;
    const auto length = (juce::int64) bext.getSize();
    bext.ensureSize ((size_t) juce::jmax (length + 1, codingHistory + 1), true); // zero-filled, as the reader's copy

    const std::pair<juce::int64, juce::int64> fields[] = { { 0, 256 }, { 256, 32 }, { 288, 32 }, { 320, 10 }, { 330, 8 } };
    for (auto [offset, size] : fields)
        if (! isUtf8ForJuce (bext, offset, size))
            return false;

    return length <= codingHistory || isUtf8ForJuce (bext, codingHistory, length - codingHistory);
}

/** The labels, notes and region texts of a LIST "adtl" chunk, read the way JUCE's reader reads
    them. Anything the reader would read past the chunk counts as bad text too. */
bool adtlTextIsUtf8 (const juce::MemoryBlock& list)
{
    const auto end = (juce::int64) list.getSize();
    const auto* bytes = static_cast<const juce::uint8*> (list.getData());
    const auto u32 = [bytes] (juce::int64 at) { return juce::ByteOrder::littleEndianInt (bytes + at); };

    for (juce::int64 pos = 4; pos < end;)
    {
        if (pos + 8 > end)
            return false;

        const auto type = u32 (pos);
        const auto length = (juce::int64) u32 (pos + 4);
        const auto header = type == fourCC ("ltxt") ? 20 : 4;

        if (type == fourCC ("labl") || type == fourCC ("note") || type == fourCC ("ltxt"))
            if (length < header || pos + 8 + length > end || ! isUtf8ForJuce (list, pos + 8 + header, length - header))
                return false;

        pos += 8 + length + (length & 1);
    }
    return true;
}

/** Cue labels ("MARK") and comments ("COMT") of an AIFF file, read the way JUCE's reader reads
    them; it does not keep to the chunk, so neither does this, up to the end of the file. */
bool aiffTextIsUtf8 (juce::InputStream& in, juce::uint32 type, juce::int64 payload)
{
    if (! in.setPosition (payload))
        return false;

    const bool comments = type == fourCC ("COMT");
    const auto count = (juce::uint16) in.readShortBigEndian();

    for (juce::uint16 i = 0; i < count; ++i)
    {
        if (in.isExhausted())
            return true; // the reader gets empty texts from here on

        juce::int64 size;
        if (comments)
        {
            in.readIntBigEndian();
            in.readShortBigEndian();
            size = (juce::uint16) in.readShortBigEndian();
            size += size & 1;
        }
        else
        {
            in.readShortBigEndian();
            in.readIntBigEndian();
            size = (juce::uint8) in.readByte();
        }

        juce::MemoryBlock text;
        in.readIntoMemoryBlock (text, (ssize_t) size);
        if (! isUtf8ForJuce (text))
            return false;

        if (! comments && (size & 1) == 0)
            in.readByte();
    }
    return true;
}

/** Walks an AIFF or AIFF-C file's chunks the way JUCE's reader does. */
template <typename Visit>
bool walkAiffChunks (juce::InputStream& in, Visit&& visit)
{
    const auto total = in.getTotalLength();
    if (total < 12 || ! in.setPosition (0))
        return false;

    const auto form = (juce::uint32) in.readInt();
    in.readInt();
    const auto kind = (juce::uint32) in.readInt();
    if (form != fourCC ("FORM") || (kind != fourCC ("AIFF") && kind != fourCC ("AIFC")))
        return false;

    for (juce::int64 pos = 12; pos + 8 <= total;)
    {
        if (! in.setPosition (pos))
            break;
        const auto type = (juce::uint32) in.readInt();
        const auto length = (juce::int64) (juce::uint32) in.readIntBigEndian();
        if (! visit (type, pos + 8, length))
            break;
        pos += 8 + length + (length & 1);
    }
    return true;
}
} // namespace

bool hasBoundedWavMetadata (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    bool bounded = true;

    walkWavChunks (in, [&] (juce::uint32 type, juce::int64 payload, juce::int64 length)
    {
        bounded = ! (isParsedMetadata (type) && (length > total - payload || length > maxMetadataChunkBytes));
        return bounded;
    });

    return bounded;
}

std::vector<juce::int64> findChunksWithBadText (juce::InputStream& in)
{
    std::vector<juce::int64> bad;
    const auto total = in.getTotalLength();

    const bool isWave = walkWavChunks (in, [&] (juce::uint32 type, juce::int64 payload, juce::int64 length)
    {
        const bool text = type == fourCC ("bext") || type == fourCC ("iXML") || type == fourCC ("axml")
                       || type == fourCC ("Trkn") || type == fourCC ("LIST");
        // Larger chunks are refused whole by hasBoundedWavMetadata.
        if (! text || length > total - payload || length > maxMetadataChunkBytes)
            return true;

        const auto data = readPayload (in, payload, length);
        bool ok = true;
        if (type == fourCC ("bext"))
            ok = bextTextIsUtf8 (data);
        else if (type == fourCC ("LIST"))
            ok = data.getSize() < 4 || juce::ByteOrder::littleEndianInt (data.getData()) != fourCC ("adtl") || adtlTextIsUtf8 (data);
        else
            ok = isUtf8ForJuce (data);

        if (! ok)
            bad.push_back (payload - 8);
        return true;
    });

    if (! isWave)
        walkAiffChunks (in, [&] (juce::uint32 type, juce::int64 payload, juce::int64)
        {
            if ((type == fourCC ("MARK") || type == fourCC ("COMT")) && ! aiffTextIsUtf8 (in, type, payload))
                bad.push_back (payload - 8);
            return true;
        });

    return bad;
}

bool hasFewChunksBeforeAudio (juce::InputStream& in)
{
    int chunks = 0;
    const auto count = [&chunks] (juce::uint32 type, juce::int64, juce::int64)
    {
        if (type == fourCC ("data") || type == fourCC ("SSND"))
            return false;
        return ++chunks <= maxChunksBeforeAudio;
    };

    if (! walkWavChunks (in, count))
        walkAiffChunks (in, count);
    return chunks <= maxChunksBeforeAudio;
}

bool hasBoundedWavMetadata (const juce::File& file)
{
    juce::FileInputStream in (file);
    return ! in.openedOk() || hasBoundedWavMetadata (static_cast<juce::InputStream&> (in));
}
namespace
{
juce::uint8 crc8 (const juce::uint8* data, size_t size) noexcept
{
    juce::uint8 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

juce::uint16 crc16 (const juce::uint8* data, size_t size) noexcept
{
    juce::uint16 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc = (juce::uint16) (crc ^ (data[i] << 8));
        for (int b = 0; b < 8; ++b)
            crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

struct FlacFrame
{
    juce::uint64 firstSample = 0, samples = 0;
};

/** The FLAC frame whose header starts at p (and whose CRC-8 holds), or nothing. */
std::optional<FlacFrame> flacFrameAt (const juce::uint8* p, const juce::uint8* end, juce::uint32 minBlock, juce::uint32 maxBlock)
{
    if (end - p < 6 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8)
        return std::nullopt;
    const bool variable = (p[1] & 1) != 0;
    const int blockCode = p[2] >> 4, rateCode = p[2] & 0x0f;
    if (blockCode == 0 || rateCode == 0x0f || (p[3] >> 4) > 10 || (p[3] & 1) != 0)
        return std::nullopt;

    // The frame or sample number, coded as UTF-8 codes its characters (up to 36 bits).
    const auto* q = p + 4;
    juce::uint64 number = *q++;
    int extra = 0;
    if (number >= 0x80)
    {
        if (number < 0xc0 || number == 0xff)
            return std::nullopt;
        for (auto mask = 0x40u; (number & mask) != 0; mask >>= 1)
            ++extra;
        number &= (0x3fu >> extra);
        if (end - q < extra)
            return std::nullopt;
        for (int i = 0; i < extra; ++i, ++q)
        {
            if ((*q & 0xc0) != 0x80)
                return std::nullopt;
            number = (number << 6) | (*q & 0x3fu);
        }
    }

    juce::uint64 block = 0;
    if (blockCode == 1)
        block = 192;
    else if (blockCode <= 5)
        block = 576u << (blockCode - 2);
    else if (blockCode >= 8)
        block = 256u << (blockCode - 8);
    const int blockBytes = blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    const int rateBytes = rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    if (end - q < blockBytes + rateBytes + 1)
        return std::nullopt;
    if (blockBytes > 0)
        block = (blockBytes == 1 ? q[0] : (juce::uint64) ((q[0] << 8) | q[1])) + 1;
    q += blockBytes + rateBytes;
    if (crc8 (p, (size_t) (q - p)) != *q)
        return std::nullopt;

    FlacFrame frame;
    frame.samples = block;
    frame.firstSample = variable ? number : number * (minBlock == maxBlock && maxBlock > 0 ? maxBlock : block);
    return frame;
}

bool flacEndsEarly (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    juce::uint8 head[10] {};
    juce::int64 pos = 0;
    if (! in.setPosition (0) || in.read (head, 10) != 10)
        return false;
    if (std::memcmp (head, "ID3", 3) == 0) // a tag some tools put first
        pos = 10 + ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f)) + ((head[5] & 0x10) != 0 ? 10 : 0);

    juce::uint8 info[4 + 4 + 34] {};
    if (! in.setPosition (pos) || in.read (info, (int) sizeof (info)) != (int) sizeof (info) || std::memcmp (info, "fLaC", 4) != 0
        || (info[4] & 0x7f) != 0)
        return false;
    const auto* si = info + 8;
    const juce::uint32 minBlock = (juce::uint32) (si[0] << 8 | si[1]), maxBlock = (juce::uint32) (si[2] << 8 | si[3]);
    const juce::uint64 totalSamples = ((juce::uint64) (si[13] & 0x0f) << 32) | (juce::uint64) si[14] << 24
                                    | (juce::uint64) si[15] << 16 | (juce::uint64) si[16] << 8 | si[17];
    if (totalSamples == 0)
        return false; // length unknown

    // The audio starts after the last metadata block; real files have a handful.
    constexpr int maxBlocks = 1000;
    pos += 4;
    for (int blocks = 0; blocks == 0 || (head[0] & 0x80) == 0; ++blocks)
    {
        if (blocks == maxBlocks)
            return false;
        if (! in.setPosition (pos) || in.read (head, 4) != 4)
            return true; // cut inside its metadata
        pos += 4 + (head[1] << 16 | head[2] << 8 | head[3]);
    }

    // The last frame lies in the file's tail; an ID3v1 tag may follow it.
    constexpr juce::int64 maxTail = 1 << 20;
    const auto start = std::max (pos, total - maxTail);
    if (start >= total)
        return true;
    juce::MemoryBlock tail;
    if (! in.setPosition (start) || in.readIntoMemoryBlock (tail, (ssize_t) (total - start)) != (size_t) (total - start))
        return true;
    const auto* first = static_cast<const juce::uint8*> (tail.getData());
    const auto* end = first + tail.getSize();
    if (end - first >= 128 && std::memcmp (end - 128, "TAG", 3) == 0)
        end -= 128;

    // The frame the file ends with ends in its CRC-16; sync codes inside frames fail it.
    for (auto at = end - first - 8; at >= 0; --at)
        if (const auto frame = flacFrameAt (first + at, end, minBlock, maxBlock))
            if (crc16 (first + at, (size_t) (end - first - at - 2)) == (juce::uint16) (end[-2] << 8 | end[-1]))
                return frame->firstSample + frame->samples < totalSamples;
    return true;
}
} // namespace

bool endsBeforeItsAudio (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    bool cut = false;
    const auto audioCut = [&] (juce::uint32 type, juce::int64 payload, juce::int64 length)
    {
        if (type != fourCC ("data") && type != fourCC ("SSND"))
            return true;
        cut = payload + length > total;
        return false;
    };
    if (walkWavChunks (in, audioCut) || walkAiffChunks (in, audioCut))
        return cut;
    return flacEndsEarly (in);
}
} // namespace ozm
