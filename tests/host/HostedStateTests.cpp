// A project saved in a host and reopened, in each format: the hosted plug-in must come back as it was.
#include "HostUtils.h"
#include "TestUtils.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <ebur128.h>
#include <sqlite3.h>

namespace
{
// The kick files are written at the same rate the host plays at, so a body frequency given to
// install can be compared directly with what playedHz measures.
constexpr double rate = 44100.0;
constexpr int block = 512;

struct HostedState : hostutil::HostedTest
{
    testutil::TempDir temp;
    std::vector<std::pair<juce::AudioPluginFormat*, juce::PluginDescription>> installed;

    /** A copy of the built bundle with one installed kick where it looks: new instances load it. */
    int install (const juce::String& folder, const juce::String& kickName, double bodyHz, float level = 0.7f)
    {
        const auto bundle = under.copyInto (temp[folder]);
        EXPECT_TRUE (testutil::writeWav (under.kicksFolder (bundle).getChildFile (kickName),
                                         testutil::makeKick (rate, 1.0, 3 * bodyHz, bodyHz, 2, level), rate));
        juce::PluginDescription d;
        auto& f = formatFor (bundle, d);
        installed.emplace_back (&f, d);
        return (int) installed.size() - 1;
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (int which)
    {
        juce::String error;
        // The instance is created by the same format object that described the bundle, so which
        // must be an index that install returned.
        auto& [f, d] = installed[(size_t) which];
        auto p = f->createInstanceFromDescription (d, rate, block, error);
        EXPECT_NE (p, nullptr) << error;
        if (p != nullptr)
            p->prepareToPlay (rate, block);
        return p;
    }

    /** Loads a project into an instance as a host does, and plays on for a block: an LV2 plug-in
        tells its host the restored values through its output port, during the next run. */
    static void restore (juce::AudioPluginInstance& p, const juce::MemoryBlock& state)
    {
        p.setStateInformation (state.getData(), (int) state.getSize());
        playBlock (p);
    }

    // Sends no notes, so it lets the plug-in run without starting a kick. The instance must
    // already be prepared for this block size.
    static void playBlock (juce::AudioPluginInstance& p)
    {
        juce::AudioBuffer<float> silence (2, block);
        juce::MidiBuffer none;
        p.processBlock (silence, none);
    }

    // Normalised values from 0 to 1, in the order Transient, Punch, Length, Tone, Tune, Output;
    // the tests index them by that position.
    static std::vector<float> values (juce::AudioPluginInstance& p)
    {
        std::vector<float> v;
        for (int i = 0; i < 6; ++i)
            v.push_back (hostutil::sixParameters (p)[(size_t) i]->getValue());
        return v;
    }

    /** One note from rest: the first second the plug-in plays. */
    static juce::AudioBuffer<float> playNote (juce::AudioPluginInstance& p)
    {
        const int blocks = (int) rate / block;
        juce::AudioBuffer<float> out (2, blocks * block), b (2, block);
        for (int i = 0; i < blocks; ++i)
        {
            juce::MidiBuffer midi;
            if (i == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
            b.clear();
            p.processBlock (b, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, i * block, b, c, 0, block);
        }
        return out;
    }

    /** BS.1770 momentary loudness, the loudest 400 ms, taken every 5 ms (libebur128). */
    static double loudestMomentary (const juce::AudioBuffer<float>& audio)
    {
        auto* state = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_M);
        double loudest = -HUGE_VAL;
        const int hop = (int) rate / 200;
        std::vector<float> frames ((size_t) hop * 2);
        for (int start = 0; start + hop <= audio.getNumSamples(); start += hop)
        {
            for (int i = 0; i < hop; ++i)
                for (int c = 0; c < 2; ++c)
                    frames[(size_t) (2 * i + c)] = audio.getSample (c, start + i);
            ebur128_add_frames_float (state, frames.data(), (size_t) hop);
            double m = 0.0;
            if (ebur128_loudness_momentary (state, &m) == EBUR128_SUCCESS)
                loudest = std::max (loudest, m);
        }
        ebur128_destroy (&state);
        return loudest;
    }

    /** The plug-ins' shared analysis store, as the host's user has it. */
    static juce::File analysisStore()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Quorvane/DOV/analysis.db");
    }

    /** Does the store hold a row for the file, that is: has anyone analysed it? */
    static bool analysed (const juce::File& kick)
    {
        if (! analysisStore().existsAsFile())
            return false;
        sqlite3* db = nullptr;
        bool found = false;
        if (sqlite3_open_v2 (analysisStore().getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2 (db, "SELECT count(*) FROM kicks WHERE path = ?1", -1, &s, nullptr) == SQLITE_OK)
            {
                sqlite3_bind_text (s, 1, kick.getFullPathName().toRawUTF8(), -1, SQLITE_TRANSIENT);
                found = sqlite3_step (s) == SQLITE_ROW && sqlite3_column_int (s, 0) > 0;
            }
            sqlite3_finalize (s);
        }
        sqlite3_close (db);
        return found;
    }

    /** Plays one kick and returns its body's pitch from zero crossings. */
    static double playedHz (juce::AudioPluginInstance& p)
    {
        // 40 blocks of 512 samples last about 0.46 s, enough to hold the measured stretch from 0.1
        // s to 0.4 s. Only the left channel is copied and measured.
        juce::AudioBuffer<float> out (2, 40 * block), b (2, block);
        for (int i = 0; i < 40; ++i)
        {
            juce::MidiBuffer midi;
            if (i == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
            b.clear();
            p.processBlock (b, midi);
            out.copyFrom (0, i * block, b, 0, 0, block);
        }
        // Sign changes of the body, ignoring the near-silent tail.
        int crossings = 0;
        bool lastNegative = false;
        const int start = (int) (0.1 * rate), length = (int) (0.3 * rate);
        for (int i = start; i < start + length; ++i)
        {
            const float v = out.getSample (0, i);
            // A skipped sample leaves lastNegative as it was, so small wobbles around zero add no
            // crossings, while a real change of sign is still counted at the next louder sample.
            if (std::abs (v) < 1.0e-3f)
                continue;
            // The first sample has no predecessor to compare with, so it may set the sign but not
            // count as a crossing.
            if (i > start && (v < 0.0f) != lastNegative)
                ++crossings;
            lastNegative = v < 0.0f;
        }
        // Two crossings make one cycle. A 45 Hz body crosses zero 27 times in 0.3 s, and 27 * 0.5
        // / 0.3 gives 45 again. One crossing more or less moves the result by about 1.7 Hz, which
        // is why the tests allow 2 Hz.
        return crossings * 0.5 * rate / length;
    }
};
} // namespace

// Instance a is set up, saved and destroyed before b exists, and b comes from another bundle with
// another kick. Whatever b shows of a's settings can therefore have come only through the project.
TEST_P (HostedState, SavedProjectRestoresParametersKickAndUiPreferences)
{
    // This instance starts with ui.xml's choices; the project must carry them.
    const auto ui = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                        .getChildFile ("Quorvane/DOV/ui.xml");
    ASSERT_TRUE (ui.getParentDirectory().createDirectory());
    // Written before the first instance is created, since that is when the choices have to be
    // there to be picked up.
    ASSERT_TRUE (ui.replaceWithText ("<?xml version=\"1.0\"?>\n<DOV_UI uiScale=\"0.75\" uiDarkMode=\"1\" showTooltips=\"0\"/>"));

    auto a = instantiate (install ("a", "Low 45.wav", 45.0));
    ASSERT_NE (a, nullptr);
    const float set[] = { 0.25f, 0.5f, 0.75f, 0.3f, 0.6f, 0.9f };
    for (int i = 0; i < 6; ++i)
        hostutil::sixParameters (*a)[(size_t) i]->setValueNotifyingHost (set[i]);
    // Tune at 0.6 is 0.6 * 24 - 12 = 2.4 semitones, so the 45 Hz body should sound at about 51.7
    // Hz. The 70 Hz kick with the same tuning would be near 80 Hz, so the pitch also tells which
    // kick is playing.
    ASSERT_NEAR (playedHz (*a), 45.0 * std::pow (2.0, (0.6 * 24 - 12) / 12), 2.0);

    juce::MemoryBlock project;
    a->getStateInformation (project);
    a.reset();
    // With the file gone, b can't find these preferences there, and the attributes checked at the
    // end must come from the project.
    ASSERT_TRUE (ui.deleteFile());

    auto b = instantiate (install ("b", "High 70.wav", 70.0));
    ASSERT_NE (b, nullptr);
    restore (*b, project);

    const auto restored = values (*b);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (restored[(size_t) i], set[i], 1.0e-3f) << i;

    EXPECT_NEAR (playedHz (*b), 45.0 * std::pow (2.0, (0.6 * 24 - 12) / 12), 2.0) << "the saved kick, tuned as saved";

    juce::MemoryBlock again;
    b->getStateInformation (again);
    auto inner = under.innerState (again);
    ASSERT_NE (inner, nullptr);
    // The path must still point into bundle a, although b was created from its own copy with its
    // own kick.
    EXPECT_EQ (inner->getStringAttribute ("samplePath"), under.kicksFolder (temp["a"].getChildFile (under.builtBundle.getFileName()))
                                                         .getChildFile ("Low 45.wav").getFullPathName());
    EXPECT_EQ (inner->getStringAttribute ("uiScale"), "0.75");
    EXPECT_EQ (inner->getStringAttribute ("uiDarkMode"), "1");
    EXPECT_EQ (inner->getStringAttribute ("showTooltips"), "0");
}

TEST_P (HostedState, OldProjectsConvertLength)
{
    auto p = instantiate (install ("old", "Kick.wav", 50.0));
    ASSERT_NE (p, nullptr);
    juce::MemoryBlock current;
    p->getStateInformation (current);

    struct Case { const char* curve; float stored, expected; };
    for (const Case c : { Case { nullptr, 0.5f, 0.4847f }, Case { nullptr, 0.9f, 0.94666666f },
                          Case { "2", 0.9f, 0.4847f }, Case { "3", 0.5f, 0.5f } })
    {
        // Each case reads the XML from the unedited state again, so no case inherits the edits of
        // the one before.
        auto inner = under.innerState (current);
        ASSERT_NE (inner, nullptr);
        // Removed for every case first, because a null curve stands for a project that has no such
        // attribute at all.
        inner->removeAttribute ("lengthCurve");
        if (c.curve != nullptr)
            inner->setAttribute ("lengthCurve", c.curve);
        // Length runs from 0 to 1, so the stored number and the normalised value share one scale
        // and need no conversion in the test.
        for (auto* param : inner->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "lengthAmount")
                param->setAttribute ("value", (double) c.stored);

        const auto old = under.withInnerState (current, *inner);
        restore (*p, old);
        EXPECT_NEAR (hostutil::sixParameters (*p)[2]->getValue(), c.expected, 1.0e-4f) << (c.curve ? c.curve : "no curve") << " " << c.stored;
    }
}

// For each case the six values are set, a partial state is loaded over them, and only the
// parameters it names with a value may move. The instance is shared by all cases, so each one sets
// its own starting point.
TEST_P (HostedState, ParametersAProjectDoesNotNameKeepTheirValues)
{
    auto p = instantiate (install ("partial", "Kick.wav", 50.0));
    ASSERT_NE (p, nullptr);
    const auto params = hostutil::sixParameters (*p);
    ASSERT_EQ (params.size(), 6u);

    struct Case
    {
        const char* what;
        const char* xml;
        std::vector<std::pair<int, float>> changed; // parameter index, expected normalised value
    };

    // The XML holds real units and the expectations are normalised: Tone 0.9 in -1 to 1 is (0.9 +
    // 1) / 2 = 0.95, and Tune 6 in -12 to 12 is 18 / 24 = 0.75. The first case also has no
    // lengthCurve, yet Length must stay put, since there is no stored length to convert.
    const Case cases[] = {
        { "no children", "<PARAMETERS uiDarkMode=\"1\" showTooltips=\"0\"/>", {} },
        { "one child", "<PARAMETERS lengthCurve=\"3\"><PARAM id=\"toneAmount\" value=\"0.9\"/></PARAMETERS>", { { 3, 0.95f } } },
        { "five children", "<PARAMETERS lengthCurve=\"3\"><PARAM id=\"transientAmount\" value=\"0.1\"/>"
                           "<PARAM id=\"punchAmount\" value=\"0.2\"/><PARAM id=\"lengthAmount\" value=\"0.3\"/>"
                           "<PARAM id=\"toneAmount\" value=\"-0.5\"/><PARAM id=\"tuneSemitones\" value=\"6\"/></PARAMETERS>",
          { { 0, 0.1f }, { 1, 0.2f }, { 2, 0.3f }, { 3, 0.25f }, { 4, 0.75f } } },
        { "unknown id", "<PARAMETERS lengthCurve=\"3\"><PARAM id=\"wobbleAmount\" value=\"0.5\"/>"
                        "<PARAM id=\"punchAmount\" value=\"0.25\"/></PARAMETERS>", { { 1, 0.25f } } },
        { "child without a value", "<PARAMETERS lengthCurve=\"3\"><PARAM id=\"punchAmount\"/>"
                                   "<PARAM id=\"toneAmount\" value=\"-0.5\"/></PARAMETERS>", { { 3, 0.25f } } },
        { "duplicate children: the first counts", "<PARAMETERS lengthCurve=\"3\"><PARAM id=\"toneAmount\" value=\"0.5\"/>"
                                                  "<PARAM id=\"toneAmount\" value=\"-0.5\"/></PARAMETERS>", { { 3, 0.75f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // These differ both from the defaults and from the values the cases load, so neither a
        // reset to default nor an ignored child can pass unnoticed.
        const float set[] = { 0.15f, 0.35f, 0.55f, 0.65f, 0.45f, 0.85f };
        for (int i = 0; i < 6; ++i)
            params[(size_t) i]->setValueNotifyingHost (set[i]);

        // A complete state first, so the host shows the values as the plug-in snapped them.
        juce::MemoryBlock current;
        p->getStateInformation (current);
        restore (*p, current);
        auto expected = values (*p);
        for (auto [index, value] : c.changed)
            expected[(size_t) index] = value;
        const auto kick = under.innerState (current)->getStringAttribute ("samplePath");
        ASSERT_TRUE (kick.endsWith ("Kick.wav"));

        // The case's XML replaces the whole inner state, samplePath included, so the kick can only
        // survive if the plug-in keeps the one it has. The parse result is dereferenced at once,
        // so each case must be well-formed XML.
        const auto partial = under.withInnerState (current, *juce::parseXML (c.xml));
        restore (*p, partial);

        const auto restored = values (*p);
        // The tolerance can be this tight because the baseline was read back after a full restore,
        // with any snapping already in it.
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR (restored[i], expected[i], 1.0e-6f) << params[i]->getName (32);

        // The next save names all six with their values, keeps the kick and the attributes
        // the state carried, and saves back byte for byte.
        juce::MemoryBlock saved, again;
        p->getStateInformation (saved);
        const auto inner = under.innerState (saved);
        ASSERT_NE (inner, nullptr);
        for (auto id : { "transientAmount", "punchAmount", "lengthAmount", "toneAmount", "tuneSemitones", "outputGainDb" })
        {
            int found = 0;
            // Exactly one match is wanted: a parameter left out would give 0, and a repeated child
            // carried over from the loaded state would give 2.
            for (auto* child : inner->getChildIterator())
                if (child->getStringAttribute ("id") == id && child->hasAttribute ("value"))
                    ++found;
            EXPECT_EQ (found, 1) << id;
        }
        EXPECT_EQ (inner->getStringAttribute ("samplePath"), kick);
        if (juce::String (c.xml).contains ("uiDarkMode"))
        {
            EXPECT_EQ (inner->getStringAttribute ("uiDarkMode"), "1");
            EXPECT_EQ (inner->getStringAttribute ("showTooltips"), "0");
        }

        restore (*p, saved);
        // Compared exactly: loading the plug-in's own save must not shift a value even slightly,
        // or repeated saving would drift.
        EXPECT_EQ (values (*p), restored);
        p->getStateInformation (again);
        EXPECT_TRUE (again == saved) << under.innerState (saved)->toString() << "\nthen\n" << under.innerState (again)->toString();
    }
}

// Choosing the program acts on the controls only in LV2; in VST3 the same call must leave them
// alone. In both formats the kick and the track key have to survive it.
TEST_P (HostedState, DefaultProgramResetsTheSixControlsAndKeepsKickAndTrackKey)
{
    auto p = instantiate (install ("program", "Kick.wav", 50.0));
    ASSERT_NE (p, nullptr);
    const auto params = hostutil::sixParameters (*p);
    ASSERT_EQ (params.size(), 6u);

    // A project with its own values and a track key, reopened: reopening alone must keep them.
    const float set[] = { 0.15f, 0.35f, 0.55f, 0.65f, 0.3f, 0.8f };
    for (int i = 0; i < 6; ++i)
        params[(size_t) i]->setValueNotifyingHost (set[i]);
    juce::MemoryBlock project;
    p->getStateInformation (project);
    auto inner = under.innerState (project);
    ASSERT_NE (inner, nullptr);
    // The key is written into the saved XML and loaded back, so the plug-in receives it just as it
    // would from a project.
    inner->setAttribute ("trackKey", "F");
    restore (*p, under.withInnerState (project, *inner));
    const auto restored = values (*p);
    for (int i = 0; i < 6; ++i)
        ASSERT_NEAR (restored[(size_t) i], set[i], 1.0e-3f) << i;

    // JUCE's VST3 wrapper makes no program-change parameter for a single program, and a VST3 host
    // finds programs through that parameter: there the program can't be chosen, and asking for
    // it changes nothing.
    if (under.isLv2())
    {
        ASSERT_EQ (p->getNumPrograms(), 1);
        EXPECT_EQ (p->getProgramName (0), "Default");
    }
    else
    {
        EXPECT_EQ (p->getNumPrograms(), 0);
    }
    p->setCurrentProgram (0);
    // An LV2 plug-in reports its changed values during a run, so without this block the host could
    // still show the old ones.
    playBlock (*p);

    const auto after = values (*p);
    for (size_t i = 0; i < 6; ++i)
    {
        // In LV2, Tune goes from 0.3 back to its default, 0.5, which is 0 semitones; in VST3 it
        // stays at the restored 0.3.
        const float expected = under.isLv2() ? params[i]->getDefaultValue() : restored[i];
        EXPECT_NEAR (after[i], expected, 1.0e-3f) << params[i]->getName (32);
    }

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    const auto savedInner = under.innerState (saved);
    ASSERT_NE (savedInner, nullptr);
    EXPECT_EQ (savedInner->getStringAttribute ("samplePath"), inner->getStringAttribute ("samplePath"));
    EXPECT_EQ (savedInner->getStringAttribute ("trackKey"), "F");
}

TEST_P (HostedState, AProjectThatMatchesLoudnessPlaysItsKickTrimmedAtOnceByItsOwnFigure)
{
    // A kick well under the installed kicks' level, played as it is.
    const int bundle = install ("match", "Quiet 50.wav", 50.0, 0.08f);
    const auto kick = under.kicksFolder (temp["match"].getChildFile (under.builtBundle.getFileName())).getChildFile ("Quiet 50.wav");
    auto a = instantiate (bundle);
    ASSERT_NE (a, nullptr);
    const double asItIs = loudestMomentary (playNote (*a));
    ASSERT_LT (asItIs, -20.0);

    // Matching switched on (SETTINGS saves it in the project): the instance measures its kick,
    // and the project then carries the figure.
    juce::MemoryBlock project;
    a->getStateInformation (project);
    auto inner = under.innerState (project);
    ASSERT_NE (inner, nullptr);
    inner->setAttribute ("matchLoudness", 1);
    restore (*a, under.withInnerState (project, *inner));
    for (int i = 0; i < 500 && ! inner->hasAttribute ("kickLoudness"); ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        a->getStateInformation (project);
        inner = under.innerState (project);
    }
    ASSERT_TRUE (inner->hasAttribute ("kickLoudness")) << inner->toString();
    EXPECT_EQ (inner->getStringAttribute ("matchLoudness"), "1");
    EXPECT_NEAR (inner->getDoubleAttribute ("kickLoudness"), asItIs, 1.0) << "the kick as heard";
    a.reset();

    // Reopened where the analyses are gone (another machine, a cleared store): the kick plays at
    // the library's level from its first note, with the project's figure.
    for (const auto* suffix : { "", "-wal", "-shm" })
        analysisStore().getSiblingFile (analysisStore().getFileName() + suffix).deleteFile();
    ASSERT_FALSE (analysed (kick));
    auto b = instantiate (bundle);
    ASSERT_NE (b, nullptr);
    restore (*b, project);
    const auto first = playNote (*b);
    EXPECT_NEAR (loudestMomentary (first), -13.0, 0.5) << "as it is: " << asItIs;

    // The library's analysis measures it again in the background; the project's figure stays,
    // so it plays the same once the first note has died away.
    for (int i = 0; i < 250 && ! analysed (kick); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (analysed (kick)) << "the whole library is analysed";
    for (int i = 0; i < (int) rate / block; ++i)
        playBlock (*b);
    const auto again = playNote (*b);
    EXPECT_NEAR (loudestMomentary (again), loudestMomentary (first), 0.01);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedState, ::testing::ValuesIn (hostutil::pluginsUnderTest()), hostutil::formatName);
