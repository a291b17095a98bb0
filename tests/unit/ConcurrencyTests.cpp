// The audio thread renders while the message thread changes kicks, restores projects and walks
// the undo history: the kind of overlap a host produces, run long enough for ThreadSanitizer.
#include "TestUtils.h"
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>
#include <thread>

TEST (Concurrency, AudioKeepsRenderingWhileTheMessageThreadChangesEverything)
{
    testutil::TempDir temp;
    const juce::File kicks[] = { temp["a.wav"], temp["b.wav"], temp["c.wav"] };
    ASSERT_TRUE (testutil::writeWav (kicks[0], testutil::makeKick (44100.0, 0.3, 150, 50, 2), 44100.0));
    ASSERT_TRUE (testutil::writeWav (kicks[1], testutil::makeKick (48000.0, 0.2, 120, 60, 1), 48000.0));
    ASSERT_TRUE (testutil::writeWav (kicks[2], testutil::makeKick (22050.0, 0.4, 200, 45, 2), 22050.0));

    DovAudioProcessor proc;
    ASSERT_TRUE (proc.loadSample (kicks[0]));
    proc.prepareToPlay (44100.0, 128);

    juce::MemoryBlock projectA;
    proc.getStateInformation (projectA);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    bool finite = true;
    float peak = 0.0f;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);

        while (! done.load())
        {
            midi.clear();
            if (blocks.load() % 5 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 7);
            proc.processBlock (buffer, midi);
            ++blocks;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                {
                    finite = finite && std::isfinite (buffer.getSample (c, i));
                    peak = std::max (peak, std::abs (buffer.getSample (c, i)));
                }
            (void) proc.meterLevelLeft.load();
            (void) proc.lastTriggerMs.load();
        }
    });

    juce::Random rng (7);
    for (int i = 0; i < 150; ++i)
    {
        switch (i % 6)
        {
            case 0: proc.pushUndoState(); proc.loadSample (kicks[rng.nextInt (3)]); break;
            case 1: proc.setStateInformation (projectA.getData(), (int) projectA.getSize()); break;
            case 2: proc.randomise(); break;
            case 3: proc.undo(); break;
            case 4: proc.redo(); break;
            case 5: proc.compareActive.store (! proc.compareActive.load()); break;
        }
        {
            const juce::SpinLock::ScopedLockType lock (proc.keyLock);
            (void) proc.currentKey.label();
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    // Make sure the audio thread really overlapped the changes.
    while (blocks.load() < 200)
        std::this_thread::yield();
    done.store (true);
    audio.join();

    EXPECT_TRUE (finite);
    EXPECT_LE (peak, 1.0f);
}
