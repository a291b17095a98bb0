// A bounded soak: random MIDI, automation, block sizes and sample-rate changes on the audio
// thread while the message thread loads kicks, compares, randomises, undoes and redoes.
// DOV_SOAK_SECONDS sets its length (default 120).
#include "AllocationCounter.h"
#include "TestUtils.h"
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace
{
// Unparsable text makes atof return 0 and the floor lifts it, so "abc" and "0.25" both give a run
// of 1 second.
double soakSeconds()
{
    if (const char* s = std::getenv ("DOV_SOAK_SECONDS"))
        return std::max (1.0, std::atof (s));
    return 120.0;
}
} // namespace

TEST (Soak, RandomHostAndUserActivity)
{
    testutil::TempDir temp;
    std::vector<juce::File> kicks;
    const double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0 };
    for (int i = 0; i < 4; ++i)
    {
        kicks.push_back (temp["kick" + juce::String (i) + ".wav"]);
        // The files differ in rate and shape: i = 0 passes 44100, 0.2, 40 and 1, i = 3 passes
        // 22050, 0.8, 70 and 2, so switching kicks also switches sample rate.
        ASSERT_TRUE (testutil::writeWav (kicks.back(), testutil::makeKick (rates[i], 0.2 + 0.2 * i, 180, 40 + 10 * i, 1 + i % 2, 0.95f), rates[i]));
    }

    DovAudioProcessor proc;
    ASSERT_TRUE (proc.loadSample (kicks[0]));
    proc.prepareToPlay (44100.0, 4096);

    // Hosts call prepareToPlay with audio stopped, serialised with their other message-thread
    // work; this mutex plays that part.
    std::mutex messageThread;
    std::atomic<bool> done { false };
    // Plain counters, written by the audio thread and read here after join(), which orders those
    // writes before the reads; done is polled while both threads run, so it is atomic.
    std::size_t allocations = 0, blocks = 0, nonFinite = 0, overCeiling = 0, badMeters = 0;

    // The lambda borrows the locals by reference, so the thread must be joined before they go out
    // of scope. A fatal assertion between here and join() would return with the thread still
    // joinable, and its destructor would end the process.
    std::thread audio ([&]
    {
        juce::Random rng (2024);
        // 4200 frames exceed the longest block of 4096, so setSize below, told to avoid
        // reallocating, stays within this storage.
        juce::AudioBuffer<float> buffer (2, 4200);
        juce::MidiBuffer midi;
        midi.ensureSize (16384);
        const auto& params = proc.getParameters();
        const double hostRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 22050.0, 0.0 };

        while (! done.load())
        {
            if (rng.nextInt (2000) == 0)
            {
                const std::lock_guard<std::mutex> lock (messageThread);
                // The range end is exclusive, so sizes run from 1 to 4096. The block length below
                // is drawn separately and may exceed the size last announced here.
                proc.prepareToPlay (hostRates[rng.nextInt (7)], rng.nextInt ({ 1, 4097 }));
            }

            const int n = rng.nextInt (50) == 0 ? 0 : rng.nextInt ({ 1, 4097 });
            buffer.setSize (2, n, false, false, true);
            midi.clear();

            const int events = rng.nextInt (20) == 0 ? 200 : rng.nextInt (4);
            for (int e = 0; e < events; ++e)
            {
                // An empty block still gets events, at positions -10 to 49.
                const int pos = rng.nextInt ({ -10, n + 50 }); // also at and beyond the block end
                switch (rng.nextInt (6))
                {
                    case 0: case 1: midi.addEvent (juce::MidiMessage::noteOn (1 + rng.nextInt (16), rng.nextInt (128), (juce::uint8) rng.nextInt (128)), pos); break;
                    case 2: midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), pos); break;
                    case 3: midi.addEvent (juce::MidiMessage::noteOff (1, rng.nextInt (128)), pos); break;
                    case 4: midi.addEvent (juce::MidiMessage::controllerEvent (1, rng.nextBool() ? 120 : 123, 0), pos); break;
                    default: midi.addEvent (juce::MidiMessage::pitchWheel (1, rng.nextInt (16384)), pos); break;
                }
            }

            if (rng.nextInt (4) == 0)
                params[rng.nextInt (params.size())]->setValueNotifyingHost (rng.nextFloat());

            {
                // The scope holds processBlock alone, so memory taken by the test's own buffer and
                // MIDI calls is not counted.
                alloc_counter::ScopedWatch watch;
                proc.processBlock (buffer, midi);
            }
            ++blocks;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float v = buffer.getSample (c, i);
                    // NaN fails the comparison on the next line, so it counts here alone; an
                    // infinity counts in both.
                    nonFinite += std::isfinite (v) ? 0 : 1;
                    overCeiling += std::abs (v) > 1.0f ? 1 : 0;
                }

            const float l = proc.meterLevelLeft.load(), r = proc.meterLevelRight.load();
            badMeters += (std::isfinite (l) && std::isfinite (r) && l <= 1.0f && r <= 1.0f) ? 0 : 1;
        }
        allocations = alloc_counter::count();
    });

    juce::Random rng (99);
    const auto end = juce::Time::getMillisecondCounterHiRes() + soakSeconds() * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        {
            const std::lock_guard<std::mutex> lock (messageThread);
            switch (rng.nextInt (6))
            {
                case 0: proc.pushUndoState(); proc.loadSample (kicks[(size_t) rng.nextInt (4)]); break;
                case 1: proc.compareActive.store (! proc.compareActive.load()); break;
                case 2: proc.randomise(); break;
                case 3: proc.undo(); break;
                case 4: proc.redo(); break;
                default: proc.keyboardState.noteOn (1, 60, 1.0f); proc.keyboardState.noteOff (1, 60, 0.0f); break;
            }
        }
        // The lock is released before this call, so prepareToPlay can get in while pending
        // messages are delivered.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    done.store (true);
    audio.join();

    std::cout << "soak: " << blocks << " blocks in " << soakSeconds() << " s" << std::endl;
    // The zero counts below would also hold if nothing had run, so a minimum of blocks is
    // required.
    EXPECT_GT (blocks, 100u);
    EXPECT_EQ (allocations, 0u) << "the audio thread allocated";
    EXPECT_EQ (nonFinite, 0u);
    EXPECT_EQ (overCeiling, 0u) << "output above the soft clipper's ceiling";
    EXPECT_EQ (badMeters, 0u);
}
