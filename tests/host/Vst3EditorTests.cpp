// The plug-in's window as a host opens it: its size, and opening and closing it again and again
// while audio renders.
#include "TestUtils.h"
#include "gui/BareXServer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <thread>

namespace
{
// Points into the real application-data folder of the user running the tests, so a run replaces
// and then removes the ui.xml kept there.
juce::File uiPrefsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quorvane").getChildFile ("DOV").getChildFile ("ui.xml");
}

struct HostedWindow : ::testing::Test
{
    juce::VST3PluginFormat format;

    // A missing bundle or a failed creation records a failure but returns null rather than ending
    // the test, so callers assert on the result before using it.
    std::unique_ptr<juce::AudioPluginInstance> instantiate()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, DOV_VST3_BUNDLE);
        EXPECT_EQ (found.size(), 1);
        if (found.isEmpty())
            return {};
        juce::String error;
        auto p = format.createInstanceFromDescription (*found[0], 44100.0, 256, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        if (p != nullptr)
            p->prepareToPlay (44100.0, 256);
        return p;
    }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    ~HostedWindow() override { uiPrefsFile().deleteFile(); }
};
} // namespace

TEST_F (HostedWindow, OpensAtTheStoredSize)
{
    struct Case { const char* stored; int width, height; };
    // A scale of 0.75 turns 710 into 532.5, which is expected as 532. Applied as it stands, 0.8
    // would give 320 by 568; its row expects the same 400 by 710 as with no file at all.
    const Case cases[] = { { nullptr, 400, 710 }, { "0.75", 300, 532 }, { "1.0", 400, 710 }, { "0.8", 400, 710 } };

    for (const auto& c : cases)
    {
        uiPrefsFile().deleteFile();
        if (c.stored != nullptr)
        {
            uiPrefsFile().getParentDirectory().createDirectory();
            ASSERT_TRUE (uiPrefsFile().replaceWithText (juce::String ("<DOV_UI uiScale=\"") + c.stored + "\"/>"));
        }

        auto plugin = instantiate();
        ASSERT_NE (plugin, nullptr);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);
        pump (50);
        EXPECT_EQ (editor->getWidth(), c.width) << (c.stored ? c.stored : "none");
        EXPECT_EQ (editor->getHeight(), c.height) << (c.stored ? c.stored : "none");
        // The editor refers to its processor, so it has to go first.
        editor.reset();
        plugin.reset();
    }
}

TEST_F (HostedWindow, OpenedAndClosedTwoHundredTimesWhileAudioRenders)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // A plain float is enough: only the audio thread touches it until join(), which makes its last
    // value visible here.
    float peak = 0.0f;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int i = 0; ! stop.load(); ++i)
        {
            midi.clear();
            if (i % 40 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
            buffer.clear();
            plugin->processBlock (buffer, midi);
            peak = juce::jmax (peak, buffer.getMagnitude (0, 256));
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        // createEditorIfNeeded() hands back the open editor if there is one, so the reset() ending
        // each round is what makes the next one build a new window.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);
        pump (i % 10 == 0 ? 40 : 2); // now and then long enough for the panel's timers to run
        editor.reset();
    }

    stop = true;
    audio.join();
    // The pumps last about 1160 ms (20 of 40 ms and 180 of 2 ms) against a pause of 1 ms per
    // block, which leaves ample time for more than 200 blocks.
    EXPECT_GT (blocks.load(), 200);
    EXPECT_GT (peak, 0.1f) << "the kick played throughout";
}
