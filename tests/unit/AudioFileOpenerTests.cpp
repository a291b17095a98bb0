/*
 * Checks how audio files are opened: which header claims are accepted, replaced by defaults or
 * refused, and which metadata chunks are hidden from the reader. A fake format first supplies
 * header values without real audio, so each limit can be tried exactly at its edge. Real WAV and
 * AIFF files, written into temporary folders, then go through the same open functions. The last
 * test builds files byte by byte, adds one chunk after the audio and compares the decoded samples
 * with those of the same file without the chunk.
 */
#include "TestUtils.h"
#include "analysis/AnalysisService.h"
#include "library/AudioFileOpener.h"
#include "library/WavHeaderCheck.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
/** A format whose reader claims whatever the test sets, as damaged headers and odd decoders do. */
struct ClaimsFormat : juce::AudioFormat
{
    // These claims are copied into a reader when it is created, so a change affects the next open
    // and not a reader that already exists.
    unsigned int channels = 1;
    double rate = 44100.0;
    juce::int64 length = 1000;

    ClaimsFormat() : juce::AudioFormat ("Claims", ".claims") {}
    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    struct Reader : juce::AudioFormatReader
    {
        // The base class takes ownership of the stream. The claims are copied rather than
        // referenced, so the reader keeps its values when the test moves on to the next case.
        Reader (juce::InputStream* in, const ClaimsFormat& f) : juce::AudioFormatReader (in, "Claims")
        {
            numChannels = f.channels;
            sampleRate = f.rate;
            lengthInSamples = f.length;
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        // Reports success without touching the buffers. Nothing in the limits test looks at
        // samples, only at what the header says.
        bool readSamples (int* const*, int, int, juce::int64, int) override { return true; }
    };

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override { return new Reader (in, *this); }
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override { return nullptr; }
};
} // namespace

// One file is opened again for each case while the format's claims change underneath it. Both ways
// of opening are checked, because a file may be too long to load whole and still open for partial
// reading.
TEST (AudioFileOpener, HeaderClaimsAreHeldToTheLimits)
{
    testutil::TempDir temp;
    const auto file = temp["claims.claims"];
    // The file has to exist and carry the registered extension; its single byte is never parsed by
    // the fake reader.
    ASSERT_TRUE (file.replaceWithText ("x"));

    // The manager takes ownership on registration. The raw pointer is kept to change the claims
    // between opens and stays valid as long as the manager lives.
    auto* format = new ClaimsFormat();
    juce::AudioFormatManager formats;
    formats.registerFormat (format, false);

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // The limit counts samples over all channels, which is why the stereo cases below use half of
    // it as their frame count.
    constexpr auto maxSamples = ozm::AudioFileLimits::maxSamples;

    struct Case
    {
        const char* what;
        unsigned int channels;
        double rate;
        juce::int64 length;
        // The first flag is the result of openAudioFile, the second that of openWholeAudioFile.
        // The expected channels and rate are compared only when the first is true, so refused
        // cases leave them at zero.
        bool opens, opensWhole;
        int expectedChannels;
        double expectedRate;
    };

    // The edges come in pairs: 480000 frames at 8000 Hz are exactly 60 seconds, and one frame more
    // opens but not whole. The sample limit is tried at 768000 Hz, where that many frames still
    // fit in 60 seconds, so only the sample count can refuse. With a rate of 0 the length is
    // judged at the 44100 Hz default: 44100 * 3600 frames are an hour, too long to load whole.
    const Case cases[] = {
        { "plain stereo", 2, 48000.0, 1000, true, true, 2, 48000.0 },
        { "no channels, no rate", 0, 0.0, 1000, true, true, 1, 44100.0 },
        { "negative rate", 1, -5.0, 1000, true, true, 1, 44100.0 },
        { "rate not a number", 1, nan, 1000, true, true, 1, 44100.0 },
        { "no frames", 1, 44100.0, 0, false, false, 0, 0 },
        { "64 channels", 64, 44100.0, 1000, true, true, 64, 44100.0 },
        { "65 channels", 65, 44100.0, 1000, false, false, 0, 0 },
        { "60 seconds", 1, 8000.0, 480000, true, true, 1, 8000.0 },
        { "a frame over 60 seconds", 1, 8000.0, 480001, true, false, 1, 8000.0 },
        { "all the samples allowed", 2, 768000.0, maxSamples / 2, true, true, 2, 768000.0 },
        { "one frame too many samples", 2, 768000.0, maxSamples / 2 + 1, true, false, 2, 768000.0 },
        { "a rate no recording has", 1, 1.0e6, 1000, false, false, 0, 0 },
        { "an infinite rate", 1, std::numeric_limits<double>::infinity(), 1000, false, false, 0, 0 },
        { "hours at 0 Hz", 1, 0.0, 44100 * 3600, true, false, 1, 44100.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        format->channels = c.channels;
        format->rate = c.rate;
        format->length = c.length;

        const auto opened = ozm::openAudioFile (formats, file);
        // A null reader is how a refusal shows. This has to stop the test on a mismatch, since the
        // fields read below mean something only for an opened file.
        ASSERT_EQ (opened.reader != nullptr, c.opens);
        EXPECT_EQ (ozm::openWholeAudioFile (formats, file).reader != nullptr, c.opensWhole);

        if (c.opens)
        {
            EXPECT_EQ (opened.frames, c.length);
            EXPECT_EQ (opened.channels, c.expectedChannels);
            EXPECT_EQ (opened.sampleRate, c.expectedRate);
        }
    }
}

// The same functions on files from disk: an intact one, one cut short, and four things that are no
// audio file at all.
TEST (AudioFileOpener, RealFiles)
{
    testutil::TempDir temp;
    auto& formats = ozm::basicAudioFormats();

    const auto stereo = temp["stereo.wav"];
    // 48000 Hz and two channels differ from the defaults of 44100 Hz and one, so a fallback to
    // those would be noticed.
    ASSERT_TRUE (testutil::writeWav (stereo, testutil::makeConstant (2, 1000, 0.25f), 48000.0, 16));
    const auto opened = ozm::openWholeAudioFile (formats, stereo);
    ASSERT_NE (opened.reader, nullptr);
    EXPECT_EQ (opened.frames, 1000);
    EXPECT_EQ (opened.channels, 2);
    EXPECT_EQ (opened.sampleRate, 48000.0);

    // A header that claims more than the file's bytes can hold is believed only as far as they go.
    const auto cut = temp["cut.wav"];
    ASSERT_TRUE (testutil::writeWav (cut, testutil::makeConstant (1, 40000, 0.25f), 44100.0, 16));
    juce::MemoryBlock data;
    ASSERT_TRUE (cut.loadFileAsData (data));
    // 40000 mono frames of 16 bits take 80000 bytes plus the header. A quarter of the file keeps
    // the header whole and leaves room for a little under or about 10000 frames.
    ASSERT_TRUE (cut.replaceWithData (data.getData(), data.getSize() / 4));
    const auto truncated = ozm::openAudioFile (formats, cut);
    ASSERT_NE (truncated.reader, nullptr);
    // The reader itself still repeats the header's claim, so callers have to use the frames field
    // for the length that is really there.
    EXPECT_EQ (truncated.reader->lengthInSamples, 40000);
    // A quarter of the bytes at two bytes a frame is the size divided by 8; the extra one allows
    // for rounding. The lower bound makes sure the audio that is left is not thrown away.
    EXPECT_LE (truncated.frames, (juce::int64) data.getSize() / 8 + 1);
    EXPECT_GT (truncated.frames, 9000);

    const auto text = temp["text.wav"];
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    const auto folder = temp["folder.wav"];
    ASSERT_TRUE (folder.createDirectory());
    // The default-constructed file has an empty path. All four must give a null reader and not
    // fail in some other way.
    for (const auto& f : { text, folder, temp["missing.wav"], juce::File() })
        EXPECT_EQ (ozm::openAudioFile (formats, f).reader, nullptr) << f.getFullPathName();
}

TEST (AudioFileOpener, KeyCacheStillAnalysesTheStartOfLongFiles)
{
    // Too long to load as a kick, but the cache only ever reads its first 1.5 s.
    testutil::TempDir temp;
    // 61 seconds at 8000 Hz are 488000 frames, one second over the limit for loading whole; the
    // check below confirms that before the cache is asked.
    const auto longKick = temp["long.wav"];
    ASSERT_TRUE (testutil::writeWav (longKick, testutil::makeKick (8000.0, 61.0, 150.0, 55.0), 8000.0, 16));
    ASSERT_EQ (ozm::openWholeAudioFile (ozm::basicAudioFormats(), longKick).reader, nullptr);

    ozm::AnalysisService cache (ozm::AnalysisStore::defaultFile());
    ozm::KeyResult r;
    const auto start = juce::Time::getMillisecondCounter();
    // The lookup is repeated until it has an answer, with the message loop run for 10 ms in
    // between so queued messages are delivered. The counter is unsigned, so the elapsed time stays
    // right even if it wraps. After 10 seconds the loop gives up and the check below decides.
    while (! cache.lookup (longKick, r) && juce::Time::getMillisecondCounter() - start < 10000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_TRUE (r.valid);
}

namespace
{
// Joins the parts in order with nothing between them, so chunk layouts can be written out field by
// field.
juce::MemoryBlock bytes (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;
    for (const auto& p : parts)
        all.append (p.getData(), p.getSize());
    return all;
}

// The terminating zero is left out, so a payload that needs one has to add it itself.
juce::MemoryBlock text (const char* s) { return { s, std::strlen (s) }; }
juce::MemoryBlock zeros (size_t n) { juce::MemoryBlock b (n, true); return b; }

juce::MemoryBlock u8 (juce::uint8 v) { return { &v, 1 }; }
// Swapping only on hosts of the other byte order gives the same bytes everywhere: le32 (10) is 0a
// 00 00 00 and be32 (10) is 00 00 00 0a.
juce::MemoryBlock le32 (juce::uint32 v) { v = juce::ByteOrder::swapIfBigEndian (v); return { &v, 4 }; }
juce::MemoryBlock be32 (juce::uint32 v) { v = juce::ByteOrder::swapIfLittleEndian (v); return { &v, 4 }; }
juce::MemoryBlock be16 (juce::uint16 v) { v = juce::ByteOrder::swapIfLittleEndian (v); return { &v, 2 }; }

/** A WAV or AIFF file written by JUCE, with one chunk added after the audio (sizes fixed up). */
juce::MemoryBlock withChunk (bool aiff, const char* type, const juce::MemoryBlock& payload)
{
    juce::MemoryBlock file;
    {
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aif;
        auto& format = aiff ? static_cast<juce::AudioFormat&> (aif) : wav;
        // The writer owns the stream and completes the file's header when it is destroyed. The
        // inner scope ends both before the block is read or extended below.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::MemoryOutputStream (file, false), 44100.0, 1, 16, {}, 0));
        const auto kick = testutil::makeKick (44100.0, 0.05);
        writer->writeFromAudioSampleBuffer (kick, 0, kick.getNumSamples());
    }
    if (type != nullptr)
    {
        // The size field counts the payload alone. An odd payload is followed by one zero byte
        // that the field leaves out: 11 bytes are announced as 11 and take up 12.
        const auto size = (juce::uint32) payload.getSize();
        file = bytes ({ file, text (type), aiff ? be32 (size) : le32 (size), payload, zeros (size & 1) });
        // The container's size field, at offset 4, does not count the first 8 bytes of the file,
        // and it has to be taken after the chunk and its padding are added.
        const auto riffSize = (juce::uint32) file.getSize() - 8;
        file.copyFrom ((aiff ? be32 (riffSize) : le32 (riffSize)).getData(), 4, 4);
    }
    return file;
}

juce::AudioBuffer<float> decode (const ozm::OpenedAudioFile& f)
{
    juce::AudioBuffer<float> b (f.channels, (int) f.frames);
    f.reader->read (&b, 0, (int) f.frames, 0, true, true);
    return b;
}
} // namespace

// Each case writes the same kick with and without one extra chunk. The chunk must be reported when
// its text is bad, and in either case the file must open and decode to the same audio.
TEST (AudioFileOpener, MetadataTextThatIsNotUtf8IsHiddenFromTheReaderNotRefused)
{
    testutil::TempDir temp;
    auto& formats = ozm::basicAudioFormats();
    // Eleven bytes that are not UTF-8: e9 would need continuation bytes but a space follows, and
    // b5 is a continuation byte with nothing before it.
    const auto latin1 = text ("Caf\xe9 Kick \xb5");

    const struct
    {
        const char* what;
        bool aiff;
        const char* type;
        // Inner sizes are worked out by hand. A label counts its 4-byte id and the text, so 4 + 11
        // = 15; the valid UTF-8 label counts 4 + 6 = 10, its terminating zero included. The bext
        // cases pad to 602 bytes, and the coding history starts after them.
        juce::MemoryBlock payload;
        // True when exactly one chunk must be reported. That includes a label of 2 bytes, too
        // short for its 4-byte id, though it holds no bad text.
        bool hidden;
    } cases[] = {
        { "Trkn", false, "Trkn", latin1, true },
        { "iXML", false, "iXML", bytes ({ text ("<BWFXML><NOTE>"), latin1, text ("</NOTE></BWFXML>") }), true },
        { "axml", false, "axml", bytes ({ text ("<ebuCoreMain>"), latin1, text ("</ebuCoreMain>") }), true },
        { "bext description", false, "bext", bytes ({ latin1, zeros (602 - latin1.getSize()) }), true },
        { "bext originator", false, "bext", bytes ({ zeros (256), latin1, zeros (602 - 256 - latin1.getSize()) }), true },
        { "bext coding history", false, "bext", bytes ({ zeros (602), text ("A=PCM,T="), latin1 }), true },
        { "cue label", false, "LIST", bytes ({ text ("adtl"), text ("labl"), le32 (4 + (juce::uint32) latin1.getSize()), le32 (1), latin1 }), true },
        { "cue note", false, "LIST", bytes ({ text ("adtl"), text ("note"), le32 (4 + (juce::uint32) latin1.getSize()), le32 (1), latin1 }), true },
        { "region text", false, "LIST", bytes ({ text ("adtl"), text ("ltxt"), le32 (20 + (juce::uint32) latin1.getSize()), zeros (20), latin1 }), true },
        { "label shorter than its id", false, "LIST", bytes ({ text ("adtl"), text ("labl"), le32 (2), zeros (2) }), true },
        { "AIFF marker", true, "MARK", bytes ({ be16 (1), be16 (1), be32 (0), u8 ((juce::uint8) latin1.getSize()), latin1 }), true }, // odd length: no pad
        { "AIFF comment", true, "COMT", bytes ({ be16 (1), be32 (0), be16 (0), be16 ((juce::uint16) latin1.getSize()), latin1 }), true },
        // The reader decodes these itself: nothing to hide.
        { "Latin-1 INFO title", false, "LIST", bytes ({ text ("INFO"), text ("INAM"), le32 ((juce::uint32) latin1.getSize()), latin1 }), false },
        { "UTF-8 Trkn", false, "Trkn", text ("Caf\xc3\xa9"), false },
        { "UTF-8 cue label", false, "LIST", bytes ({ text ("adtl"), text ("labl"), le32 (10), le32 (1), juce::MemoryBlock ("Caf\xc3\xa9", 6) }), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto ext = c.aiff ? ".aiff" : ".wav";
        const auto plain = temp[juce::String ("plain") + ext], tagged = temp[juce::String ("tagged") + ext];
        const auto plainData = withChunk (c.aiff, nullptr, {}), taggedData = withChunk (c.aiff, c.type, c.payload);
        ASSERT_TRUE (plain.replaceWithData (plainData.getData(), plainData.getSize()));
        ASSERT_TRUE (tagged.replaceWithData (taggedData.getData(), taggedData.getSize()));

        // Reads the block in place without copying it, so the tagged data has to outlive the
        // stream.
        juce::MemoryInputStream in (taggedData, false);
        EXPECT_EQ (ozm::findChunksWithBadText (in).size(), c.hidden ? 1u : 0u);

        // Opens with the audio it would have without the chunk (JUCE's assertions are on in the sanitizer run).
        const auto expected = ozm::openWholeAudioFile (formats, plain), opened = ozm::openWholeAudioFile (formats, tagged);
        ASSERT_NE (expected.reader, nullptr);
        ASSERT_NE (opened.reader, nullptr);
        // The loop below runs over the first buffer's length and reads both, so the lengths have
        // to agree before it starts.
        ASSERT_EQ (opened.frames, expected.frames);
        const auto a = decode (expected), b = decode (opened);
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;
    }
}
