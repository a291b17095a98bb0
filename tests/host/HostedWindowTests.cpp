// The plug-in's window as a host opens it: its size, and opening and closing it again and again
// while audio renders.
#include "HostUtils.h"
#include "TestUtils.h"
#include "gui/BareXServer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <thread>

namespace
{
juce::File uiPrefsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quorvane").getChildFile ("DOV").getChildFile ("ui.xml");
}

struct HostedWindow : hostutil::HostedTest
{
    std::unique_ptr<juce::AudioPluginInstance> instantiate()
    {
        const auto description = under.describe (*format, under.builtBundle);
        juce::String error;
        auto p = format->createInstanceFromDescription (description, 44100.0, 256, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        if (p != nullptr)
            p->prepareToPlay (44100.0, 256);
        return p;
    }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    /** Closes an editor as a host does. JUCE 7.0.5's LV2 hosting embeds the plug-in's X11 window
        with an XEmbedComponent whose ConfigureNotify handler posts a callAsync holding a raw
        `this` (juce_linux_XEmbedComponent.cpp): the test host crashes if the window is gone when
        that call runs. So an LV2 window is hidden and the window events settled
        (hostutil::settleWindowEvents) before it is deleted. A host fault, not the plug-in's:
        real LV2 hosts embed windows their own way. */
    void close (std::unique_ptr<juce::AudioProcessorEditor>& editor) const
    {
        if (under.isLv2())
        {
            editor->setVisible (false);
            hostutil::settleWindowEvents();
        }
        editor.reset();
    }

    ~HostedWindow() override { uiPrefsFile().deleteFile(); }
};
} // namespace

TEST_P (HostedWindow, OpensAtTheStoredSize)
{
    struct Case { const char* stored; int width, height; };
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
        close (editor);
        plugin.reset();
    }
}

TEST_P (HostedWindow, OpenedAndClosedTwoHundredTimesWhileAudioRenders)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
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
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);
        pump (i % 10 == 0 ? 40 : 2); // now and then long enough for the panel's timers to run
        close (editor);
    }

    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 200);
    EXPECT_GT (peak, 0.1f) << "the kick played throughout";
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedWindow, ::testing::ValuesIn (hostutil::pluginsUnderTest()), hostutil::formatName);
