// Checks the kicks dov_kickgen synthesises into the build's "DOV Presets" folder: each file
// is what the manifest says, sounds clean at its ends, and reads as the note it was made in.

#include "keys/KeyDetector.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#ifndef DOV_FACTORY_KICKS_DIR

// Fails rather than breaking the whole test build while the definition is missing.
TEST (FactoryKicks, BuildNamesTheKicksFolder)
{
    FAIL() << "dov_tests needs DOV_FACTORY_KICKS_DIR, the folder dov_kickgen writes the kicks to";
}

#else

namespace
{
struct FactoryKick
{
    juce::String fileName;
    int note = 0;
    int sampleRate = 0;
    int channels = 0;
    int bits = 0;
    int lengthMs = 0;

    juce::AudioBuffer<float> audio;
    double fileRate = 0.0;
    int fileBits = 0;
};

juce::File kicksFolder()
{
    return juce::File (juce::String::fromUTF8 (DOV_FACTORY_KICKS_DIR));
}

juce::File manifestFile()
{
    return kicksFolder().getSiblingFile ("factory-kicks.txt");
}

class FactoryKicks : public ::testing::Test
{
protected:
    static std::vector<FactoryKick>* kicks;
    static juce::String problem; // why the set could not be loaded, empty when it was

    static void SetUpTestSuite()
    {
        kicks = new std::vector<FactoryKick>();
        problem = {};

        if (! manifestFile().existsAsFile())
        {
            problem = manifestFile().getFullPathName() + " is missing; build the dov_factory_kicks target";
            return;
        }

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        juce::StringArray lines;
        lines.addLines (manifestFile().loadFileAsString());

        for (const auto& line : lines)
        {
            if (line.trim().isEmpty() || line.startsWith ("#"))
                continue;

            juce::StringArray fields;
            fields.addTokens (line, "\t", "");

            if (fields.size() != 6)
            {
                problem = "malformed manifest line: " + line;
                return;
            }

            FactoryKick k;
            k.fileName = fields[0];
            k.note = fields[1].getIntValue();
            k.sampleRate = fields[2].getIntValue();
            k.channels = fields[3].getIntValue();
            k.bits = fields[4].getIntValue();
            k.lengthMs = fields[5].getIntValue();

            std::unique_ptr<juce::AudioFormatReader> reader (
                formats.createReaderFor (kicksFolder().getChildFile (k.fileName)));

            if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 20))
            {
                problem = "cannot read " + k.fileName;
                return;
            }

            k.fileRate = reader->sampleRate;
            k.fileBits = (int) reader->bitsPerSample;
            k.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&k.audio, 0, k.audio.getNumSamples(), 0, true, true);
            kicks->push_back (std::move (k));
        }
    }

    static void TearDownTestSuite()
    {
        delete kicks;
        kicks = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE (problem.isEmpty()) << problem;
        ASSERT_GE (kicks->size(), 20u);
    }
};

std::vector<FactoryKick>* FactoryKicks::kicks = nullptr;
juce::String FactoryKicks::problem;

double gainToDb (double gain)
{
    return 20.0 * std::log10 (std::max (gain, 1.0e-12));
}
} // namespace

TEST_F (FactoryKicks, FolderHoldsExactlyTheListedKicks)
{
    std::set<juce::String> listed;

    for (const auto& k : *kicks)
        EXPECT_TRUE (listed.insert (k.fileName.toLowerCase()).second) << "listed twice: " << k.fileName;

    for (const auto& f : kicksFolder().findChildFiles (juce::File::findFiles, false, "*"))
        EXPECT_EQ (listed.count (f.getFileName().toLowerCase()), 1u) << "not in the manifest: " << f.getFileName();
}

TEST_F (FactoryKicks, FilesHaveTheListedFormatAndCleanEnds)
{
    for (const auto& k : *kicks)
    {
        SCOPED_TRACE (k.fileName.toStdString());
        const auto& audio = k.audio;
        const int n = audio.getNumSamples();

        EXPECT_EQ (k.fileRate, (double) k.sampleRate);
        EXPECT_EQ (audio.getNumChannels(), k.channels);
        EXPECT_EQ (k.fileBits, k.bits);
        EXPECT_NEAR (n, k.lengthMs * k.fileRate / 1000.0, 1.0);

        const double peakDb = gainToDb (audio.getMagnitude (0, n));
        EXPECT_GE (peakDb, -3.0);
        EXPECT_LE (peakDb, -0.1);

        const int tail = (int) std::lround (0.005 * k.fileRate);
        EXPECT_LT (gainToDb (audio.getMagnitude (n - tail, tail)), -60.0) << "the end would click";

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            double sum = 0.0;

            for (int i = 0; i < n; ++i)
                sum += audio.getSample (ch, i);

            EXPECT_LT (std::abs (sum / n), 1.0e-3) << "DC offset on channel " << ch;
            EXPECT_LT (std::abs (audio.getSample (ch, 0)), 0.01f) << "the start would click";
        }
    }
}

TEST_F (FactoryKicks, KeyDetectorFindsTheNoteEachKickWasMadeIn)
{
    for (const auto& k : *kicks)
    {
        SCOPED_TRACE (k.fileName.toStdString());
        const auto key = ozm::KeyDetector::detect (k.audio, k.fileRate);

        ASSERT_TRUE (key.valid);
        EXPECT_EQ (key.note, k.note) << "found " << key.noteName() << " at " << key.hz << " Hz";
        EXPECT_LE (std::abs (key.cents), 20.0f);
        EXPECT_FALSE (key.approx) << "the body must settle, spread " << key.settled << " semitones";
    }
}

#endif
