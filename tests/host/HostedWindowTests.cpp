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
    const Case cases[] = { { nullptr, 400, 710 }, { "0.75", 300, 532 }, { "1.0", 400, 710 }, { "0.8", 400, 710 },
                           { "1.5", 600, 1065 }, { "2.0", 800, 1420 } };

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

TEST_P (HostedWindow, ASizeChosenInTheWindowResizesTheHostsWindow)
{
    // Real clicks (xdotool on this display) on the gear and on each size: the plug-in asks its
    // host for the new size (VST3 resizeView, LV2 ui:resize), and JUCE's hosting follows.
    if (juce::File ("/usr/bin/xdotool").existsAsFile() == false)
        GTEST_SKIP() << "xdotool is missing (tools/bootstrap.sh installs it)";

    // The pointer is the display's: no other test program's window may take these clicks. Held
    // as the window tests hold it.
    hostutil::holdTheDisplay();
    uiPrefsFile().deleteFile();
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setTopLeftPosition (1080, 20); // clear of the windows other host tests open meanwhile
    editor->setVisible (true);
    // The plug-in's own window (embedded, for an LV2) maps after the host's: a click before that is lost.
    for (int i = 0; i < 100; ++i)
    {
        hostutil::settleWindowEvents();
        pump (10);
    }
    ASSERT_EQ (editor->getWidth(), 400);

    float scale = 1.0f;
    const auto click = [&] (int x, int y)
    {
        const auto at = editor->getScreenPosition() + juce::Point<int> (juce::roundToInt ((float) x * scale), juce::roundToInt ((float) y * scale));
        juce::ChildProcess xdotool;
        ASSERT_TRUE (xdotool.start (juce::StringArray { "xdotool", "mousemove", juce::String (at.x), juce::String (at.y), "click", "1" }));
        xdotool.waitForProcessToFinish (5000);
        for (int i = 0; i < 40; ++i)
        {
            hostutil::settleWindowEvents();
            pump (10);
        }
    };

    // Panel coordinates: the gear, then the four sizes on the DISPLAY page.
    struct Size { int x; float scale; int width, height; };
    for (const auto& size : { Size { 62, 0.75f, 300, 532 }, Size { 335, 2.0f, 800, 1420 }, Size { 244, 1.5f, 600, 1065 },
                              Size { 153, 1.0f, 400, 710 } })
    {
        click (362, 32);
        click (size.x, 220);
        scale = size.scale;
        // A busy machine delivers the host's resize late: wait for it, within reason.
        for (int i = 0; i < 300 && editor->getWidth() != size.width; ++i)
        {
            hostutil::settleWindowEvents();
            pump (10);
        }
        EXPECT_EQ (editor->getWidth(), size.width) << size.scale;
        EXPECT_EQ (editor->getHeight(), size.height) << size.scale;
        click (365, 40); // closes the settings
    }
    close (editor);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedWindow, ::testing::ValuesIn (hostutil::pluginsUnderTest()), hostutil::formatName);
