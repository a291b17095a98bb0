#include "AllocationCounter.h"
#include "TestUtils.h"
#include "ProcessorProbe.h"
#include "engine/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct RealtimeFixture : ::testing::Test
{
    testutil::TempDir temp;
    DovAudioProcessor proc;

    juce::File writeKick (const juce::String& name, const juce::AudioBuffer<float>& b, double rate)
    {
        auto f = temp[name];
        EXPECT_TRUE (testutil::writeWav (f, b, rate));
        return f;
    }

    void setParam (const char* id, float rawValue)
    {
        auto* p = proc.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (rawValue));
    }
};
} // namespace

// The counter's control: every kind of allocation made on a watched thread is counted, and none
// made before or after the watch or on another thread meanwhile.
TEST (AllocationCounter, CountsEveryKindOfAllocationInsideTheWatchAndNothingOutside)
{
    // Each allocation is published here, so the compiler can't drop it as unused.
    [[maybe_unused]] static void* volatile escaped = nullptr;
    struct alignas (64) Wide { char bytes[64]; };

    struct Kind { const char* name; void (*allocate)(); };
    static const Kind kinds[] = {
        { "std::vector growth", [] { std::vector<int> v; for (int i = 0; i < 100; ++i) v.push_back (i); escaped = v.data(); } },
        { "malloc", [] { void* p = std::malloc (64); escaped = p; std::free (p); } },
        { "calloc", [] { void* p = std::calloc (8, 8); escaped = p; std::free (p); } },
        { "realloc", [] { void* p = std::realloc (nullptr, 64); escaped = p; std::free (p); } },
        { "posix_memalign", [] { void* p = nullptr; if (::posix_memalign (&p, 64, 64) == 0) { escaped = p; std::free (p); } } },
        { "aligned_alloc", [] { void* p = std::aligned_alloc (64, 64); escaped = p; std::free (p); } },
        { "reallocarray", [] { void* p = ::reallocarray (nullptr, 8, 8); escaped = p; std::free (p); } },
        { "memalign", [] { void* p = ::memalign (64, 64); escaped = p; std::free (p); } },
        { "valloc", [] { void* p = ::valloc (64); escaped = p; std::free (p); } },
        { "strdup", [] { char* p = ::strdup ("kick"); escaped = p; std::free (p); } },
        { "strndup", [] { char* p = ::strndup ("kick", 2); escaped = p; std::free (p); } },
        { "new", [] { auto* p = new int (1); escaped = p; delete p; } },
        { "new[]", [] { auto* p = new int[16]; escaped = p; delete[] p; } },
        { "nothrow new", [] { auto* p = new (std::nothrow) int (1); escaped = p; delete p; } },
        { "aligned new", [] { auto* p = new Wide(); escaped = p; delete p; } },
        { "aligned nothrow new", [] { auto* p = new (std::nothrow) Wide(); escaped = p; delete p; } },
        { "aligned new[]", [] { auto* p = new Wide[2]; escaped = p; delete[] p; } },
        { "std::make_shared", [] { auto p = std::make_shared<double> (1.0); escaped = p.get(); } },
        { "std::string", [] { std::string s (100, 'x'); escaped = s.data(); } },
        { "juce::String concatenation", [] { juce::String s ("kick"); s << juce::String ("drum"); escaped = (void*) s.toRawUTF8(); } },
    };

    for (const auto& kind : kinds)
    {
        alloc_counter::reset();
        {
            alloc_counter::ScopedWatch watch;
            kind.allocate();
        }
        EXPECT_GE (alloc_counter::count(), 1u) << kind.name << " was not counted";
    }

    alloc_counter::reset();
    for (const auto& kind : kinds)
        kind.allocate();
    EXPECT_EQ (alloc_counter::count(), 0u) << "counted on a thread nobody watches";

    // Another thread allocates while this one is watched (and allocates nothing).
    std::atomic<int> stage { 0 };
    std::thread other ([&]
    {
        while (stage.load() == 0)
            std::this_thread::yield();
        for (const auto& kind : kinds)
            kind.allocate();
        stage = 2;
    });
    {
        alloc_counter::ScopedWatch watch;
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
    }
    other.join();
    EXPECT_EQ (alloc_counter::count(), 0u) << "another thread's allocations were counted";
}

// Thousands of blocks with MIDI storms, automation and compare toggles: the audio thread
// must not touch the heap once.
TEST_F (RealtimeFixture, ProcessBlockNeverAllocates)
{
    ASSERT_TRUE (proc.loadSample (writeKick ("kick.wav", testutil::makeKick (44100.0, 0.6, 150, 50, 2), 44100.0)));
    proc.prepareToPlay (48000.0, 512);

    // Room for the largest block (setSize rounds its sizes up, so leave some headroom).
    juce::AudioBuffer<float> buffer (2, 1024);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    juce::Random rng (1234);

    // Hosts hold on to the parameter objects; looking them up by name is not audio-thread work.
    const auto& params = proc.getParameters();

    std::size_t allocations = 0;
    float peak = 0.0f;

    std::thread audio ([&]
    {
        alloc_counter::ScopedWatch watch;

        for (int block = 0; block < 6000; ++block)
        {
            const int n = rng.nextInt ({ 1, 513 });
            buffer.setSize (2, n, false, false, true); // within capacity: no reallocation
            midi.clear();

            const int events = rng.nextInt (6) == 0 ? rng.nextInt (40) : rng.nextInt (3);
            for (int e = 0; e < events; ++e)
            {
                const int pos = rng.nextInt ({ -4, n + 8 });
                const int kind = rng.nextInt (10);
                if (kind < 6)
                    midi.addEvent (juce::MidiMessage::noteOn (1 + rng.nextInt (16), rng.nextInt (128),
                                                              (juce::uint8) rng.nextInt (128)), pos);
                else if (kind < 8)
                    midi.addEvent (juce::MidiMessage::noteOff (1, rng.nextInt (128)), pos);
                else
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, kind == 8 ? 120 : 123, 0), pos);
            }

            if (block % 7 == 0)
            {
                params[rng.nextInt (params.size())]->setValueNotifyingHost (rng.nextFloat());
            }

            if (block % 97 == 0)
                proc.compareActive.store (! proc.compareActive.load());

            proc.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                peak = std::max (peak, buffer.getMagnitude (c, 0, n));
        }

        allocations = alloc_counter::count();
    });

    // The editor's waveform clicks arrive through the keyboard state from the message thread, the
    // browser's choices through the audition flag, and
    // so do level matching and the kick's loudness, which move the trim.
    for (int i = 0; i < 200; ++i)
    {
        if (i % 10 == 0)
            proc.setMatchLoudness (i % 20 == 0);
        proc.setLoadedKickLoudness (-20.0f + (float) (i % 12), i % 3 == 0);
        proc.keyboardState.noteOn (1, 60, 1.0f);
        proc.keyboardState.noteOff (1, 60, 0.0f);
        if (i % 4 == 0)
            proc.auditionKick(); // a kick chosen in the browser
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    audio.join();
    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (peak, 0.05f) << "the storm should actually have played the kick";
    EXPECT_LE (peak, 1.0f);
}

// While loadSample holds the sample lock, processBlock must return at once without the kick.
TEST_F (RealtimeFixture, BusySampleLockCostsOneBlockAndNeverWaits)
{
    ASSERT_TRUE (proc.loadSample (writeKick ("dc.wav", testutil::makeConstant (1, 44100, 0.5f), 44100.0)));
    proc.prepareToPlay (44100.0, 64);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);

    {
        const juce::SpinLock::ScopedLockType held (DovProcessorProbe::sampleLock (proc));
        proc.processBlock (buffer, midi); // would dead-lock if it waited
    }
    EXPECT_EQ (buffer.getMagnitude (0, 0, 64), 0.0f);
    EXPECT_FALSE (DovProcessorProbe::voice (proc).isActive()) << "note-ons of a skipped block are dropped, not queued";

    proc.processBlock (buffer, midi);
    EXPECT_NEAR (buffer.getSample (0, 10), 0.5f, 1e-4f);
}

// A loader thread swaps kicks while the audio thread retriggers: every block must come from
// exactly one kick (never a mix of old and new data) and a swapped-in kick is silent until its
// next trigger.
TEST_F (RealtimeFixture, ConcurrentLoadsNeverMixOldAndNewData)
{
    const auto positive = writeKick ("plus.wav", testutil::makeConstant (2, 30000, 0.5f), 44100.0);
    const auto negative = writeKick ("minus.wav", testutil::makeConstant (2, 30000, -0.5f), 48000.0);
    ASSERT_TRUE (proc.loadSample (positive));
    proc.prepareToPlay (44100.0, 64);

    std::atomic<bool> done { false };
    std::atomic<int> loads { 0 };
    int mixedBlocks = 0, blocks = 0;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.ensureSize (256);

        while (! done.load())
        {
            midi.clear();
            if (blocks % 3 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 17);

            proc.processBlock (buffer, midi);
            ++blocks;

            bool sawPositive = false, sawNegative = false;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                {
                    const float v = buffer.getSample (c, i);
                    ASSERT_TRUE (std::isfinite (v));
                    sawPositive |= v > 1.0e-6f;
                    sawNegative |= v < -1.0e-6f;
                }
            mixedBlocks += (sawPositive && sawNegative) ? 1 : 0;
        }
    });

    for (int i = 0; i < 300; ++i)
    {
        ASSERT_TRUE (proc.loadSample (i % 2 == 0 ? negative : positive));
        ++loads;
    }

    done.store (true);
    audio.join();

    EXPECT_EQ (mixedBlocks, 0);
    EXPECT_GT (blocks, 0);
}
