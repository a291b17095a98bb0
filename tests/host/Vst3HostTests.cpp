// Loads the built VST3 bundle through JUCE's own VST3 hosting, the way a DAW does.
#include "HostUtils.h"
#include "NamedPipe.h"
#include "TestUtils.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>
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

struct HostedPlugin : ::testing::Test
{
    static constexpr double rate = 44100.0;
    static constexpr int block = 256;

    testutil::TempDir temp;
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;

    void SetUp() override
    {
        description = describe (DOV_VST3_BUNDLE);
        plugin = instantiate();
        ASSERT_NE (plugin, nullptr);
    }

    juce::PluginDescription describe (const juce::String& bundle)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle);
        EXPECT_EQ (found.size(), 1) << "no plug-in found in " << bundle;
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    /** A copy of the built bundle with our own installed kicks beside it, as an installer would
        lay them out: a new instance loads the first of them. */
    juce::PluginDescription installWithKicks (const juce::String& folderName,
                                              const std::vector<std::pair<juce::String, juce::AudioBuffer<float>>>& kicks,
                                              double kickRate)
    {
        const auto dir = temp[folderName];
        const auto bundle = dir.getChildFile ("DOV.vst3");
        EXPECT_TRUE (juce::File (DOV_VST3_BUNDLE).copyDirectoryTo (bundle));
        for (auto& [name, audio] : kicks)
            EXPECT_TRUE (testutil::writeWav (dir.getChildFile ("DOV Presets").getChildFile (name), audio, kickRate));
        return describe (bundle.getFullPathName());
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (const juce::PluginDescription* which = nullptr)
    {
        juce::String error;
        auto p = format.createInstanceFromDescription (which != nullptr ? *which : description, rate, block, error);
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

TEST_F (HostedPlugin, DescribesItselfAsAStereoInstrument)
{
    EXPECT_EQ (description.name, "DOV");
    EXPECT_EQ (description.manufacturerName, "Quorvane");
    EXPECT_EQ (description.version, "1.3.0");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 2);

    EXPECT_EQ (plugin->getBusCount (true), 0);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 2.0);

    // One program list with one program, and the program has a name (validators check it, and
    // hosts show it in their preset menus). JUCE's hosting lists programs only when there is a
    // program-change parameter, which one program doesn't get, so ask the plug-in's unit info.
    EXPECT_EQ (programListNames (*plugin), juce::StringArray ({ "Default" }));
}

TEST_F (HostedPlugin, ExposesTheSixParametersInHostOrder)
{
    struct Row { const char* name; float lo, hi, def; };
    const Row rows[] = { { "Transient", 0, 1, 0 }, { "Punch", 0, 1, 0 }, { "Length", 0, 1, 1 },
                         { "Tone", -1, 1, 0 }, { "Tune", -12, 12, 0 }, { "Output", -60, 12, 0 } };

    // Past our six, the VST3 wrapper lists hidden MIDI-controller stand-ins (how VST3 delivers CCs).
    const auto& params = plugin->getParameters();
    ASSERT_GE (params.size(), 6);
    for (int i = 6; i < params.size(); ++i)
        EXPECT_TRUE (params[i]->getName (64).startsWith ("MIDI CC") || params[i]->getName (64) == "Bypass"
                     || params[i]->getName (64) == "Program") << params[i]->getName (64);

    for (int i = 0; i < 6; ++i)
    {
        auto* p = params[i];
        EXPECT_EQ (p->getName (64), rows[i].name);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_NEAR (p->getText (0.0f, 32).getFloatValue(), rows[i].lo, 1.0e-4f) << rows[i].name;
        EXPECT_NEAR (p->getText (1.0f, 32).getFloatValue(), rows[i].hi, 1.0e-4f) << rows[i].name;
        EXPECT_NEAR (p->getText (p->getDefaultValue(), 32).getFloatValue(), rows[i].def, 1.0e-4f) << rows[i].name;
    }
    EXPECT_NEAR (params[5]->getText (0.5f, 32).getFloatValue(), -12.0f, 0.1f) << "OUTPUT is skewed";
}

TEST_F (HostedPlugin, NoteOnPlaysTheKickAtItsRecordedPitch)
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

TEST_F (HostedPlugin, APipeAmongTheInstalledKicksIsNeverOpened)
{
    // Named to come first: a new instance loads the first installed kick while the host scans it.
    testutil::NamedPipe pipe (temp["piped/DOV Presets/000 Pipe.wav"]);
    ASSERT_TRUE (pipe.isValid());
    const auto installed = installWithKicks ("piped", { { "Kick.wav", testutil::makeKick (rate, 0.5) } }, rate);
    plugin = instantiate (&installed);
    ASSERT_NE (plugin, nullptr);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    const auto inner = hostutil::innerState (state);
    ASSERT_NE (inner, nullptr);
    EXPECT_TRUE (inner->getStringAttribute ("samplePath").endsWith ("piped/DOV Presets/Kick.wav"));
    EXPECT_FALSE (pipe.wasOpened());
}
