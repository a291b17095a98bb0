// The window open, used and closed again and again while audio renders: nothing it does may
// reach the audio thread other than through the keyboard state, the parameters and atomics.
#include "AllocationCounter.h"
#include "TestUtils.h"
#include "gui/GuiHarness.h"

#include <gtest/gtest.h>
#include <thread>

TEST (RealtimeWithWindow, OpeningPlayingAndClosingTheWindowNeverAllocatesOnTheAudioThread)
{
    testutil::TempDir temp;
    DovAudioProcessor proc;
    proc.prepareToPlay (48000.0, 512);

    // Kicks for the key cache's worker to analyse meanwhile; its results repaint the window.
    juce::Array<juce::File> kicks;
    for (int i = 0; i < 12; ++i)
    {
        auto f = temp["kick" + juce::String (i) + ".wav"];
        ASSERT_TRUE (testutil::writeWav (f, testutil::makeKick (44100.0, 0.4, 120.0 + 10 * i, 45.0 + i, 2), 44100.0));
        kicks.add (f);
    }

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::size_t allocations = 0;

    alloc_counter::reset();
    std::thread audio ([&]
    {
        alloc_counter::ScopedWatch watch;
        while (! stop.load())
        {
            midi.clear();
            proc.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        allocations = alloc_counter::count();
    });

    const gui::ThemeScope theme (false);
    int keysLookedUp = 0;
    for (int round = 0; round < 40; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
        {
            gui::OnScreen screen (*editor);
            auto& content = dynamic_cast<DovAudioProcessorEditor&> (*editor).getContent();
            const auto centre = content.waveform.getBounds().getCentre().toFloat() * dynamic_cast<DovAudioProcessorEditor&> (*editor).getScale();
            screen.down (centre);
            gui::OnScreen::pump (15);
            screen.up (centre);
            screen.click ({ 357.0f, 141.0f }); // next kick: a load while audio runs
            ozm::KeyResult key;
            keysLookedUp += proc.analysis->lookup (kicks[round % kicks.size()], key) ? 1 : 0;
            gui::OnScreen::pump (10);
        }
        editor.reset();
    }

    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (allocations, 0u);
    (void) keysLookedUp;
}
