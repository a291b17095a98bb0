/*
 * Runs DovAudioProcessor::loadSample against real files written to a temporary folder, from
 * ordinary kicks to cut, mislabelled and implausible ones. Each fixture test starts with a known
 * two-channel kick already loaded, so a refused load is judged by that kick still being in place.
 * Bad files are mostly made by writing a valid one and then cutting or overwriting its bytes,
 * which keeps the rest of the file believable. Some tests carry on through processBlock, because
 * what is stored and what is heard are checked separately.
 */
#include "TestUtils.h"
#include "ProcessorProbe.h"
#include "engine/PluginProcessor.h"
#include "library/AudioFileOpener.h"
#include "library/WavHeaderCheck.h"

#include <gtest/gtest.h>

namespace
{
// Members are destroyed in reverse order, so the processor goes before the temporary folder whose
// files it has loaded. A fatal failure in SetUp keeps the test body from running, so tests may
// assume good.wav is loaded.
struct LoadSampleFixture : ::testing::Test
{
    testutil::TempDir temp;
    DovAudioProcessor proc;
    juce::File good;

    void SetUp() override
    {
        good = temp["good.wav"];
        // Half a second at 44100 Hz is 22050 frames in two channels, the exact shape
        // expectUnchanged looks for; change one and the other must follow.
        ASSERT_TRUE (testutil::writeWav (good, testutil::makeKick (44100.0, 0.5, 120.0, 55.0, 2), 44100.0));
        ASSERT_TRUE (proc.loadSample (good));
        proc.prepareToPlay (44100.0, 64);
    }

    // Compares path, name and buffer shape with good.wav, not the sample values. It is meaningful
    // only while good.wav is the last file that loaded successfully.
    void expectUnchanged()
    {
        EXPECT_EQ (proc.samplePath, good.getFullPathName());
        EXPECT_EQ (proc.kickSound.fileName, "good.wav");
        EXPECT_EQ (proc.kickSound.buffer.getNumChannels(), 2);
        EXPECT_EQ (proc.kickSound.buffer.getNumSamples(), 22050);
    }

    /** Overwrites bytes of a file in place. */
    static void patch (const juce::File& f, int offset, std::initializer_list<juce::uint8> bytes)
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (f.loadFileAsData (data));
        // Nothing checks the range, so the caller must keep offset plus the number of bytes inside
        // the file.
        int i = offset;
        for (auto b : bytes)
            static_cast<juce::uint8*> (data.getData())[i++] = b;
        ASSERT_TRUE (f.replaceWithData (data.getData(), data.getSize()));
    }
};
} // namespace

TEST_F (LoadSampleFixture, LoadsTheFileAsDecodedAndDetectsItsKey)
{
    EXPECT_EQ (proc.kickSound.sampleRate, 44100.0);
    // Held to the end of the test, so valid and note are read from the same detected key.
    const juce::SpinLock::ScopedLockType lock (proc.keyLock);
    EXPECT_TRUE (proc.currentKey.valid);
    // 55 Hz is three octaves below A at 440 Hz, which is note 69, and 69 - 36 = 33.
    EXPECT_EQ (proc.currentKey.note, 33) << "the 55 Hz body is an A1";
}

TEST_F (LoadSampleFixture, UnreadableFilesChangeNothing)
{
    auto text = temp["notes.wav"];
    ASSERT_TRUE (text.replaceWithText ("these are not the samples you are looking for\n"));

    auto empty = temp["empty.wav"];
    // Unlike the other bad files, this one comes whole from the writer but holds no samples, so a
    // readable header alone must not count as a kick.
    ASSERT_TRUE (testutil::writeWav (empty, juce::AudioBuffer<float> (1, 0), 44100.0));

    auto zeroBytes = temp["zero.wav"];
    ASSERT_TRUE (zeroBytes.create());

    auto headerOnly = temp["header.wav"];
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (good.loadFileAsData (data));
        ASSERT_TRUE (headerOnly.replaceWithData (data.getData(), 30)); // cut inside the format chunk
    }

    // The state is checked after every file, so the first one to disturb the loaded kick is named
    // in the failure.
    for (const auto& f : { text, empty, zeroBytes, headerOnly, temp["missing.wav"], temp["folder"] })
    {
        EXPECT_FALSE (proc.loadSample (f)) << f.getFileName();
        expectUnchanged();
    }
}

TEST_F (LoadSampleFixture, TruncatedWavLoadsWhatIsThere)
{
    auto kick = testutil::makeKick (44100.0, 0.4, 120.0, 55.0, 1);
    auto cut = temp["cut.wav"];
    ASSERT_TRUE (testutil::writeWav (cut, kick, 44100.0, 16));
    juce::MemoryBlock data;
    ASSERT_TRUE (cut.loadFileAsData (data));
    // The header still claims all 17640 frames, 35280 bytes of 16-bit mono, but only about half of
    // those bytes remain, so roughly 8800 frames can be read.
    ASSERT_TRUE (cut.replaceWithData (data.getData(), data.getSize() / 2));

    ASSERT_TRUE (proc.loadSample (cut));
    const auto& b = proc.kickSound.buffer;
    // Fatal, because the next check reads sample 500.
    ASSERT_GT (b.getNumSamples(), 1000);
    // One 16-bit step is about 0.00003, so a tolerance of 0.0001 allows for rounding but not for
    // shifted or misread data.
    EXPECT_NEAR (b.getSample (0, 500), kick.getSample (0, 500), 1.0e-4f);
    for (int i = 0; i < b.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (b.getSample (0, i)));
}

TEST_F (LoadSampleFixture, SixChannelsAreAllStoredAndTheFirstTwoPlayed)
{
    juce::AudioBuffer<float> six (6, 4410);
    // Each channel gets its own constant level, 0.1 for the first up to 0.6 for the sixth, so one
    // sample value tells which channel it came from.
    for (int c = 0; c < 6; ++c)
        juce::FloatVectorOperations::fill (six.getWritePointer (c), 0.1f * (float) (c + 1), 4410);
    auto f = temp["six.wav"];
    ASSERT_TRUE (testutil::writeWav (f, six, 48000.0, 32));

    ASSERT_TRUE (proc.loadSample (f));
    EXPECT_EQ (proc.kickSound.buffer.getNumChannels(), 6);
    EXPECT_EQ (proc.kickSound.sampleRate, 48000.0);
    EXPECT_FLOAT_EQ (proc.kickSound.buffer.getSample (5, 100), 0.6f);

    // The buffer's contents are not set here, so the levels expected below depend on processBlock
    // overwriting them instead of adding to them.
    juce::AudioBuffer<float> out (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    proc.processBlock (out, midi);
    // The file is at 48000 Hz and playback at 44100, but a flat signal has the same value at every
    // read position, so the levels can be compared closely.
    EXPECT_NEAR (out.getSample (0, 10), 0.1f, 1.0e-6f);
    EXPECT_NEAR (out.getSample (1, 10), 0.2f, 1.0e-6f);
}

namespace
{
/** A format whose reader reports no sample rate and no channels, as odd system decoders can. */
struct SloppyFormat : juce::AudioFormat
{
    SloppyFormat() : juce::AudioFormat ("Sloppy", ".sloppy") {}
    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return false; }
    bool canDoMono() override { return true; }

    struct Reader : juce::AudioFormatReader
    {
        // The base class takes ownership of the stream and deletes it with the reader.
        explicit Reader (juce::InputStream* in) : juce::AudioFormatReader (in, "Sloppy")
        {
            sampleRate = 0.0;
            numChannels = 0;
            lengthInSamples = 1000;
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        // The destination pointers are typed as int but hold floats, because usesFloatingPointData
        // is set. A null entry is a channel the caller does not want.
        bool readSamples (int* const* dest, int numDest, int startOffset, juce::int64, int num) override
        {
            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr)
                    for (int i = 0; i < num; ++i)
                        reinterpret_cast<float*> (dest[c])[startOffset + i] = 0.25f;
            return true;
        }
    };

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override { return new Reader (in); }
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override { return nullptr; }
};
} // namespace

TEST_F (LoadSampleFixture, ReaderWithoutRateOrChannelsLoadsAsMonoAt44100)
{
    // The format manager takes ownership of the format, so it is not deleted here.
    DovProcessorProbe::formatManager (proc).registerFormat (new SloppyFormat(), false);
    auto f = temp["odd.sloppy"];
    // The reader never looks at the stream, so any content will do as long as the file exists.
    ASSERT_TRUE (f.replaceWithText ("x"));

    ASSERT_TRUE (proc.loadSample (f));
    EXPECT_EQ (proc.kickSound.sampleRate, 44100.0);
    EXPECT_EQ (proc.kickSound.buffer.getNumChannels(), 1);
    EXPECT_EQ (proc.kickSound.buffer.getNumSamples(), 1000);
}

TEST_F (LoadSampleFixture, WavClaimingZeroSampleRateIsRefused)
{
    // JUCE's WAV reader rejects such a header; the kick must stay as it was.
    auto f = temp["norate.wav"];
    ASSERT_TRUE (testutil::writeWav (f, testutil::makeConstant (1, 1000, 0.25f), 48000.0, 16));
    juce::MemoryBlock data;
    ASSERT_TRUE (f.loadFileAsData (data));
    // The chunk is searched for, since a writer may put other chunks ahead of it and a fixed
    // offset would then patch the wrong bytes.
    int fmt = -1;
    for (int i = 0; i + 4 <= (int) data.getSize() && fmt < 0; ++i)
        if (std::memcmp (static_cast<const char*> (data.getData()) + i, "fmt ", 4) == 0)
            fmt = i;
    ASSERT_GT (fmt, 0);
    // The rate follows the 4-byte id, 4-byte size, 2-byte format tag and 2-byte channel count,
    // hence 12 bytes from the start of the id.
    patch (f, fmt + 12, { 0, 0, 0, 0 }); // sample rate

    EXPECT_FALSE (proc.loadSample (f));
    expectUnchanged();
}

namespace
{
/** A short kick written by JUCE as WAV or AIFF, with its claimed rate patched (WAV only) and
    tiny chunks added before everything else, as damaged or hostile files come. */
juce::MemoryBlock claimingKick (bool aiff, juce::uint32 claimedRate, int chunksBefore)
{
    juce::MemoryBlock file;
    {
        // The inner scope matters: destroying the writer completes the header and closes its
        // stream, and only then does the block hold the finished file. Pointers into it are taken
        // afterwards.
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aif;
        auto& format = aiff ? static_cast<juce::AudioFormat&> (aif) : wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (file, false), 44100.0, 1, 16, {}, 0));
        const auto kick = testutil::makeKick (44100.0, 0.05);
        writer->writeFromAudioSampleBuffer (kick, 0, kick.getNumSamples());
    }

    auto* bytes = static_cast<char*> (file.getData());
    if (! aiff)
        for (int i = 12; i + 4 <= (int) file.getSize(); ++i)
            if (std::memcmp (bytes + i, "fmt ", 4) == 0)
            {
                const auto rate = juce::ByteOrder::swapIfBigEndian (claimedRate);
                std::memcpy (bytes + i + 12, &rate, 4);
                break;
            }

    juce::MemoryOutputStream out;
    // Both containers open with 12 bytes, an id, a size and a type, and the extra chunks must come
    // after these.
    out.write (file.getData(), 12);
    for (int i = 0; i < chunksBefore; ++i)
    {
        // Each added chunk is 12 bytes: id, size and four zero bytes of content. The even length
        // needs no padding, and the size is big-endian in AIFF but little-endian in WAV.
        out.write ("JUNK", 4);
        aiff ? out.writeIntBigEndian (4) : out.writeInt (4);
        out.writeInt (0);
    }
    out.write (bytes + 12, file.getSize() - 12);

    juce::MemoryBlock result (out.getData(), out.getDataSize());
    // The container size leaves out the first 8 bytes and must be redone after the insertion; ten
    // added chunks, for instance, raise it by 120.
    const auto size = (juce::uint32) result.getSize() - 8;
    auto* header = static_cast<char*> (result.getData()) + 4;
    const auto stored = aiff ? juce::ByteOrder::swapIfLittleEndian (size) : juce::ByteOrder::swapIfBigEndian (size);
    std::memcpy (header, &stored, 4);
    return result;
}
} // namespace

TEST_F (LoadSampleFixture, HeadersClaimingTheImpossibleAreRefusedAndChangeNothing)
{
    constexpr int most = ozm::maxChunksBeforeAudio;
    // The rate cases sit on both sides of each limit: 768000 loads and 768001 does not, 8000 loads
    // and 7999 does not. The chunk cases are built from the shared constant, so they move with it.
    const struct
    {
        const char* what;
        bool aiff;
        juce::uint32 rate;
        int chunks;
        bool loads;
    } cases[] = {
        { "2,147,483,647 Hz", false, 2147483647u, 0, false },
        { "a billion Hz", false, 1000000000u, 0, false },
        { "just over 768 kHz", false, 768001, 0, false },
        { "768 kHz", false, 768000, 0, true },
        { "8 kHz", false, 8000, 0, true },
        { "just under 8 kHz", false, 7999, 0, false },
        // JUCE's writer adds a few chunks of its own before the audio.
        { "WAV, a few hundred chunks", false, 44100, most - 8, true },
        { "WAV, one chunk more", false, 44100, most + 1, false },
        { "AIFF, a few hundred chunks", true, 44100, most - 8, true },
        { "AIFF, one chunk more", true, 44100, most + 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto f = temp[c.aiff ? "claims.aiff" : "claims.wav"];
        const auto data = claimingKick (c.aiff, c.rate, c.chunks);
        ASSERT_TRUE (f.replaceWithData (data.getData(), data.getSize()));

        // The one opener decides for the app, the plug-ins, imports and the key worker alike.
        EXPECT_EQ (ozm::openAudioFile (ozm::basicAudioFormats(), f).reader != nullptr, c.loads);
        EXPECT_EQ (proc.loadSample (f), c.loads);
        if (c.loads)
        {
            // claimingKick patches the rate only in WAV files, so an AIFF keeps the 44100 it was
            // written with.
            EXPECT_EQ (proc.kickSound.sampleRate, c.aiff ? 44100.0 : (double) c.rate);
            // Puts the known kick back, so the check below holds for accepted and refused files
            // alike and the next case starts from the same state.
            ASSERT_TRUE (proc.loadSample (good));
        }
        expectUnchanged();
    }
}

TEST_F (LoadSampleFixture, NonFiniteSamplesAreSilencedAtLoad)
{
    juce::AudioBuffer<float> b (1, 2000);
    juce::FloatVectorOperations::fill (b.getWritePointer (0), 0.5f, 2000);
    b.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    b.setSample (0, 20, std::numeric_limits<float>::infinity());
    auto f = temp["nan.wav"];
    // Written at 32 bits as floating point, since integer samples could not carry NaN or infinity
    // into the file.
    ASSERT_TRUE (testutil::writeWav (f, b, 44100.0, 32));

    ASSERT_TRUE (proc.loadSample (f));
    EXPECT_EQ (proc.kickSound.buffer.getSample (0, 10), 0.0f);
    EXPECT_EQ (proc.kickSound.buffer.getSample (0, 20), 0.0f);
    EXPECT_EQ (proc.kickSound.buffer.getSample (0, 30), 0.5f);
}

TEST_F (LoadSampleFixture, LoadingStopsTheVoiceAndTheNewKickPlaysAtItsRecordedPitch)
{
    juce::AudioBuffer<float> out (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    proc.processBlock (out, midi);
    ASSERT_TRUE (DovProcessorProbe::voice (proc).playing);

    auto f = temp["k48.wav"];
    ASSERT_TRUE (testutil::writeWav (f, testutil::makeKick (48000.0, 0.5, 120.0, 60.0, 2), 48000.0));
    ASSERT_TRUE (proc.loadSample (f));
    EXPECT_FALSE (DovProcessorProbe::voice (proc).isActive());
    EXPECT_EQ (proc.samplePath, f.getFullPathName());

    // Without this the old note-on would start the new kick, and the silence check would say
    // nothing about leftovers.
    midi.clear();
    proc.processBlock (out, midi);
    EXPECT_EQ (out.getMagnitude (0, 64), 0.0f) << "nothing stale is heard after the swap";

    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    proc.processBlock (out, midi);
    // The voice steps through the file by file rate over playback rate, about 1.088 file samples
    // per output sample, which keeps the recorded pitch.
    EXPECT_DOUBLE_EQ (DovProcessorProbe::voice (proc).rateRatio, 48000.0 / 44100.0);

    ASSERT_TRUE (proc.loadSample (f)) << "loading the same file again repeats the load";
    EXPECT_FALSE (DovProcessorProbe::voice (proc).isActive());
}
