// Tuning kicks to the track's key: the shift rule, the saved setting, the undo step, and the
// whole factory library landing on every key through the real processor.

#include "TestUtils.h"
#include "engine/PluginProcessor.h"
#include "engine/TrackKey.h"

#include <gtest/gtest.h>

#include <iostream>

namespace ids = ozm::ParamIDs;
namespace tk = ozm::trackkey;

namespace
{
ozm::KeyResult pitch (int note, float cents)
{
    ozm::KeyResult k;
    k.valid = true;
    k.note = note;
    k.cents = cents;
    k.hz = 440.0 * std::pow (2.0, (note + cents / 100.0 - 69.0) / 12.0);
    return k;
}

juce::MemoryBlock saved (DovAudioProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb;
}

void restore (DovAudioProcessor& p, const juce::MemoryBlock& mb)
{
    p.setStateInformation (mb.getData(), (int) mb.getSize());
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& mb)
{
    return juce::AudioProcessor::getXmlFromBinary (mb.getData(), (int) mb.getSize());
}

juce::MemoryBlock withTrackKey (const juce::MemoryBlock& state, const juce::String& value)
{
    auto xml = xmlOf (state);
    xml->setAttribute ("trackKey", value);
    juce::MemoryBlock mb;
    juce::AudioProcessor::copyXmlToBinary (*xml, mb);
    return mb;
}

struct TrackKeyFixture : ::testing::Test
{
    testutil::TempDir temp;
    DovAudioProcessor proc;

    void SetUp() override { DovAudioProcessor::getUiPrefsFile().deleteFile(); }

    float tune() const { return proc.getRawParam (ids::tuneSemitones); }

    void setTune (float v)
    {
        auto* p = proc.apvts.getParameter (ids::tuneSemitones);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    /** A kick that settles on 55 Hz (A1). */
    juce::File pitchedKick (const juce::String& name = "Pitched.wav")
    {
        auto f = temp[name];
        EXPECT_TRUE (testutil::writeWav (f, testutil::makeKick (44100.0, 0.6), 44100.0));
        return f;
    }

    /** Too short for the detector to measure a pitch in. */
    juce::File unpitchedKick()
    {
        auto f = temp["Blip.wav"];
        EXPECT_TRUE (testutil::writeWav (f, testutil::makeKick (44100.0, 0.05), 44100.0));
        return f;
    }
};
} // namespace

TEST (TrackKey, ShiftLandsOnTheNearestPitchOfTheKey)
{
    struct Case { int note; float cents; int key; float shift; };
    const Case cases[] = {
        { 33, 0.0f, 9, 0.0f },      // A1 to A: nothing to do
        { 30, -30.0f, 5, -0.7f },   // F#1 30 cents flat to F
        { 30, -30.0f, 7, 1.3f },    // ... and to G
        { 33, 0.0f, 3, -6.0f },     // a tritone away: the tie goes down
        { 33, 1.0f, 3, 5.99f },     // just past the tie: up
        { 33, -1.0f, 3, -5.99f },
        { 35, 49.6f, 0, 0.504f },   // rounded to the 0.01 step
        { 36, 0.0f, 11, -1.0f },    // C2 to B, down across the octave
        { 35, 0.0f, 0, 1.0f },      // B1 to C, up across the octave
        { 24, 0.0f, 11, -1.0f },    // C1 to B0: the lowest landing
        { 23, 0.0f, 5, 6.0f },      // B0 to F: F0 would be rumble, so F1
        { 25, 30.0f, 7, 5.7f },     // C#1 to G: G1, not G0
        { 22, 60.0f, 10, 11.4f },   // below B0 already: up to A#1
    };
    for (const auto& c : cases)
        EXPECT_NEAR (tk::tuneFor (pitch (c.note, c.cents), c.key), std::round (c.shift * 100.0f) / 100.0f, 1e-5f)
            << "note " << c.note << " " << c.cents << " cents to key " << c.key;

    EXPECT_EQ (tk::tuneFor (ozm::KeyResult(), 4), 0.0f) << "no pitch: no shift";
    EXPECT_EQ (tk::tuneFor (pitch (33, 20.0f), tk::off), 0.0f);
    EXPECT_EQ (tk::tuneFor (pitch (33, 20.0f), 12), 0.0f);
}

TEST (TrackKey, InKeyMeansWithinFiftyCentsInAnyOctave)
{
    struct Case { int note; float cents; int key; bool in; };
    const Case cases[] = {
        { 33, 0.0f, 9, true }, { 45, 49.0f, 9, true }, { 33, -50.0f, 9, true }, { 32, 51.0f, 9, true },
        { 33, 0.0f, 10, false }, { 34, -49.0f, 9, false }, { 33, 0.0f, tk::off, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tk::sitsIn (pitch (c.note, c.cents), c.key), c.in) << c.note << " " << c.cents << " in " << c.key;
    EXPECT_FALSE (tk::sitsIn (ozm::KeyResult(), 9));
}

TEST (TrackKey, NamesAreTheDetectorsAndNothingElseParses)
{
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ (tk::parse (tk::name (k)), k);
    EXPECT_EQ (tk::name (1), "C#");
    for (const char* junk : { "H", "c#", "", "12", "C# ", "Db", "C#1", "-1" })
        EXPECT_EQ (tk::parse (junk), tk::off) << junk;
    EXPECT_TRUE (tk::name (tk::off).isEmpty());
    EXPECT_TRUE (tk::name (12).isEmpty());
}

TEST_F (TrackKeyFixture, ChoosingAKeyTunesTheLoadedKickAsOneUndoStep)
{
    ASSERT_TRUE (proc.loadSample (pitchedKick()));
    const auto key = proc.loadedKickKey();
    ASSERT_TRUE (key.valid);
    setTune (0.5f);
    proc.undoStack.clear();

    EXPECT_TRUE (proc.setTrackKey (0)); // C
    EXPECT_NEAR (tune(), proc.trackKeyTune (key), 0.005f);
    EXPECT_NEAR (tune(), tk::tuneFor (key, 0), 0.2f) << "the check by ear moves it by cents only";
    EXPECT_NE (tune(), 0.5f);
    EXPECT_EQ (proc.undoStack.size(), 1u);

    EXPECT_TRUE (proc.setTrackKey (0)) << "the same key again";
    EXPECT_EQ (proc.undoStack.size(), 1u) << "a choice that moves nothing adds no step";

    proc.undo();
    EXPECT_NEAR (tune(), 0.5f, 0.005f);
    EXPECT_EQ (proc.trackKey.load(), 0) << "undo takes back the tuning, not the project's key";

    EXPECT_TRUE (proc.setTrackKey (tk::off));
    EXPECT_EQ (proc.trackKey.load(), tk::off);
    EXPECT_NEAR (tune(), 0.5f, 0.005f) << "Off leaves TUNE alone";

    for (int junk : { 12, -2, 99 })
    {
        proc.setTrackKey (junk);
        EXPECT_EQ (proc.trackKey.load(), tk::off);
    }
}

TEST_F (TrackKeyFixture, AKickWithoutAClearPitchGetsTuneZero)
{
    ASSERT_TRUE (proc.loadSample (unpitchedKick()));
    ASSERT_FALSE (proc.loadedKickKey().valid);
    setTune (3.0f);

    EXPECT_FALSE (proc.setTrackKey (4));
    EXPECT_EQ (tune(), 0.0f);
    setTune (-2.0f);
    EXPECT_FALSE (proc.tuneToTrackKey());
    EXPECT_EQ (tune(), 0.0f);
}

TEST_F (TrackKeyFixture, TheKeyIsSavedWithTheProjectAndRestoringNeverRetunes)
{
    ASSERT_TRUE (proc.loadSample (pitchedKick()));
    const auto withoutKey = saved (proc);
    EXPECT_FALSE (xmlOf (withoutKey)->hasAttribute ("trackKey"));

    proc.setTrackKey (6);
    setTune (1.25f); // moved by hand after the key was chosen
    const auto withKey = saved (proc);
    EXPECT_EQ (xmlOf (withKey)->getStringAttribute ("trackKey"), "F#");

    DovAudioProcessor other;
    restore (other, withKey);
    EXPECT_EQ (other.trackKey.load(), 6);
    EXPECT_NEAR (other.getRawParam (ids::tuneSemitones), 1.25f, 0.005f) << "the stored TUNE wins";
    EXPECT_EQ (saved (other), withKey);

    // A project without a key turns it off, and saves exactly as it came.
    restore (other, withoutKey);
    EXPECT_EQ (other.trackKey.load(), tk::off);
    EXPECT_EQ (saved (other), withoutKey);

    for (const char* junk : { "H", "c#", "", "12" })
    {
        other.setTrackKey (2);
        restore (other, withTrackKey (withoutKey, junk));
        EXPECT_EQ (other.trackKey.load(), tk::off) << junk;
        EXPECT_EQ (saved (other), withoutKey) << "junk \"" << junk << "\" is not written back";
    }
}

#ifdef DOV_FACTORY_KICKS_DIR
// Every installed kick, tuned to each key the way the menu does it, rendered through the
// processor and measured again by the key detector.
TEST (TrackKeyFactory, EveryInstalledKickLandsOnEveryKey)
{
    const juce::File folder (juce::String::fromUTF8 (DOV_FACTORY_KICKS_DIR));
    auto kicks = folder.findChildFiles (juce::File::findFiles, true, "*.wav;*.WAV");
    kicks.sort();
    ASSERT_FALSE (kicks.isEmpty());

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    DovAudioProcessor proc;
    auto* tune = proc.apvts.getParameter (ids::tuneSemitones);

    // One note from rest through processBlock, as long as it sounds, and what the detector hears.
    const auto hear = [&]
    {
        const double step = proc.kickSound.sampleRate / rate * std::exp2 (proc.getRawParam (ids::tuneSemitones) / 12.0);
        const int frames = (int) std::floor ((proc.kickSound.buffer.getNumSamples() - 1) / step) + 1;
        proc.prepareToPlay (rate, block);
        juce::AudioBuffer<float> out (2, frames);
        out.clear();
        for (int start = 0; start < frames; start += block)
        {
            juce::AudioBuffer<float> b (out.getArrayOfWritePointers(), 2, start, std::min (block, frames - start));
            juce::MidiBuffer midi;
            if (start == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
            proc.processBlock (b, midi);
        }
        return ozm::KeyDetector::detect (out, rate);
    };

    proc.prepareToPlay (rate, block);
    double worstCents = 0.0;
    juce::String worstCase;
    juce::StringArray between;

    for (const auto& kick : kicks)
    {
        ASSERT_TRUE (proc.loadSample (kick)) << kick.getFileName();
        if (! proc.loadedKickKey().valid)
            continue; // no pitch to land: the notice case, tested above

        for (int k = 0; k < 12; ++k)
        {
            const auto what = kick.getFileName() + " to " + tk::name (k);
            proc.setTrackKey (k); // the menu's path
            const float chosen = proc.getRawParam (ids::tuneSemitones);
            const auto heard = hear();
            ASSERT_TRUE (heard.valid) << what;
            EXPECT_EQ (heard.note % 12, k) << what;

            if (std::abs (heard.cents) > 3.0f)
            {
                // The detector's reading moves in small jumps; where one jumps right across the
                // key, no TUNE step reads within 3 cents. Then the steps around must show it.
                bool anyCloser = false;
                for (int d = -12; d <= 12 && ! anyCloser; ++d)
                {
                    tune->setValueNotifyingHost (tune->convertTo0to1 (chosen + 0.01f * (float) d));
                    const auto near = hear();
                    anyCloser = d != 0 && near.valid && near.note % 12 == k && std::abs (near.cents) < std::abs (heard.cents);
                }
                EXPECT_FALSE (anyCloser) << what << " reads " << heard.cents << " cents, and a TUNE step nearby reads closer";
                between.add (what + " (" + juce::String (heard.cents, 2) + " cents)");
            }

            if (std::abs (heard.cents) > worstCents)
            {
                worstCents = std::abs (heard.cents);
                worstCase = what;
            }
        }
        proc.setTrackKey (tk::off);
    }

    // The jumps are the detector's, and rare: a few cases in the whole library at most.
    EXPECT_LE (between.size(), kicks.size() * 12 / 100) << between.joinIntoString ("; ");

    std::cout << "worst error over " << kicks.size() << " kicks x 12 keys: " << worstCents << " cents (" << worstCase
              << "); between two TUNE steps: " << between.size() << " " << between.joinIntoString ("; ") << std::endl;
    RecordProperty ("worstCents", juce::String (worstCents, 2).toStdString());
}
#endif
