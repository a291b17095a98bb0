// The audio thread renders while the message thread changes kicks, restores projects and walks
// the undo history: the kind of overlap a host produces, run long enough for ThreadSanitizer.
#include "TestUtils.h"
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

// Nothing between starting and joining the thread may be an ASSERT: returning early would destroy
// a joinable std::thread, which ends the process.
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
    // Plain variables, written by the audio thread and read here after join, which orders the
    // accesses. Reading them any earlier would be a data race.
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
            // A note starts at sample 7 of every fifth block, beginning with the first, so 200
            // blocks bring 40 triggers.
            if (blocks.load() % 5 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 7);
            proc.processBlock (buffer, midi);
            ++blocks;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                {
                    // Stays false once a bad sample is seen. It is tracked apart from peak because
                    // std::max keeps the old peak when the new value is NaN.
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
        // 150 rounds give 25 passes through this sequence. Undo and redo come after the
        // pushUndoState of the same pass, so that there is history to walk.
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
            // Held for this inner block and released before messages are dispatched. A SpinLock is
            // not re-entrant, so a callback taking it on this thread would otherwise hang.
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

// Hosts save projects from worker threads; the message thread may be loading a kick or changing
// a preference at that very moment.
TEST (Concurrency, StateSavedOnAnotherThreadIsAlwaysConsistent)
{
    testutil::TempDir temp;
    const juce::File kicks[] = { temp["a.wav"], temp["b.wav"], temp["c.wav"] };
    for (const auto& k : kicks)
        ASSERT_TRUE (testutil::writeWav (k, testutil::makeKick (44100.0, 0.1), 44100.0));

    // Preference changes write ui.xml; leave it as it was for the tests that follow.
    const auto ui = DovAudioProcessor::getUiPrefsFile();
    // Existence is kept apart from the content, because loadFileAsString gives an empty string
    // both for a missing file and for an empty one.
    const bool hadUi = ui.existsAsFile();
    const auto uiBefore = ui.loadFileAsString();

    DovAudioProcessor proc;
    ASSERT_TRUE (proc.loadSample (kicks[0]));

    std::atomic<bool> done { false };
    std::atomic<int> saves { 0 };
    juce::StringArray problems; // saver thread only until it has joined

    std::thread saver ([&]
    {
        juce::MemoryBlock mb;
        while (! done.load())
        {
            proc.getStateInformation (mb);
            // Counted before the checks, so a state that fails to parse still helps the main loop
            // reach its 100 saves.
            ++saves;
            const auto xml = juce::AudioProcessor::getXmlFromBinary (mb.getData(), (int) mb.getSize());
            if (xml == nullptr)
            {
                problems.addIfNotAlreadyThere ("a saved state does not parse");
                continue;
            }

            const auto path = xml->getStringAttribute ("samplePath");
            if (std::none_of (std::begin (kicks), std::end (kicks), [&] (const juce::File& k) { return k.getFullPathName() == path; }))
                problems.addIfNotAlreadyThere ("samplePath is no loaded kick: \"" + path + "\"");
            if (! juce::StringArray ({ "0.75", "1.0" }).contains (xml->getStringAttribute ("uiScale")))
                problems.addIfNotAlreadyThere ("uiScale " + xml->getStringAttribute ("uiScale"));
            if (xml->getNumChildElements() != 6)
                problems.addIfNotAlreadyThere ("not six parameters");
        }
    });

    // Until the saver has overlapped plenty of changes.
    for (int i = 0; i < 60 || (saves.load() < 100 && i < 100000); ++i)
    {
        // Runs for at least 60 rounds, then until 100 saves are seen, with a ceiling of 100000
        // rounds so that a stalled saver cannot keep it looping for ever.
        proc.loadSample (kicks[i % 3]);
        // Keep these two values in step with the texts the saver accepts, "0.75" and "1.0".
        proc.uiScale = i % 2 == 0 ? 0.75f : 1.0f;
        proc.uiDarkMode = i % 3 == 0;
        // The tooltip setting changes every tenth round and alternates: on at 0, off at 10, on at
        // 20.
        if (i % 10 == 0)
            proc.setShowTooltips (i % 20 == 0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    done.store (true);
    saver.join();

    EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("\n");

    if (hadUi)
        ui.replaceWithText (uiBefore);
    else
        ui.deleteFile();
}
