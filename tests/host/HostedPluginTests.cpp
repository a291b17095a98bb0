// Loads the built VST3 and LV2 bundles through JUCE's own hosting, the way a DAW does.
#include "HostUtils.h"
#include "NamedPipe.h"
#include "TestUtils.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

namespace
{
/** Every program name of every program list, as a VST3 validator reads them. */
juce::StringArray programListNames (juce::AudioPluginInstance& plugin)
{
    namespace vst = Steinberg::Vst;
    juce::StringArray names;

    struct ComponentOf : juce::ExtensionsVisitor
    {
        vst::IComponent* component = nullptr;
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin.getExtensions (visitor);

    auto* component = visitor.component;
    vst::IUnitInfo* units = nullptr;
    if (component == nullptr || component->queryInterface (vst::IUnitInfo::iid, (void**) &units) != Steinberg::kResultOk
        || units == nullptr)
        return names;

    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        vst::ProgramListInfo info {};
        if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
            continue;

        for (Steinberg::int32 i = 0; i < info.programCount; ++i)
        {
            vst::String128 name {};
            if (units->getProgramName (info.id, i, name) == Steinberg::kResultOk)
                names.add (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
        }
    }

    units->release();
    return names;
}

struct HostedPlugin : hostutil::HostedTest
{
    static constexpr double rate = 44100.0;
    static constexpr int block = 256;

    testutil::TempDir temp;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;

    /** A plug-in and the format instance that found it. */
    struct Described
    {
        juce::AudioPluginFormat* format = nullptr;
        juce::PluginDescription description;
    };

    void SetUp() override
    {
        description = under.describe (*format, under.builtBundle);
        plugin = instantiate();
        ASSERT_NE (plugin, nullptr);
    }

    /** A copy of the built bundle with our own installed kicks where it looks for them, as an
        installer would lay them out: a new instance loads the first of them. beforeScan runs on
        the kicks folder before the host first looks at the bundle. */
    Described installWithKicks (const juce::String& folderName,
                                const std::vector<std::pair<juce::String, juce::AudioBuffer<float>>>& kicks,
                                double kickRate, std::function<void (const juce::File&)> beforeScan = nullptr)
    {
        const auto bundle = under.copyInto (temp[folderName]);
        const auto folder = under.kicksFolder (bundle);
        for (auto& [name, audio] : kicks)
            EXPECT_TRUE (testutil::writeWav (folder.getChildFile (name), audio, kickRate));
        if (beforeScan)
            beforeScan (folder);
        Described d;
        d.format = &formatFor (bundle, d.description);
        return d;
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (const Described* which = nullptr)
    {
        juce::String error;
        auto& f = which != nullptr ? *which->format : *format;
        auto p = f.createInstanceFromDescription (which != nullptr ? which->description : description, rate, block, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        if (p != nullptr)
            p->prepareToPlay (rate, block);
        return p;
    }

    juce::AudioBuffer<float> render (juce::AudioPluginInstance& p, int blocks,
                                     std::vector<std::pair<int, juce::MidiMessage>> events = {})
    {
        juce::AudioBuffer<float> all (2, blocks * block);
        juce::AudioBuffer<float> b (2, block);
        for (int i = 0; i < blocks; ++i)
        {
            juce::MidiBuffer midi;
            for (auto& [pos, msg] : events)
                if (pos >= i * block && pos < (i + 1) * block)
                    midi.addEvent (msg, pos - i * block);
            b.clear();
            p.processBlock (b, midi);
            for (int c = 0; c < 2; ++c)
                all.copyFrom (c, i * block, b, c, 0, block);
        }
        return all;
    }

    /** Zero crossings per second of the steady body: its fundamental, roughly. */
    static double crossingsHz (const juce::AudioBuffer<float>& b, int start, int length)
    {
        int crossings = 0;
        for (int i = start + 1; i < start + length; ++i)
            if ((b.getSample (0, i - 1) < 0.0f) != (b.getSample (0, i) < 0.0f))
                ++crossings;
        return crossings * 0.5 * rate / length;
    }
};
} // namespace

TEST_P (HostedPlugin, DescribesItselfAsAStereoInstrument)
{
    EXPECT_EQ (description.name, "DOV");
    EXPECT_EQ (description.manufacturerName, "Quorvane");
    if (! under.isLv2()) // an LV2 description carries no version
    {
        EXPECT_EQ (description.version, "1.3.0");
    }
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 2);

    EXPECT_EQ (plugin->getBusCount (true), 0);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    if (under.isLv2())
    {
        // LV2 describes no tail; its one preset is the program, with its name.
        ASSERT_EQ (plugin->getNumPrograms(), 1);
        EXPECT_EQ (plugin->getProgramName (0), "Default");
        return;
    }

    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 2.0);

    // One program list with one program, and the program has a name (validators check it, and
    // hosts show it in their preset menus). JUCE's hosting lists programs only when there is a
    // program-change parameter, which one program doesn't get, so ask the plug-in's unit info.
    EXPECT_EQ (programListNames (*plugin), juce::StringArray ({ "Default" }));
}

TEST_P (HostedPlugin, ExposesTheSixParametersInHostOrder)
{
    struct Row { const char* name; float lo, hi, def; };
    const Row rows[] = { { "Transient", 0, 1, 0 }, { "Punch", 0, 1, 0 }, { "Length", 0, 1, 1 },
                         { "Tone", -1, 1, 0 }, { "Tune", -12, 12, 0 }, { "Output", -60, 12, 0 } };

    // Besides our six, a VST3 host lists hidden MIDI-controller stand-ins (how VST3 delivers CCs)
    // after them, and an LV2 host its own Bypass, in an order of its own.
    const auto& all = plugin->getParameters();
    for (auto* p : all)
    {
        const auto name = p->getName (64);
        EXPECT_TRUE (name.startsWith ("MIDI CC") || name == "Bypass" || name == "Program"
                     || std::any_of (std::begin (rows), std::end (rows), [&name] (const Row& r) { return name == r.name; })) << name;
    }

    const auto params = hostutil::sixParameters (*plugin);
    ASSERT_EQ (params.size(), 6u);
    for (int i = 0; i < 6 && ! under.isLv2(); ++i)
        EXPECT_EQ (all[i], params[(size_t) i]) << "in DOV's order first";

    for (size_t i = 0; i < 6; ++i)
    {
        auto* p = params[i];
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_NEAR (p->getText (0.0f, 32).getFloatValue(), rows[i].lo, 1.0e-4f) << rows[i].name;
        EXPECT_NEAR (p->getText (1.0f, 32).getFloatValue(), rows[i].hi, 1.0e-4f) << rows[i].name;
        EXPECT_NEAR (p->getText (p->getDefaultValue(), 32).getFloatValue(), rows[i].def, 1.0e-4f) << rows[i].name;
    }
    // VST3 carries OUTPUT's skew (-12 dB at the middle); LV2 describes a range only, which its
    // hosts map linearly.
    EXPECT_NEAR (params[5]->getText (0.5f, 32).getFloatValue(), under.isLv2() ? -24.0f : -12.0f, 0.1f);
}

TEST_P (HostedPlugin, NoteOnPlaysTheKickAtItsRecordedPitch)
{
    // A 48 kHz kick settling at 55 Hz, played by a 44.1 kHz host: it must still sound at 55 Hz.
    const auto installed = installWithKicks ("install", { { "Hosted 55.wav", testutil::makeKick (48000.0, 1.0, 160.0, 55.0, 2, 0.7f) } },
                                             48000.0);
    plugin = instantiate (&installed);
    ASSERT_NE (plugin, nullptr);

    const int blocks = 100;
    auto out = render (*plugin, blocks, { { 512, juce::MidiMessage::noteOn (3, 91, (juce::uint8) 127) },
                                          { 3000, juce::MidiMessage::noteOff (3, 91) } });

    EXPECT_EQ (out.getMagnitude (0, 0, 512), 0.0f);
    EXPECT_GT (out.getMagnitude (0, 512, 2000), 0.3f);
    EXPECT_NEAR (crossingsHz (out, 512 + 8000, 13000), 55.0, 2.0) << "plays at the recorded pitch, any note";
    EXPECT_GT (out.getMagnitude (0, 8000, 4000), 0.1f) << "note-off does not stop the kick";

    // CC 120 silences it at once.
    auto cut = render (*plugin, 20, { { 0, juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127) },
                                      { 1024, juce::MidiMessage::controllerEvent (1, 120, 0) } });
    EXPECT_GT (cut.getMagnitude (0, 0, 1024), 0.3f);
    EXPECT_EQ (cut.getMagnitude (0, 1024, 20 * block - 1024), 0.0f);
}

TEST_P (HostedPlugin, APipeAmongTheInstalledKicksIsNeverOpened)
{
    // Named to come first: a new instance loads the first installed kick while the host scans it.
    std::unique_ptr<testutil::NamedPipe> pipe;
    const auto installed = installWithKicks ("piped", { { "Kick.wav", testutil::makeKick (rate, 0.5) } }, rate,
                                             [&pipe] (const juce::File& kicks)
                                             { pipe = std::make_unique<testutil::NamedPipe> (kicks.getChildFile ("000 Pipe.wav")); });
    ASSERT_TRUE (pipe != nullptr && pipe->isValid());
    plugin = instantiate (&installed);
    ASSERT_NE (plugin, nullptr);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    const auto inner = under.innerState (state);
    ASSERT_NE (inner, nullptr);
    EXPECT_TRUE (inner->getStringAttribute ("samplePath").endsWith ("DOV Presets/Kick.wav"));
    EXPECT_FALSE (pipe->wasOpened());
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::ValuesIn (hostutil::pluginsUnderTest()), hostutil::formatName);
