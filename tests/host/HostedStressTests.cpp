// Many hosted instances at once, as a busy project has them: each with its own kick and
// settings, rendering together, saved, destroyed and reopened with identical audio.
#include "HostUtils.h"
#include "TestUtils.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr int numInstances = 16;
constexpr int numBlocks = 120;

using Instance = std::unique_ptr<juce::AudioPluginInstance>;

std::unique_ptr<juce::AudioPluginInstance> create (juce::AudioPluginFormat& format, const juce::PluginDescription& d)
{
    juce::String error;
    auto p = format.createInstanceFromDescription (d, rate, block, error);
    EXPECT_NE (p, nullptr) << error;
    return p;
}

/** The same note pattern for every run: a kick every 100 ms on varying notes and velocities.
    Audio-thread work only: the host prepares and releases instances on the message thread. */
juce::AudioBuffer<float> renderPattern (juce::AudioPluginInstance& p, int seed)
{
    juce::AudioBuffer<float> all (2, numBlocks * block), b (2, block);
    for (int i = 0; i < numBlocks; ++i)
    {
        juce::MidiBuffer midi;
        if (i % 19 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 30 + (seed + i) % 60, (juce::uint8) (60 + (seed * 7 + i) % 68)), (seed * 13 + i) % block);
        b.clear();
        p.processBlock (b, midi);
        for (int c = 0; c < 2; ++c)
            all.copyFrom (c, i * block, b, c, 0, block);
    }
    return all;
}
} // namespace

using HostedStress = hostutil::HostedTest;

TEST_P (HostedStress, SixteenInstancesSaveRestoreAndRenderIdentically)
{
    testutil::TempDir temp;
    const auto description = under.describe (*format, under.builtBundle);

    std::vector<Instance> instances;
    for (int i = 0; i < numInstances; ++i)
    {
        instances.push_back (create (*format, description));
        ASSERT_NE (instances.back(), nullptr);
        auto& p = *instances.back();

        // Its own kick, through its own project state.
        const auto kick = temp["kick" + juce::String (i) + ".wav"];
        ASSERT_TRUE (testutil::writeWav (kick, testutil::makeKick (i % 2 ? 44100.0 : 48000.0, 0.3 + 0.05 * i,
                                                                  100 + 10 * i, 40 + 3 * i, 1 + i % 2, 0.8f),
                                         i % 2 ? 44100.0 : 48000.0));
        juce::MemoryBlock state;
        p.getStateInformation (state);
        auto inner = under.innerState (state);
        ASSERT_NE (inner, nullptr);
        inner->setAttribute ("samplePath", kick.getFullPathName());
        const auto withKick = under.withInnerState (state, *inner);
        p.setStateInformation (withKick.getData(), (int) withKick.getSize());

        // And its own settings.
        juce::Random rng (i);
        for (auto* param : p.getParameters())
            if (param->getName (32) != "Bypass" && ! param->getName (32).startsWith ("MIDI CC"))
                param->setValueNotifyingHost (rng.nextFloat());
    }

    // Render all of them together, two "audio threads" of eight instances each.
    for (auto& p : instances)
        p->prepareToPlay (rate, block);
    std::vector<juce::AudioBuffer<float>> before ((size_t) numInstances);
    {
        std::thread other ([&] { for (int i = 0; i < numInstances; i += 2) before[(size_t) i] = renderPattern (*instances[(size_t) i], i); });
        for (int i = 1; i < numInstances; i += 2)
            before[(size_t) i] = renderPattern (*instances[(size_t) i], i);
        other.join();
    }

    // Save everything, destroy everything, restore into new instances.
    std::vector<juce::MemoryBlock> saved ((size_t) numInstances);
    for (int i = 0; i < numInstances; ++i)
        instances[(size_t) i]->getStateInformation (saved[(size_t) i]);
    instances.clear();

    for (int i = 0; i < numInstances; ++i)
    {
        instances.push_back (create (*format, description));
        ASSERT_NE (instances.back(), nullptr);
        instances.back()->setStateInformation (saved[(size_t) i].getData(), (int) saved[(size_t) i].getSize());
    }

    for (int i = 0; i < numInstances; ++i)
    {
        instances[(size_t) i]->prepareToPlay (rate, block);
        const auto after = renderPattern (*instances[(size_t) i], i);
        ASSERT_GT (before[(size_t) i].getMagnitude (0, 0, numBlocks * block), 0.01f) << "instance " << i << " was silent";
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < numBlocks * block; ++s)
                ASSERT_EQ (after.getSample (c, s), before[(size_t) i].getSample (c, s))
                    << "instance " << i << " channel " << c << " sample " << s;
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedStress, ::testing::ValuesIn (hostutil::pluginsUnderTest()), hostutil::formatName);
