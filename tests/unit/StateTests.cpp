/*
 * Saves processor state, edits or damages it, feeds it back and checks which values survive. State
 * travels as a memory block made by getStateInformation, or by envelope() from XML written in the
 * test, and goes through restore() into setStateInformation. A second store is the UI preferences
 * file on disk, which a new processor reads for its window size, dark mode and tooltips. That file
 * is shared by the whole process, so the fixture deletes it around each test, and tests that need
 * it write it before constructing the processor they check.
 */
#include "TestUtils.h"
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ids = ozm::ParamIDs;

namespace
{
struct StateFixture : ::testing::Test
{
    testutil::TempDir temp;

    // A processor picks up this file when it is constructed, so one left by an earlier test would
    // change the defaults that the next test expects.
    void SetUp() override { DovAudioProcessor::getUiPrefsFile().deleteFile(); }
    void TearDown() override { DovAudioProcessor::getUiPrefsFile().deleteFile(); }

    // Takes v in the parameter's own unit, such as semitones or dB. The host call expects 0 to 1,
    // hence the conversion, and a value read back may differ by the rounding of that round trip.
    static void setParam (DovAudioProcessor& p, const char* id, float v)
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    }

    // Packs XML text the way JUCE packs plugin state, with a binary header in front, so a test can
    // hand over a project that the current processor would not write itself.
    static juce::MemoryBlock envelope (const juce::String& xmlText)
    {
        auto xml = juce::parseXML (xmlText);
        EXPECT_NE (xml, nullptr);
        juce::MemoryBlock mb;
        juce::AudioProcessor::copyXmlToBinary (*xml, mb);
        return mb;
    }

    static void restore (DovAudioProcessor& p, const juce::MemoryBlock& mb)
    {
        p.setStateInformation (mb.getData(), (int) mb.getSize());
    }

    // Gathers the six sound parameters in a fixed order, so two processors, or one before and
    // after a restore, can be compared exactly with a single ==.
    static std::array<float, 6> values (const DovAudioProcessor& p)
    {
        return { p.getRawParam (ids::transientAmount), p.getRawParam (ids::punchAmount), p.getRawParam (ids::lengthAmount),
                 p.getRawParam (ids::toneAmount), p.getRawParam (ids::tuneSemitones), p.getRawParam (ids::outputGainDb) };
    }
};
} // namespace

TEST_F (StateFixture, RoundTripRestoresParametersKickAndUiPreferences)
{
    const auto kick = temp["Round Kick.wav"];
    ASSERT_TRUE (testutil::writeWav (kick, testutil::makeKick (44100.0, 0.4), 44100.0));

    DovAudioProcessor a;
    ASSERT_TRUE (a.loadSample (kick));
    setParam (a, ids::transientAmount, 0.3f);
    setParam (a, ids::punchAmount, 0.6f);
    setParam (a, ids::lengthAmount, 0.5f);
    setParam (a, ids::toneAmount, -0.4f);
    setParam (a, ids::tuneSemitones, 3.5f);
    setParam (a, ids::outputGainDb, -7.3f);
    // These three are set directly on the processor, without saving them to the preferences file.
    // When b shows them later, they can only have come from the project state.
    a.uiScale = 0.75f;
    a.uiDarkMode = true;
    a.showTooltips = false;

    juce::MemoryBlock mb;
    a.getStateInformation (mb);

    auto xml = juce::AudioProcessor::getXmlFromBinary (mb.getData(), (int) mb.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_EQ (xml->getStringAttribute ("samplePath"), kick.getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("uiScale"), "0.75");
    EXPECT_EQ (xml->getStringAttribute ("uiDarkMode"), "1");
    EXPECT_EQ (xml->getStringAttribute ("showTooltips"), "0");
    // Marks which LENGTH curve the value was saved with. A project carrying 3 is taken as it is,
    // while lower or missing numbers lead to a conversion, as the next test shows.
    EXPECT_EQ (xml->getStringAttribute ("lengthCurve"), "3");

    DovAudioProcessor b;
    // Gives b an undo history of its own before the restore. Without it, the checks for empty
    // stacks further down would pass even if restoring left the history alone.
    b.pushUndoState();
    b.pushUndoState();
    b.undo();
    bool notified = false;
    b.onStateChanged = [&] { notified = true; };
    restore (b, mb);

    // Exact equality is intended here: saving to text and reading back must not shift a parameter,
    // not even by a rounding step.
    EXPECT_EQ (values (b), values (a));
    EXPECT_EQ (b.samplePath, kick.getFullPathName());
    EXPECT_EQ (b.kickSound.fileName, "Round Kick.wav");
    EXPECT_EQ (b.uiScale, 0.75f);
    EXPECT_TRUE (b.uiDarkMode);
    EXPECT_FALSE (b.showTooltips);
    EXPECT_TRUE (b.undoStack.empty());
    EXPECT_TRUE (b.redoStack.empty());

    EXPECT_FALSE (notified) << "the editor hears about a restore asynchronously";
    // The callback arrives through the message queue, which does not run by itself in a test.
    // Running it for 50 ms gives the pending message its chance.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (notified);
}

TEST_F (StateFixture, OldProjectsConvertLength)
{
    struct Case { const char* curveAttribute; float stored, expected; };
    // A missing or unreadable curve counts as curve 1, so nullptr, "1" and "banana" all take 0.5
    // to 0.4847. Curve 2 reaches that same result from 0.9 and takes 0.5 down to 0.1105. From 3
    // upwards the stored value stays, which is why "7" keeps 0.9.
    const Case cases[] = {
        { nullptr, 0.5f, 0.48470035f }, { nullptr, 0.9f, 0.94666666f }, { nullptr, 0.1f, 0.0f },
        { nullptr, 1.0f, 1.0f }, { "1", 0.5f, 0.48470035f }, { "banana", 0.5f, 0.48470035f },
        { "2", 0.9f, 0.48470035f }, { "2", 0.5f, 0.1105f }, { "3", 0.5f, 0.5f }, { "7", 0.9f, 0.9f },
        { nullptr, 0.9999f, 1.0f }, { nullptr, 0.999f, 0.9993999766f },
    };

    for (const auto& c : cases)
    {
        DovAudioProcessor p;
        juce::String xml = "<PARAMETERS";
        // A null curve leaves the attribute out altogether, which is a different input from an
        // attribute with an unreadable value.
        if (c.curveAttribute != nullptr)
            xml << " lengthCurve=\"" << c.curveAttribute << "\"";
        xml << "><PARAM id=\"lengthAmount\" value=\"" << juce::String (c.stored) << "\"/></PARAMETERS>";

        restore (p, envelope (xml));
        // The stored number passes through text and the parameter's 0 to 1 range on this route, so
        // a small tolerance is allowed. The direct calls after the loop are held to float
        // precision.
        EXPECT_NEAR (p.getRawParam (ids::lengthAmount), c.expected, 2.0e-4f)
            << "stored " << c.stored << " curve " << (c.curveAttribute ? c.curveAttribute : "(none)");
    }

    EXPECT_FLOAT_EQ (DovAudioProcessor::convertLegacyLength (0.5f, 1), 0.48470035f);
    EXPECT_FLOAT_EQ (DovAudioProcessor::convertLegacyLength (0.9f, 1), 0.94666666f);
    EXPECT_FLOAT_EQ (DovAudioProcessor::convertLegacyLength (0.9f, 2), 0.48470035f);
}

TEST_F (StateFixture, OldProjectsWithoutAUsableLengthKeepTheCurrentOne)
{
    // Converting the current LENGTH as if it were an old value would move it.
    for (auto child : { "<PARAM id=\"lengthAmount\"/>", "<PARAM id=\"lengthAmount\" value=\"nan\"/>", "" })
    {
        DovAudioProcessor p;
        setParam (p, ids::lengthAmount, 0.5f);
        // The XML has no lengthCurve, so it counts as an old project. If the conversion ran on the
        // current 0.5, LENGTH would end at about 0.4847 and the exact comparison would catch it.
        restore (p, envelope (juce::String ("<PARAMETERS>") + child + "</PARAMETERS>"));
        EXPECT_EQ (p.getRawParam (ids::lengthAmount), 0.5f) << child;
    }
}

TEST_F (StateFixture, JunkStateChangesNothing)
{
    DovAudioProcessor p;
    setParam (p, ids::punchAmount, 0.4f);
    setParam (p, ids::tuneSemitones, -5.0f);
    p.uiDarkMode = true;
    // Punch, tune and dark mode were moved first, so a junk block that resets the processor shows
    // up as well as one that loads wrong values.
    const auto before = values (p);

    juce::MemoryBlock valid;
    p.getStateInformation (valid);

    std::vector<juce::MemoryBlock> junk;
    junk.emplace_back();                                  // empty
    junk.emplace_back ("VC2!", 4);                        // too short
    // The first 8 bytes are the tag and the length, so the length field promises text that does
    // not follow.
    junk.emplace_back (valid.getData(), 8);               // header only
    junk.emplace_back (valid.getData(), valid.getSize() / 2); // truncated XML
    {
        juce::MemoryBlock wrongMagic (valid);
        // XOR with a nonzero value always changes the byte, so the tag is wrong while the length
        // and the XML behind it stay intact.
        static_cast<char*> (wrongMagic.getData())[0] ^= 0x55;
        junk.push_back (wrongMagic);
    }
    {
        juce::MemoryBlock zeroLength (valid);
        // Index 1 of the block seen as 32-bit words is the length field, at bytes 4 to 7. Here it
        // claims no text although the XML is still there.
        static_cast<juce::uint32*> (zeroLength.getData())[1] = 0;
        junk.push_back (zeroLength);
    }
    {
        juce::MemoryBlock hugeLength (valid);
        // The largest positive 32-bit int, far beyond the block. A reader that believed it would
        // run past the end of the memory.
        static_cast<juce::uint32*> (hugeLength.getData())[1] = 0x7fffffff;
        junk.push_back (hugeLength);
    }
    // The fixed seed gives the same 200 blocks on each run, so a failure can be repeated.
    juce::Random rng (42);
    for (int i = 0; i < 200; ++i)
    {
        // Sizes run from 0 to 299, so blocks that are empty or shorter than the header can turn up
        // here too.
        juce::MemoryBlock r ((size_t) rng.nextInt (300));
        rng.fillBitsRandomly (r.getData(), r.getSize());
        junk.push_back (r);
    }
    {
        juce::MemoryBlock garbageXml;
        juce::MemoryOutputStream out (garbageXml, false);
        out.writeInt (0x21324356);
        // The length matches the 12 bytes of text that follow, so it gives no reason to refuse the
        // block; the text itself is what cannot be parsed.
        out.writeInt (12);
        out.write ("<<<not xml>>", 12);
        junk.push_back (garbageXml);
    }

    for (const auto& mb : junk)
    {
        restore (p, mb);
        // One processor takes the blocks in turn, so the first change has to stop the test. Later
        // rounds would only repeat that failure.
        ASSERT_EQ (values (p), before);
        ASSERT_TRUE (p.uiDarkMode);
    }
}

TEST_F (StateFixture, WrongTypesAndForeignXmlAreContained)
{
    DovAudioProcessor p;
    setParam (p, ids::tuneSemitones, 4.0f);
    setParam (p, ids::toneAmount, 0.25f);

    // Mixes damage at several levels: a foreign root, stray text, numbers that are not finite,
    // words in place of numbers, an unknown id, a tag in the wrong case and a parameter nested too
    // deep. Good and bad entries share one restore, so one bad entry must not spoil the rest.
    restore (p, envelope ("<SOMETHING uiScale=\"0.8\" uiDarkMode=\"yes please\" samplePath=\"relative/kick.wav\">"
                          "stray text"
                          "<PARAM id=\"tuneSemitones\" value=\"nan\">text in a parameter</PARAM>"
                          "<PARAM id=\"toneAmount\" value=\"loud\"/>"
                          "<PARAM id=\"outputGainDb\" value=\"1e999\"/>"
                          "<PARAM id=\"punchAmount\" value=\"-inf\"/>"
                          "<PARAM id=\"unknown\" value=\"3\"/>"
                          "<param id=\"transientAmount\" value=\"2.5\"/>"
                          "<JUNK>more text<PARAM id=\"lengthAmount\" value=\"0.1\"/></JUNK>"
                          "</SOMETHING>"));

    EXPECT_EQ (p.getRawParam (ids::tuneSemitones), 4.0f) << "not a number: the value stays";
    EXPECT_EQ (p.getRawParam (ids::toneAmount), 0.25f);
    // 1e999 is more than a double can hold, and punch was given -inf. Both must end at an ordinary
    // 0.
    EXPECT_EQ (p.getRawParam (ids::outputGainDb), 0.0f);
    EXPECT_EQ (p.getRawParam (ids::punchAmount), 0.0f);
    EXPECT_EQ (p.uiScale, 1.0f) << "only 75, 100, 150 and 200 % exist";
    // A relative path has no fixed folder to start from in a host, so it must not be taken over as
    // the kick's path.
    EXPECT_TRUE (p.samplePath.isEmpty());

    for (auto* param : p.getParameters())
        EXPECT_TRUE (std::isfinite (param->getValue()));

    // And the audio stays finite whatever was stored.
    p.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
    EXPECT_TRUE (std::isfinite (b.getMagnitude (0, 64)));
}

TEST_F (StateFixture, MissingKickKeepsTheCurrentOne)
{
    const auto kick = temp["a.wav"];
    ASSERT_TRUE (testutil::writeWav (kick, testutil::makeKick (44100.0, 0.3), 44100.0));
    DovAudioProcessor p;
    ASSERT_TRUE (p.loadSample (kick));

    // The path is absolute and well formed, but no file was ever written there. Failing to load it
    // must leave both the sound and its path as they were.
    restore (p, envelope ("<PARAMETERS samplePath=\"" + temp["gone.wav"].getFullPathName() + "\"/>"));
    EXPECT_EQ (p.samplePath, kick.getFullPathName());
    EXPECT_EQ (p.kickSound.fileName, "a.wav");

    DovAudioProcessor empty;
    juce::MemoryBlock mb;
    empty.getStateInformation (mb);
    // A new processor might come with a kick already loaded, and then a samplePath would be
    // correct. The check applies only when there are no samples.
    if (empty.kickSound.buffer.getNumSamples() == 0)
    {
        EXPECT_FALSE (juce::AudioProcessor::getXmlFromBinary (mb.getData(), (int) mb.getSize())->hasAttribute ("samplePath"));
    }
}

TEST_F (StateFixture, UiPreferencesSeedNewInstancesOnly)
{
    {
        DovAudioProcessor first;
        EXPECT_TRUE (first.showTooltips);
        // This setter writes the preference to disk itself. The scale and dark mode below reach
        // the file through saveGlobalUiPref, and setting the uiScale member alone does not stand
        // in for that call.
        first.setShowTooltips (false);
        first.uiScale = 0.75f;
        first.saveGlobalUiPref ("uiScale", 0.75);
        first.saveGlobalUiPref ("uiDarkMode", true);
    }

    auto xml = juce::XmlDocument::parse (DovAudioProcessor::getUiPrefsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "DOV_UI");
    EXPECT_EQ (xml->getStringAttribute ("showTooltips"), "0");
    EXPECT_EQ (xml->getStringAttribute ("uiScale"), "0.75");
    EXPECT_EQ (xml->getStringAttribute ("uiDarkMode"), "1");
    EXPECT_TRUE (DovAudioProcessor::getUiPrefsFile().loadFileAsString().contains ("\r\n"));

    DovAudioProcessor second;
    EXPECT_FALSE (second.showTooltips);
    EXPECT_EQ (second.uiScale, 0.75f);
    EXPECT_TRUE (second.uiDarkMode);

    // A project keeps its own choice without touching the file.
    restore (second, envelope ("<PARAMETERS showTooltips=\"1\" uiScale=\"1.0\"/>"));
    EXPECT_TRUE (second.showTooltips);
    // The project turned tooltips on for this instance, yet the file still says off, so the next
    // new instance starts with the user's general choice.
    EXPECT_EQ (DovAudioProcessor::getUiPrefsFile().loadFileAsString().contains ("showTooltips=\"0\""), true);
}

TEST_F (StateFixture, EveryWindowSizeIsReadBackAndOnlyAStoredOneCountsAsChosen)
{
    const auto f = DovAudioProcessor::getUiPrefsFile();
    // The test writes the file before any processor has saved a preference, so the folder may not
    // exist yet.
    ASSERT_TRUE (f.getParentDirectory().createDirectory());

    struct Case { const char* attributes; float scale; bool chosen; };
    // A scale counts as chosen when the file holds one of the sizes on offer, in either spelling,
    // "2" or "2.0". For 1.25, 3, nan or no uiScale the scale falls back to 1.0 with chosen false,
    // which tells that default from a stored 1.0.
    const Case cases[] = {
        { "uiScale=\"0.75\"", 0.75f, true }, { "uiScale=\"1.0\"", 1.0f, true }, { "uiScale=\"1.5\"", 1.5f, true },
        { "uiScale=\"2.0\"", 2.0f, true }, { "uiScale=\"2\"", 2.0f, true }, { "uiScale=\"1.25\"", 1.0f, false },
        { "uiScale=\"3\"", 1.0f, false }, { "uiScale=\"nan\"", 1.0f, false }, { "uiDarkMode=\"1\"", 1.0f, false },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (f.replaceWithText (juce::String ("<?xml version=\"1.0\"?>\n<DOV_UI ") + c.attributes + "/>"));
        DovAudioProcessor p;
        EXPECT_EQ (p.uiScale.load(), c.scale) << c.attributes;
        EXPECT_EQ (p.uiScaleChosen.load(), c.chosen) << c.attributes;

        // A project made at that size opens at it in an instance without ui.xml.
        juce::MemoryBlock project;
        p.getStateInformation (project);
        // With the file gone, the second processor would start at 1.0, so a size such as 1.5 can
        // only come from the project.
        ASSERT_TRUE (f.deleteFile());
        DovAudioProcessor other;
        restore (other, project);
        EXPECT_EQ (other.uiScale.load(), c.scale) << c.attributes;
    }
}

TEST_F (StateFixture, BrokenUiFileFallsBackAndIsRewritten)
{
    const auto f = DovAudioProcessor::getUiPrefsFile();
    ASSERT_TRUE (f.getParentDirectory().createDirectory());

    const std::pair<const char*, bool> files[] = {
        { "<DOV_UI uiScale=\"0.5\" uiDarkMode=\"1\"", false },            // malformed: defaults
        { "<OTHER uiScale=\"0.75\" showTooltips=\"0\"/>", true },       // foreign root still read
        { "", false },
        { "\xff\xfe\x00garbage", false },
    };

    for (auto [text, readable] : files)
    {
        ASSERT_TRUE (f.replaceWithData (text, std::strlen (text))); // bytes as they are, not UTF-8 text
        DovAudioProcessor p;
        // Only the file with the foreign root parses, so its 0.75 and hidden tooltips are taken.
        // The others leave the defaults, 1.0 and visible tooltips.
        EXPECT_EQ (p.uiScale, readable ? 0.75f : 1.0f) << text;
        EXPECT_EQ (p.showTooltips, ! readable) << text;

        // Saving on top of a broken or foreign file must leave one that parses again with the
        // proper root.
        p.saveGlobalUiPref ("uiDarkMode", true);
        auto xml = juce::XmlDocument::parse (f);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "DOV_UI");
        EXPECT_FALSE (xml->hasAttribute ("uiScale") && readable) << "a foreign file is replaced, not merged: " << text;
    }

    // A folder where the file should be: reads fall back to the defaults, writes never throw.
    f.deleteFile();
    ASSERT_TRUE (f.createDirectory());
    // A file inside makes the folder non-empty, so a plain delete cannot remove it, and its
    // content shows later whether the save touched it.
    ASSERT_TRUE (f.getChildFile ("keep.txt").replaceWithText ("user data"));
    DovAudioProcessor p;
    EXPECT_EQ (p.uiScale, 1.0f);
    p.saveGlobalUiPref ("uiScale", 0.75);
    EXPECT_EQ (f.getChildFile ("keep.txt").loadFileAsString(), "user data");
    // TearDown's deleteFile cannot remove a folder with content, so it has to be cleared here or
    // it would block the tests that follow.
    f.deleteRecursively();
}
