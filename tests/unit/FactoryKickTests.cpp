// Checks the kicks dov_kickgen synthesises into the build's "DOV Presets" folder, measured on the
// built files: format, level, tuning by two independent measures, loudness, each character's
// sound, distinctness, names, and that the generator writes the same bytes again.

#include "KickMeasure.h"
#include "TestUtils.h"
#include "keys/KeyDetector.h"
#include "library/DisplayName.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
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
// Manifest columns, in order.
enum Column
{
    // The values index straight into FactoryKick::listed, so their order must match the order in
    // which the manifest is written. columnCount comes last and therefore equals the number of
    // columns, 15, which the loader demands of each line.
    fileColumn, characterColumn, noteColumn, rateColumn, channelsColumn, bitsColumn, lengthColumn,
    detectorColumn, phaseColumn, ratioColumn, harmonicsColumn, brightnessColumn, fallColumn,
    loudnessColumn, truePeakColumn, columnCount
};

struct FactoryKick
{
    juce::StringArray listed; // the manifest's fields
    juce::String fileName, character;
    int note = 0;

    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
    juce::int64 bytes = 0;

    kickmeasure::Figures measured;
    kickmeasure::Spectrogram spectrogram;
};

juce::File kicksFolder()
{
    // The path comes from a build definition and is decoded as UTF-8, so a folder name with
    // non-ASCII letters survives.
    return juce::File (juce::String::fromUTF8 (DOV_FACTORY_KICKS_DIR));
}

juce::File manifestFile()
{
    // The manifest sits beside the folder, not in it. Inside, it would count as an unlisted file
    // in the folder check.
    return kicksFolder().getSiblingFile ("factory-kicks.txt");
}

// The one loudness every kick is matched to: highest momentary loudness, LUFS.
constexpr double targetLufs = -13.0;

/** A character's sound, as ranges of what is measured on each of its kicks. */
struct CharacterRanges
{
    const char* name;
    double ratioLow, ratioHigh;           // pitch at 2 ms, x the settled fundamental
    double harmonicsLow, harmonicsHigh;   // 2nd + 3rd against the fundamental, 60-120 ms, dB
    double brightnessLow, brightnessHigh; // above 2 kHz in the first 10 ms, dB of all there
    double fallLow, fallHigh;             // to 60 dB down, ms
};

// The ranges overlap, so they can't tell characters apart: a pitch ratio of 2.5 fits six of them.
// A kick's character comes from the manifest, and its row here only confirms or rejects the
// figures measured on it.
const CharacterRanges characters[] = {
    //  name             ratio       harmonics     brightness    fall 60 dB
    { "Deep House",     2.0, 2.8,   -32, -20,     -45, -34,     520, 1000 },
    { "Classic House",  2.0, 2.7,   -24, -15,     -27, -19,     380,  620 },
    { "Tech House",     2.0, 2.8,   -20, -12,     -30, -21,     230,  460 },
    { "Garage",         2.4, 3.3,   -21, -13,     -30, -21,     200,  350 },
    { "Minimal",        2.4, 3.2,   -24, -15,     -24, -15,     150,  260 },
    { "Techno",         2.0, 3.2,   -16,  -9,     -35, -28,     690, 1080 },
    { "Peak Time",      3.1, 4.2,   -13,  -8,     -27, -17,     430,  690 },
    { "Sub 808",        1.3, 1.7,   -39, -26,     -38, -31,     850, 1350 },
};

// Matches the whole name, case included, and returns a pointer into the static table. An unknown
// character gives nullptr, which callers must test before reading a range.
const CharacterRanges* rangesFor (const juce::String& character)
{
    for (const auto& c : characters)
        if (character == c.name)
            return &c;

    return nullptr;
}

class FactoryKicks : public ::testing::Test
{
protected:
    static std::vector<FactoryKick>* kicks;
    static juce::String problem; // why the set could not be loaded, empty when it was

    // Loads and measures the set once, before the first test of the suite, because decoding and
    // analysing each file for each test would be slow. A failure is stored in problem and ends the
    // loading early; SetUp then reports it in every test. The tests share this data, so they must
    // not change it.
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

            FactoryKick k;
            // The separator is the tab alone, since names such as "Deep House" contain spaces.
            // With no quote characters given, quotation marks are ordinary text.
            k.listed.addTokens (line, "\t", "");

            if (k.listed.size() != columnCount)
            {
                problem = "malformed manifest line: " + line;
                return;
            }

            k.fileName = k.listed[fileColumn];
            k.character = k.listed[characterColumn];
            // Text that is not a number reads as 0, which the coverage test then rejects as lower
            // than 23.
            k.note = k.listed[noteColumn].getIntValue();
            const auto file = kicksFolder().getChildFile (k.fileName);
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

            // The upper limit of 1048576 frames, almost 22 seconds at 48 kHz, keeps a damaged
            // header from causing a huge allocation and makes the cast of the length to int below
            // lossless.
            if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 20))
            {
                problem = "cannot read " + k.fileName;
                return;
            }

            k.rate = reader->sampleRate;
            k.bits = (int) reader->bitsPerSample;
            k.bytes = file.getSize();
            k.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&k.audio, 0, k.audio.getNumSamples(), 0, true, true);
            // The tuning figures are taken relative to the listed note, so the note must be parsed
            // before this call.
            k.measured = kickmeasure::measure (k.audio, k.rate, k.note);
            k.spectrogram = kickmeasure::logSpectrogram (k.audio, k.rate);
            kicks->push_back (std::move (k));
        }
    }

    static void TearDownTestSuite()
    {
        // The vector is allocated before any early return in SetUpTestSuite, so this also frees it
        // after a failed load.
        delete kicks;
        kicks = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on
        // at least 64 fully loaded kicks and need no empty check of their own.
        ASSERT_TRUE (problem.isEmpty()) << problem;
        ASSERT_GE (kicks->size(), 64u);
    }
};

std::vector<FactoryKick>* FactoryKicks::kicks = nullptr;
juce::String FactoryKicks::problem;

juce::String noteName (int note)
{
    // The name is built through KeyResult so that the spelling expected in file names is the one
    // key detection reports, with no second table of note names to keep in step.
    ozm::KeyResult key;
    key.valid = true;
    key.note = note;
    return key.noteName();
}
} // namespace

TEST_F (FactoryKicks, FolderHoldsExactlyTheListedKicks)
{
    // Names are compared in lower case because two that differ only in case would be the same file
    // on some file systems. The folder is checked against the list here; a listed file that is
    // missing has already failed in the loader.
    std::set<juce::String> listed;

    for (const auto& k : *kicks)
        EXPECT_TRUE (listed.insert (k.fileName.toLowerCase()).second) << "listed twice: " << k.fileName;

    for (const auto& f : kicksFolder().findChildFiles (juce::File::findFiles, false, "*"))
        EXPECT_EQ (listed.count (f.getFileName().toLowerCase()), 1u) << "not in the manifest: " << f.getFileName();
}

TEST_F (FactoryKicks, LibraryCoversTheCharactersKeysAndRates)
{
    std::map<juce::String, int> perCharacter;
    std::array<int, 12> perPitchClass {};
    std::set<double> rates;
    juce::int64 totalBytes = 0;

    for (const auto& k : *kicks)
    {
        ++perCharacter[k.character];
        // The remainder folds octaves together: B0, note 23, and B1, note 35, both count under 11.
        ++perPitchClass[(size_t) (k.note % 12)];
        rates.insert (k.rate);
        totalBytes += k.bytes;
        EXPECT_NE (rangesFor (k.character), nullptr) << k.fileName << ": no ranges for " << k.character;
        EXPECT_GE (k.note, 23) << k.fileName << " is below B0";
        EXPECT_LE (k.note, 41) << k.fileName << " is above F2";
    }

    EXPECT_GE (perCharacter.size(), 8u);

    for (const auto& [character, count] : perCharacter)
        EXPECT_GE (count, 4) << character;

    for (size_t pc = 0; pc < 12; ++pc)
        EXPECT_GE (perPitchClass[pc], 3) << "pitch class " << noteName (60 + (int) pc);

    EXPECT_EQ (rates, (std::set<double> { 44100.0, 48000.0 }));
    EXPECT_LT (totalBytes, 20 * 1024 * 1024) << "installed set of " << totalBytes << " bytes";
}

TEST_F (FactoryKicks, NamesReadCharacterFirstThenANameAndTheKey)
{
    for (const auto& k : *kicks)
    {
        SCOPED_TRACE (k.fileName.toStdString());
        // A file called "Deep House - Example F1.wav" should thus display as "DEEP HOUSE - " first
        // and " F1" last, with the extension gone. The middle part is left unchecked.
        const auto display = ozm::makePresetDisplayName (k.fileName);

        EXPECT_TRUE (k.fileName.startsWith (k.character + " - "));
        EXPECT_TRUE (k.fileName.endsWith (" " + noteName (k.note) + ".wav"));
        EXPECT_TRUE (display.startsWith (k.character.toUpperCase() + " - ")) << display;
        EXPECT_TRUE (display.endsWith (" " + noteName (k.note))) << display;
        EXPECT_LE (display.length(), 32) << "too long for a browser row: " << display;
    }
}

TEST_F (FactoryKicks, FilesHaveTheListedFormatAndCleanLevels)
{
    for (const auto& k : *kicks)
    {
        SCOPED_TRACE (k.fileName.toStdString());
        const auto& audio = k.audio;
        const int n = audio.getNumSamples();
        const double ms = 1000.0 * n / k.rate;

        EXPECT_EQ (k.rate, (double) k.listed[rateColumn].getIntValue());
        EXPECT_EQ (audio.getNumChannels(), k.listed[channelsColumn].getIntValue());
        EXPECT_EQ (k.bits, 24);
        EXPECT_EQ (k.bits, k.listed[bitsColumn].getIntValue());
        // The slack of 0.1 ms, between four and five frames at these rates, allows for rounding in
        // the listed length.
        EXPECT_NEAR (ms, k.listed[lengthColumn].getDoubleValue(), 0.1);
        EXPECT_GE (ms, 120.0);
        EXPECT_LE (ms, 1600.0);

        EXPECT_LE (k.measured.level.truePeakDb, -1.0) << "true peak";
        EXPECT_LT (kickmeasure::dcOffset (audio), 1.0e-4) << "DC";
        EXPECT_LT (kickmeasure::endDb (audio, k.rate), -70.0) << "the end would click";

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            EXPECT_LT (std::abs (audio.getSample (ch, 0)), 0.01f) << "the start would click";
    }
}

// A stereo kick is stereo on purpose: its sides differ, yet their difference has almost nothing
// below 150 Hz, so the body stays mono-compatible.
TEST_F (FactoryKicks, StereoKicksAreWideOnlyAboveTheBody)
{
    int stereo = 0;

    for (const auto& k : *kicks)
    {
        if (k.audio.getNumChannels() != 2)
            continue;

        SCOPED_TRACE (k.fileName.toStdString());
        ++stereo;
        const int n = k.audio.getNumSamples();
        std::vector<float> side ((size_t) n), mid ((size_t) n);

        for (int i = 0; i < n; ++i)
        {
            side[(size_t) i] = 0.5f * (k.audio.getSample (0, i) - k.audio.getSample (1, i));
            mid[(size_t) i] = 0.5f * (k.audio.getSample (0, i) + k.audio.getSample (1, i));
        }

        // Takes its argument by value because the filter works in place. The caller's side signal
        // must stay unfiltered for the full-band energy summed below.
        auto lowEnergy = [&k, n] (std::vector<float> x)
        {
            juce::IIRFilter low;
            low.setCoefficients (juce::IIRCoefficients::makeLowPass (k.rate, 150.0));
            low.processSamples (x.data(), n);
            double e = 0.0;

            for (auto v : x)
                e += (double) v * v;

            return e;
        };

        double sideEnergy = 0.0;

        for (auto v : side)
            sideEnergy += (double) v * v;

        EXPECT_GT (sideEnergy, 1.0e-6) << "the sides are identical";
        // At -40 dB the sides hold less than a ten-thousandth of the middle's energy in the
        // filtered band.
        EXPECT_LT (10.0 * std::log10 (lowEnergy (side) / lowEnergy (mid)), -40.0) << "the body is wide";
    }

    // Mono files are skipped above, so without this a library with no stereo kick would pass
    // unchecked.
    EXPECT_GE (stereo, 1);
}

TEST_F (FactoryKicks, EveryKickSettlesOnItsNoteByTwoMeasures)
{
    for (const auto& k : *kicks)
    {
        SCOPED_TRACE (k.fileName.toStdString());
        const auto key = ozm::KeyDetector::detect (k.audio, k.rate);

        ASSERT_TRUE (key.valid);
        EXPECT_EQ (key.note, k.note) << "found " << key.noteName() << " at " << key.hz << " Hz";
        EXPECT_FALSE (key.approx) << "the body must settle, spread " << key.settled << " semitones";
        // Three cents is a factor of about 1.0017, or roughly 0.1 Hz at 55 Hz. Both measures must
        // agree with the note, so an error in one method can't hide a mistuned kick.
        EXPECT_LE (std::abs (k.measured.detectorCents), 3.0) << "key detector";
        EXPECT_LE (std::abs (k.measured.phaseCents), 3.0) << "the fundamental's phase";
    }
}

TEST_F (FactoryKicks, LoudnessIsMatchedAcrossTheLibrary)
{
    // Kicks may lie between -14 and -12 LUFS, so two of them can differ by 2 dB at most.
    for (const auto& k : *kicks)
        EXPECT_NEAR (k.measured.level.maxMomentaryLufs, targetLufs, 1.0) << k.fileName;
}

// The measured sound of every kick lies in its character's ranges; the manifest lists those
// same figures, so a reader of it sees what the files hold.
TEST_F (FactoryKicks, EachKickSoundsLikeItsCharacter)
{
    int harmonicRich = 0;

    for (const auto& k : *kicks)
    {
        SCOPED_TRACE (k.fileName.toStdString());
        const auto* c = rangesFor (k.character);
        ASSERT_NE (c, nullptr);
        const auto& m = k.measured;

        EXPECT_GE (m.pitchRatio, c->ratioLow);
        EXPECT_LE (m.pitchRatio, c->ratioHigh);
        EXPECT_GE (m.harmonicsDb, c->harmonicsLow);
        EXPECT_LE (m.harmonicsDb, c->harmonicsHigh);
        EXPECT_GE (m.brightnessDb, c->brightnessLow);
        EXPECT_LE (m.brightnessDb, c->brightnessHigh);
        EXPECT_GE (m.fall60Ms, c->fallLow);
        EXPECT_LE (m.fall60Ms, c->fallHigh);

        // A ratio of 2 is one octave. The Sub 808 row stops at 1.7, so that character has to be
        // exempt.
        if (k.character != "Sub 808")
        {
            EXPECT_GE (m.pitchRatio, 2.0) << "starts at least an octave above its note";
        }

        if (m.harmonicsDb >= -24.0)
            ++harmonicRich;

        const std::pair<Column, double> listed[] = {
            { detectorColumn, m.detectorCents }, { phaseColumn, m.phaseCents },
            { ratioColumn, m.pitchRatio }, { harmonicsColumn, m.harmonicsDb },
            { brightnessColumn, m.brightnessDb }, { fallColumn, m.fall60Ms },
            { loudnessColumn, m.level.maxMomentaryLufs }, { truePeakColumn, m.level.truePeakDb },
        };

        // Just over half a unit, so a figure listed to the nearest whole number still passes:
        // 431.5 may be listed as 432.
        for (const auto& [column, value] : listed)
            EXPECT_NEAR (k.listed[column].getDoubleValue(), value, 0.51) << "manifest column " << column;
    }

    // Doubling the count avoids the rounding of an integer division: of 65 kicks 33 must qualify,
    // where 65 / 2 would accept 32.
    EXPECT_GE (2 * harmonicRich, (int) kicks->size()) << "2nd/3rd harmonics within 24 dB on half of the library";
}

// The threshold: two kicks closer than 3 dB RMS on the log spectrogram differ by little more
// than the 2 dB a level change inside the loudness tolerance makes on its own.
TEST_F (FactoryKicks, NoTwoKicksSoundAlike)
{
    constexpr double threshold = 3.0;
    double closest = 1.0e9;
    juce::String closestPair;

    for (size_t a = 0; a < kicks->size(); ++a)
    {
        // Starting after a visits each pair once and never compares a kick with itself, which
        // would give 0. For 64 kicks that makes 2016 comparisons.
        for (size_t b = a + 1; b < kicks->size(); ++b)
        {
            const double d = kickmeasure::distance ((*kicks)[a].spectrogram, (*kicks)[b].spectrogram);

            if (d < closest)
            {
                closest = d;
                closestPair = (*kicks)[a].fileName + " and " + (*kicks)[b].fileName;
            }

            EXPECT_GE (d, threshold) << (*kicks)[a].fileName << " and " << (*kicks)[b].fileName;
        }
    }

    std::cout << "closest pair: " << closestPair << ", " << closest << " dB" << std::endl;
}

// The distance itself: the same kick 2 dB louder is 2 dB away, a kick an octave lower is far.
TEST (KickSpectrogramDistance, MeasuresLevelAndPitchDifferences)
{
    const auto kick = testutil::makeKick (48000.0, 0.5, 150.0, 55.0);
    auto louder = kick;
    louder.applyGain (juce::Decibels::decibelsToGain (2.0f));
    // Halving both frequencies moves the whole sweep down an octave and leaves the other arguments
    // alone.
    const auto lower = testutil::makeKick (48000.0, 0.5, 75.0, 27.5);
    const auto same = kickmeasure::logSpectrogram (kick, 48000.0);

    EXPECT_NEAR (kickmeasure::distance (same, same), 0.0, 1.0e-9);
    EXPECT_NEAR (kickmeasure::distance (same, kickmeasure::logSpectrogram (louder, 48000.0)), 2.0, 0.2);
    // The octave must come out at more than twice the 3 dB that NoTwoKicksSoundAlike asks for.
    EXPECT_GT (kickmeasure::distance (same, kickmeasure::logSpectrogram (lower, 48000.0)), 6.0);
}

// The second tuning measure reads a body's own pitch: not moved by a fast decay, a lopsided
// drive's harmonics and offset, or a sweep before the steady part.
TEST (KickFundamental, ReadsTheBodyPitchThroughDecayDriveAndSweep)
{
    struct Body
    {
        // hz is the pitch the body settles on and sweepFrom the one it starts at; equal values
        // mean no sweep. decaySeconds is the time to fall to 1/e. A drive of 0 skips the tanh, and
        // an offset pushes the wave to one side of it, which adds even harmonics.
        double hz, sweepFrom, decaySeconds, drive, offset;
    };

    const Body bodies[] = {
        { 55.0, 55.0, 0.30, 0.0, 0.0 },    // plain
        { 87.31, 350.0, 0.04, 3.0, 0.4 },  // short, swept, driven lopsided
        { 30.87, 50.0, 0.50, 1.0, 0.1 },   // B0, long
        { 41.2 * std::exp2 (10.0 / 1200.0), 41.2 * std::exp2 (10.0 / 1200.0), 0.2, 2.0, 0.3 }, // 10 cents sharp of E1
    };

    for (const auto& b : bodies)
    {
        constexpr double rate = 48000.0;
        juce::AudioBuffer<float> audio (1, (int) (rate * 0.6));
        double phase = 0.0;

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double t = i / rate;
            const double v = std::exp (-t / b.decaySeconds) * std::sin (phase);
            // Subtracting tanh (offset) makes a silent body give exactly 0, so the tail fades to
            // silence and not to a constant level.
            audio.setSample (0, i, (float) (b.drive > 0.0 ? std::tanh (b.drive * v + b.offset) - std::tanh (b.offset) : v));
            // The phase is summed step by step because the frequency changes; multiplying the
            // current frequency by t would give a wrong pitch during the sweep. The sweep fades
            // with a 5 ms time constant, so the body that starts at 350 Hz is near 89 Hz after 25
            // ms, close to its 87.31.
            phase += juce::MathConstants<double>::twoPi * (b.hz + (b.sweepFrom - b.hz) * std::exp (-t / 0.005)) / rate;
        }

        const int note = (int) std::lround (12.0 * std::log2 (b.hz / 440.0) + 69.0);
        // Both sides are offsets from the same nearest note, so their difference is the error of
        // the measurement itself. The sharp body must read about 10 cents above note 28; a measure
        // that snapped to the note would read 0 and fail.
        EXPECT_NEAR (kickmeasure::centsFrom (note, kickmeasure::fundamentalHz (audio, rate, kickmeasure::noteHz (note))),
                     kickmeasure::centsFrom (note, b.hz), 0.5)
            << b.hz << " Hz";
    }
}

#ifdef DOV_KICKGEN
TEST_F (FactoryKicks, GeneratorWritesTheSameBytesAgain)
{
    testutil::TempDir temp;
    const auto folder = temp.dir.getChildFile ("kicks");
    const auto manifest = temp.dir.getChildFile ("factory-kicks.txt");
    juce::ChildProcess generator;
    // Passing the arguments as an array keeps each path whole even if it contains spaces.
    ASSERT_TRUE (generator.start (juce::StringArray { DOV_KICKGEN, folder.getFullPathName(), manifest.getFullPathName() }));
    generator.waitForProcessToFinish (120000);
    // This is fatal because comparing the output of a failed run would only add misleading
    // failures.
    ASSERT_EQ (generator.getExitCode(), 0u) << generator.readAllProcessOutput();

    // An identical manifest means the new run lists the same files, so walking the loaded kicks
    // below covers every file it lists.
    EXPECT_TRUE (manifest.hasIdenticalContentTo (manifestFile()));

    for (const auto& k : *kicks)
        EXPECT_TRUE (folder.getChildFile (k.fileName).hasIdenticalContentTo (kicksFolder().getChildFile (k.fileName)))
            << k.fileName;
}
#endif

#endif
