// The drag-out: the file a user drops into a project must sound exactly as the instrument does.
#include "TestUtils.h"
#include "engine/DragOutRender.h"
#include "engine/PluginProcessor.h"
#include "library/DisplayName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace ids = ozm::ParamIDs;
namespace dragout = ozm::dragout;

namespace
{
/** The system temp folder, and so the drag root, points into a folder of the test's own. */
struct DragOutFixture : ::testing::Test
{
    testutil::TempDir sandbox;
    std::optional<std::string> savedTmp;
    testutil::TempDir kicks;

    void SetUp() override
    {
        if (const char* t = std::getenv ("TMPDIR"))
            savedTmp = t;
        ::setenv ("TMPDIR", sandbox.dir.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        if (savedTmp)
            ::setenv ("TMPDIR", savedTmp->c_str(), 1);
        else
            ::unsetenv ("TMPDIR");
    }

    static void setRaw (DovAudioProcessor& p, const char* id, float value)
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    /** What a host hears for one note: blocks of 512 at the kick's own rate, one silent block
        first so that OUTPUT has settled. */
    static juce::AudioBuffer<float> hostRender (DovAudioProcessor& p, double rate, int frames)
    {
        p.prepareToPlay (rate, 512);
        juce::AudioBuffer<float> block (2, 512), out (2, frames);
        juce::MidiBuffer midi;
        p.processBlock (block, midi);

        for (int pos = 0; pos < frames; pos += 512)
        {
            midi.clear();
            if (pos == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
            p.processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, pos, block, c, 0, std::min (512, frames - pos));
        }
        return out;
    }

    struct WavRead
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        unsigned int bits = 0;
    };

    static WavRead readBack (const juce::File& f)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (f), true));
        WavRead r;
        if (reader == nullptr)
            return r;
        r.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&r.audio, 0, (int) reader->lengthInSamples, 0, true, true);
        r.rate = reader->sampleRate;
        r.bits = reader->bitsPerSample;
        return r;
    }

    juce::File instanceFolder (const DovAudioProcessor& p) const { return dragout::dragRoot().getChildFile (p.instanceId); }
};

juce::AudioBuffer<float> stereoKick (double rate, bool sameChannels)
{
    auto left = testutil::makeKick (rate, 0.4, 150.0, 55.0);
    auto right = testutil::makeKick (rate, 0.4, 170.0, 48.0, 1, 0.6f);
    juce::AudioBuffer<float> b (2, left.getNumSamples());
    b.copyFrom (0, 0, left, 0, 0, left.getNumSamples());
    b.copyFrom (1, 0, sameChannels ? left : right, 0, 0, left.getNumSamples());
    return b;
}
} // namespace

TEST_F (DragOutFixture, FileMatchesWhatTheHostHearsForEverySetting)
{
    struct Kick { const char* name; double rate; juce::AudioBuffer<float> audio; };
    const Kick sources[] = {
        { "mono 44.1", 44100.0, testutil::makeKick (44100.0, 0.4) },
        { "mono 48", 48000.0, testutil::makeKick (48000.0, 0.4) },
        { "stereo 44.1", 44100.0, stereoKick (44100.0, false) },
        { "stereo 48", 48000.0, stereoKick (48000.0, false) },
        { "stereo 48 same channels", 48000.0, stereoKick (48000.0, true) },
    };

    struct Setting { const char* name; float transient, punch, length, tone, tune, outputDb; };
    const Setting settings[] = {
        { "defaults", 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f },
        { "transient", 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f },
        { "punch", 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f },
        { "short length", 0.0f, 0.0f, 0.15f, 0.0f, 0.0f, 0.0f },
        { "dark", 0.0f, 0.0f, 1.0f, -1.0f, 0.0f, 0.0f },
        { "bright", 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f },
        { "tune +12", 0.0f, 0.0f, 1.0f, 0.0f, 12.0f, 0.0f },
        { "tune -12", 0.0f, 0.0f, 0.6f, 0.0f, -12.0f, 0.0f },
        { "output +12 into the clipper", 0.5f, 0.8f, 1.0f, 0.3f, 0.0f, 12.0f },
        { "output -INF", 0.7f, 0.7f, 0.5f, 0.5f, 3.0f, -60.0f },
        { "everything", 0.6f, 0.9f, 0.4f, -0.4f, -5.0f, -7.5f },
    };

    const float lsb = 1.0f / 8388608.0f; // one step of 24 bits

    for (const auto& source : sources)
    {
        const auto kickFile = kicks[juce::String (source.name) + ".wav"];
        ASSERT_TRUE (testutil::writeWav (kickFile, source.audio, source.rate));

        for (const auto& s : settings)
        {
            SCOPED_TRACE (juce::String (source.name) + ", " + s.name);
            DovAudioProcessor p;
            ASSERT_TRUE (p.loadSample (kickFile));
            setRaw (p, ids::transientAmount, s.transient);
            setRaw (p, ids::punchAmount, s.punch);
            setRaw (p, ids::lengthAmount, s.length);
            setRaw (p, ids::toneAmount, s.tone);
            setRaw (p, ids::tuneSemitones, s.tune);
            setRaw (p, ids::outputGainDb, s.outputDb);

            const auto file = dragout::writeDragFile (p);
            ASSERT_TRUE (file.existsAsFile());
            const auto written = readBack (file);
            EXPECT_EQ (written.bits, 24u);
            EXPECT_EQ (written.rate, source.rate);

            // The render length plus a second: what the host plays after the file ends must be silent.
            const int frames = source.audio.getNumSamples();
            const int renderLength = (int) std::ceil (frames / std::exp2 (s.tune / 12.0)) + (int) (0.1 * source.rate);
            const auto host = hostRender (p, source.rate, renderLength + (int) source.rate);

            int last = 0;
            bool channelsAgree = true;
            for (int i = 0; i < host.getNumSamples(); ++i)
            {
                const float l = host.getSample (0, i), r = host.getSample (1, i);
                if (std::abs (l) > 0.00001f || std::abs (r) > 0.00001f)
                    last = i;
                channelsAgree = channelsAgree && l == r;
            }
            EXPECT_LT (last, renderLength) << "the host still sounds after the rendered length";

            const int expectedLength = std::max (last + 1, (int) (0.005 * source.rate));
            ASSERT_EQ (written.audio.getNumSamples(), expectedLength);
            ASSERT_EQ (written.audio.getNumChannels(), channelsAgree ? 1 : 2);

            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < expectedLength; ++i)
                    worst = std::max (worst, std::abs (written.audio.getSample (std::min (c, written.audio.getNumChannels() - 1), i)
                                                       - host.getSample (c, i)));
            EXPECT_LE (worst, lsb);

            if (s.outputDb <= -59.9f)
            {
                EXPECT_EQ (written.audio.getMagnitude (0, written.audio.getNumSamples()), 0.0f);
            }
        }
    }
}

TEST (DragOutTrim, EndsAfterTheLastAudibleFrameButKeepsFiveMilliseconds)
{
    struct Case { const char* name; int frames; int loudFrame; float level; int expected; };
    const Case cases[] = {
        { "silence keeps 5 ms", 44100, -1, 0.0f, 220 },
        { "early sound keeps 5 ms", 44100, 10, 0.5f, 220 },
        { "sound ends later", 44100, 1000, 0.5f, 1001 },
        { "at the threshold is silence", 44100, 1000, 0.00001f, 220 },
        { "just above it is not", 44100, 1000, 0.0000101f, 1001 },
        { "loud to the end", 300, 299, 0.5f, 300 },
        { "shorter than 5 ms", 100, -1, 0.0f, 100 },
    };

    for (const auto& c : cases)
    {
        for (int channel : { 0, 1 })
        {
            juce::AudioBuffer<float> b (2, c.frames);
            b.clear();
            if (c.loudFrame >= 0)
                b.setSample (channel, c.loudFrame, -c.level);
            dragout::trimSilence (b, 44100.0);
            EXPECT_EQ (b.getNumSamples(), c.expected) << c.name << ", channel " << channel;
            if (c.loudFrame >= 0 && c.loudFrame < b.getNumSamples())
            {
                EXPECT_EQ (b.getSample (channel, c.loudFrame), -c.level) << "content kept";
            }
        }
    }
}

TEST (DragOutMono, OnlyWhenEveryFrameAgrees)
{
    auto same = testutil::makeKick (44100.0, 0.1, 150.0, 55.0, 2);
    dragout::reduceToMonoIfSame (same);
    EXPECT_EQ (same.getNumChannels(), 1);

    auto differs = testutil::makeKick (44100.0, 0.1, 150.0, 55.0, 2);
    differs.setSample (1, differs.getNumSamples() - 1, 0.25f);
    dragout::reduceToMonoIfSame (differs);
    EXPECT_EQ (differs.getNumChannels(), 2);
}

TEST_F (DragOutFixture, NamesAreUniqueAndTooOldFilesAndFoldersGo)
{
    const auto kickFile = kicks["Deep Kick 7.wav"];
    ASSERT_TRUE (testutil::writeWav (kickFile, testutil::makeKick (44100.0, 0.2), 44100.0));
    DovAudioProcessor p;
    ASSERT_TRUE (p.loadSample (kickFile));

    const auto base = juce::File::createLegalFileName (ozm::makePresetDisplayName ("Deep Kick 7.wav") + " (DOV)");
    const auto first = dragout::writeDragFile (p);
    const auto second = dragout::writeDragFile (p);
    EXPECT_EQ (first, instanceFolder (p).getChildFile (base + ".wav"));
    EXPECT_EQ (second, instanceFolder (p).getChildFile (base + "(2).wav"));

    // Old drags: this instance's own wav files after 5 minutes, other instances' folders after 24 hours.
    const auto now = juce::Time::getCurrentTime();
    auto age = [&] (const juce::File& f, int seconds) { ASSERT_TRUE (f.setLastModificationTime (now - juce::RelativeTime::seconds (seconds))); };
    auto make = [&] (const juce::File& f, int seconds) { f.getParentDirectory().createDirectory(); f.replaceWithText ("x"); age (f, seconds); };

    const auto own = instanceFolder (p);
    make (own.getChildFile ("old.wav"), 301);
    make (own.getChildFile ("recent.wav"), 290);
    make (own.getChildFile ("old.txt"), 3600);
    const auto gone = dragout::dragRoot().getChildFile ("gone-instance");
    make (gone.getChildFile ("k.wav"), 100000);
    age (gone, 86401);
    const auto live = dragout::dragRoot().getChildFile ("live-instance");
    make (live.getChildFile ("k.wav"), 100000);
    age (live, 86000);
    // A link in the drag root is removed as itself; what it points to stays.
    testutil::TempDir elsewhere;
    make (elsewhere["keep.wav"], 100000);
    const auto link = dragout::dragRoot().getChildFile ("link-instance");
    ASSERT_TRUE (elsewhere.dir.createSymbolicLink (link, true));
    age (elsewhere.dir, 100000);
    age (own, 100000); // never this instance's own folder

    const auto third = dragout::writeDragFile (p);
    EXPECT_TRUE (third.existsAsFile());
    EXPECT_FALSE (own.getChildFile ("old.wav").exists());
    EXPECT_TRUE (own.getChildFile ("recent.wav").exists());
    EXPECT_TRUE (own.getChildFile ("old.txt").exists());
    EXPECT_TRUE (first.existsAsFile() && second.existsAsFile());
    EXPECT_FALSE (gone.exists());
    EXPECT_TRUE (live.getChildFile ("k.wav").exists());
    EXPECT_FALSE (link.isSymbolicLink());
    EXPECT_TRUE (elsewhere["keep.wav"].existsAsFile());
}

TEST_F (DragOutFixture, NothingIsWrittenWithoutAKickOrAFolder)
{
    DovAudioProcessor empty;
    ASSERT_EQ (empty.kickSound.buffer.getNumSamples(), 0);
    EXPECT_EQ (dragout::writeDragFile (empty), juce::File());
    EXPECT_FALSE (dragout::dragRoot().exists());

    const auto kickFile = kicks["k.wav"];
    ASSERT_TRUE (testutil::writeWav (kickFile, testutil::makeKick (44100.0, 0.2), 44100.0));
    DovAudioProcessor p;
    ASSERT_TRUE (p.loadSample (kickFile));
    instanceFolder (p).getParentDirectory().createDirectory();
    instanceFolder (p).replaceWithText ("a file where the folder belongs");
    EXPECT_EQ (dragout::writeDragFile (p), juce::File());
}

TEST_F (DragOutFixture, ADraggedOutKickIsNeverImportedAgain)
{
    const auto kickFile = kicks["k.wav"];
    ASSERT_TRUE (testutil::writeWav (kickFile, testutil::makeKick (44100.0, 0.2), 44100.0));
    DovAudioProcessor p;
    ASSERT_TRUE (p.loadSample (kickFile));
    const auto file = dragout::writeDragFile (p);
    ASSERT_TRUE (file.existsAsFile());

    EXPECT_TRUE (p.importUserKicks ({ file }, {}).isEmpty());
    EXPECT_TRUE (p.importUserKicks ({ dragout::dragRoot() }, {}).isEmpty());
    EXPECT_TRUE (p.scanUserKicks().isEmpty());
}
