// The processor renders at an audio device's pace while the analysis service's workers analyse a
// library of 10,000 user kicks into a fresh store, as they do in the background when a large
// library is first opened: the audio thread must not allocate or wait, and every block must be
// done in time.
#include "AllocationCounter.h"
#include "TestUtils.h"
#include "engine/PluginProcessor.h"
#include "analysis/AnalysisStore.h"
#include "library/LibraryPaths.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

// ThreadSanitizer's runtime takes locks of its own around what the threads share, so its builds
// see waits on the audio thread that are not the processor's.
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define DOV_UNDER_THREAD_SANITIZER 1
 #endif
#endif
#if defined(__SANITIZE_THREAD__)
 #define DOV_UNDER_THREAD_SANITIZER 1
#endif

namespace
{
constexpr int libraryKicks = 10000;
constexpr double deviceRate = 48000.0;
constexpr int blockSize = 256; // 5.3 ms at 48 kHz

// Audio renders until the whole library is analysed or for this long at most: a 2-core
// machine analyses most of it meanwhile, a sanitised build some hundreds.
constexpr double maxRenderSeconds = 20.0;
constexpr juce::int64 minStored = 200;

/** Folders of 100 short mono kicks of 407 pitches and lengths, at 11 levels. */
/** HOME pointed at a folder for as long as it lives. */
struct HomeFor
{
    explicit HomeFor (const juce::File& folder) { setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1); }
    ~HomeFor() { setenv ("HOME", previous.toRawUTF8(), 1); }
    const juce::String previous { std::getenv ("HOME") };
};

std::vector<juce::File> writeLibrary (const juce::File& root)
{
    std::vector<juce::File> files ((size_t) libraryKicks);
    for (int i = 0; i < libraryKicks; ++i)
    {
        const auto pack = root.getChildFile ("Pack " + juce::String (i / 100).paddedLeft ('0', 3));
        if (i % 100 == 0 && ! pack.createDirectory())
            return {};
        files[(size_t) i] = pack.getChildFile ("Kick " + juce::String (i).paddedLeft ('0', 5) + ".wav");
    }

    // Each sound synthesised once, and the files written by a few threads: one file at a time
    // takes seconds, longer still under a sanitiser.
    std::vector<juce::AudioBuffer<float>> sounds;
    for (int pitch = 0; pitch < 37; ++pitch)
        for (int length = 0; length < 11; ++length)
            sounds.push_back (testutil::makeKick (44100.0, 0.2 + 0.02 * length, 110.0 + 2.5 * pitch, 38.0 + pitch));

    std::atomic<int> next { 0 }, failed { 0 };
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back ([&]
        {
            for (int i; (i = next++) < libraryKicks;)
            {
                auto kick = sounds[(size_t) i % sounds.size()];
                kick.applyGain (0.3f + 0.06f * (float) (i / (int) sounds.size() % 11));
                if (! testutil::writeWav (files[(size_t) i], kick, 44100.0, 16))
                    ++failed;
            }
        });
    for (auto& w : writers)
        w.join();
    return failed == 0 ? files : std::vector<juce::File>();
}

/** The nice value of each of the key cache's workers, found by their thread names. */
std::vector<int> workerNiceValues()
{
    std::vector<int> nice;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        if (! task.getChildFile ("comm").loadFileAsString().startsWith ("DOV analysis"))
            continue;
        // The fields after the name (in parentheses) start at the third; nice is the 19th (man 5 proc).
        const auto stat = task.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false).trim();
        nice.push_back (juce::StringArray::fromTokens (stat, " ", "")[19 - 3].getIntValue());
    }
    return nice;
}

/** Asks for the calling thread to be scheduled as hosts schedule their audio threads. */
bool makeThisThreadRealtime()
{
    sched_param param {};
    param.sched_priority = sched_get_priority_min (SCHED_FIFO) + 10;
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
}

double threadCpuSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

long voluntarySwitches() noexcept
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}
} // namespace

TEST (RealtimeWhileAnalysing, TenThousandKicksAnalysedMeanwhileNeverCostTheAudioABlock)
{
    // A home of its own: a fresh store, and the library its user kicks, which the processor's
    // analysis finds at start-up.
    testutil::TempDir temp;
    const HomeFor home (temp["home"]);
    const auto generationStart = juce::Time::getMillisecondCounterHiRes();
    const auto library = writeLibrary (ozm::paths::userKicksRoot().getChildFile ("Samples"));
    ASSERT_EQ (library.size(), (size_t) libraryKicks);
    const auto generationMs = juce::Time::getMillisecondCounterHiRes() - generationStart;

    DovAudioProcessor proc;
    const auto database = proc.analysis->getDatabaseFile();
    ASSERT_TRUE (database.isAChildOf (temp["home"]));
    ASSERT_TRUE (proc.loadSample (library[1234]));
    proc.setMatchLoudness (true); // the loaded kick's loudness is looked up as results arrive
    proc.prepareToPlay (deviceRate, blockSize);

    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<clock::duration> (std::chrono::duration<double> (blockSize / deviceRate));
    std::atomic<bool> stop { false }, rendering { false };
    bool realtime = false;
    std::size_t allocations = 0;
    long waits = 0;
    int blocks = 0, missed = 0;
    double worstRenderMs = 0.0, worstCpuMs = 0.0, worstFinishMs = 0.0, totalCpuMs = 0.0;
    float peak = 0.0f;

    std::thread audio ([&]
    {
        realtime = makeThisThreadRealtime();
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        auto* tone = proc.apvts.getParameter (ozm::ParamIDs::toneAmount);

        // A few blocks first, so the first touches of the processor's memory aren't counted.
        for (int i = 0; i < 20; ++i)
            proc.processBlock (buffer, midi);
        rendering = true;

        alloc_counter::ScopedWatch watch;
        auto due = clock::now();
        while (! stop.load())
        {
            std::this_thread::sleep_until (due);

            midi.clear();
            if (blocks % 47 == 0) // a kick about every quarter of a second
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + blocks % 12, (juce::uint8) 110), blocks % blockSize);
            if (tone != nullptr && blocks % 8 == 0) // automation, as a host sends it
                tone->setValueNotifyingHost (0.5f + 0.4f * std::sin ((float) blocks * 0.01f));

            const auto start = clock::now();
            const long switchesBefore = voluntarySwitches();
            const double cpuBefore = threadCpuSeconds();
            proc.processBlock (buffer, midi);
            const double cpuMs = 1000.0 * (threadCpuSeconds() - cpuBefore);
            waits += voluntarySwitches() - switchesBefore;
            const auto end = clock::now();

            // A device plays each block one period after it is due; finishing later is a drop.
            missed += end > due + period ? 1 : 0;
            worstRenderMs = std::max (worstRenderMs, std::chrono::duration<double, std::milli> (end - start).count());
            worstFinishMs = std::max (worstFinishMs, std::chrono::duration<double, std::milli> (end - due).count());
            worstCpuMs = std::max (worstCpuMs, cpuMs);
            totalCpuMs += cpuMs;
            peak = std::max ({ peak, buffer.getMagnitude (0, 0, blockSize), buffer.getMagnitude (1, 0, blockSize) });
            ++blocks;

            // After a drop the device carries on from now rather than rushing to catch up.
            due = std::max (due + period, end);
        }
        allocations = alloc_counter::count();
    });

    while (! rendering.load())
        std::this_thread::yield();
    const auto renderStart = juce::Time::getMillisecondCounterHiRes();
    auto elapsedSeconds = [&] { return (juce::Time::getMillisecondCounterHiRes() - renderStart) / 1000.0; };

    // The browser asks for every kick it lists too, on the message thread.
    int answered = 0;
    for (const auto& kick : library)
    {
        ozm::analysis::KickAnalysis a;
        answered += proc.analysis->lookupAnalysis (kick, a) ? 1 : 0;
    }
    const double queuedAfterSeconds = elapsedSeconds();
    const auto niceValues = workerNiceValues();

    // Then it repaints as results arrive, looking up the kicks on show.
    ozm::AnalysisStore reader (database);
    juce::Random random (30);
    while (proc.analysis->getNumPending() > 0 && elapsedSeconds() < maxRenderSeconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        for (int i = 0; i < 20; ++i)
        {
            ozm::analysis::KickAnalysis a;
            proc.analysis->lookupAnalysis (library[(size_t) random.nextInt (libraryKicks)], a);
        }
    }
    const double renderSeconds = elapsedSeconds();
    const auto stored = reader.countRows();
    const int pending = proc.analysis->getNumPending();

    stop = true;
    audio.join();

    const double periodMs = 1000.0 * blockSize / deviceRate;
    std::cout << "library of " << libraryKicks << " written in " << juce::roundToInt (generationMs) << " ms, queued in "
              << juce::roundToInt (queuedAfterSeconds * 1000.0) << " ms; " << blocks << " blocks of " << periodMs << " ms in "
              << renderSeconds << " s on " << (realtime ? "a real-time" : "a normal-priority") << " thread; " << stored
              << " kicks analysed and stored by " << niceValues.size() << " workers (" << pending << " waiting); render: worst "
              << worstRenderMs << " ms (CPU worst " << worstCpuMs << " ms, mean " << totalCpuMs / std::max (1, blocks)
              << " ms), worst finish " << worstFinishMs << " ms after due, " << missed << " late" << std::endl;

    EXPECT_EQ (allocations, 0u) << "the audio thread allocated";
   #ifndef DOV_UNDER_THREAD_SANITIZER
    EXPECT_EQ (waits, 0) << "the audio thread blocked inside processBlock (a lock, the disk or the heap)";
   #endif
    EXPECT_GT (peak, 0.05f) << "the kick should have played";
    EXPECT_GT (blocks, (int) (0.9 * renderSeconds * deviceRate / blockSize)) << "the audio thread kept its pace";

    // Every block in time: with a real-time thread, as hosts give, nothing else may stand in its
    // way. Without one the machine's other processes can, so a very few are let go (none of
    // them may be our own: the render's CPU time stays far inside the period meanwhile).
    EXPECT_LT (worstCpuMs, 0.5 * periodMs);
    if (realtime)
        EXPECT_EQ (missed, 0);
    else
        EXPECT_LE (missed, blocks / 1000) << "no real-time priority here (SCHED_FIFO refused)";

    // The analysis went on meanwhile, on cores - 1 workers below the normal priority.
    EXPECT_LT (answered, 10) << "a fresh store knows nothing yet";
    EXPECT_GE (stored, minStored);
    EXPECT_EQ ((int) niceValues.size(), ozm::AnalysisService::numWorkers());
    for (const int nice : niceValues)
        EXPECT_GT (nice, 0) << "a worker runs at the normal priority";
}
