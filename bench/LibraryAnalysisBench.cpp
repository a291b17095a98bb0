// The whole library analysed in the background: 10,000 kicks of 0.2 to 1.5 s in mixed formats,
// by one app and by eight at once on the same store (eight processes, and eight services in one
// process as a host with eight instances that each had their own would be). Run on two cores
// (taskset -c 0,1) as the figures are quoted; an app then has one worker.
#include <benchmark/benchmark.h>

#include "BenchKicks.h"
#include "analysis/AnalysisService.h"
#include "analysis/KickScan.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr int libraryKicks = 10000;
constexpr const char* childVariable = "DOV_BENCH_ANALYSE_LIBRARY";

/** Kick i in one of the formats a library holds: wav at 16 and 24 bits, AIFF, FLAC; mono and
    stereo; 44.1 and 48 kHz. */
bool writeKick (int i, const juce::File& file)
{
    const double rate = i % 3 == 0 ? 48000.0 : 44100.0;
    const double seconds = 0.2 + 1.3 * (double) ((i * 7919) % 1000) / 999.0;
    auto kick = benchkicks::make (rate, seconds, 31.0 + (i % 57), i + 1);
    const int channels = i % 4 == 0 ? 2 : 1;
    const int bits = i % 5 == 0 ? 24 : 16;

    std::unique_ptr<juce::AudioFormat> format;
    switch (i % 4)
    {
        case 0:  format = std::make_unique<juce::WavAudioFormat>(); break;
        case 1:  format = std::make_unique<juce::FlacAudioFormat>(); break;
        case 2:  format = std::make_unique<juce::AiffAudioFormat>(); break;
        default: format = std::make_unique<juce::WavAudioFormat>(); break;
    }
    auto out = std::make_unique<juce::FileOutputStream> (file);
    if (! out->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (out.get(), rate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return false;
    out.release();
    return writer->writeFromAudioSampleBuffer (kick, 0, kick.getNumSamples());
}

juce::String extensionFor (int i)
{
    return i % 4 == 1 ? ".flac" : i % 4 == 2 ? ".aiff" : ".wav";
}

/** The library, written once per machine (it takes a while) and kept for later runs. */
const juce::File& libraryFolder()
{
    static const juce::File folder = []
    {
        const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("dov-bench-library-10000-v1");
        const auto done = dir.getChildFile (".complete");
        if (done.existsAsFile())
            return dir;

        dir.deleteRecursively();
        dir.createDirectory();
        std::atomic<int> next { 0 };
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < std::max (1u, std::thread::hardware_concurrency()); ++t)
            threads.emplace_back ([&]
            {
                for (int i; (i = next++) < libraryKicks;)
                {
                    const auto pack = dir.getChildFile ("Pack " + juce::String (i / 250).paddedLeft ('0', 2));
                    pack.createDirectory();
                    writeKick (i, pack.getChildFile ("Kick " + juce::String (i).paddedLeft ('0', 5) + extensionFor (i)));
                }
            });
        for (auto& t : threads)
            t.join();
        done.create();
        return dir;
    }();
    return folder;
}

std::vector<juce::File> listLibrary (const juce::File& folder)
{
    juce::StringArray missing;
    return ozm::scan::collectKickFiles ({ folder.getFullPathName() }, missing);
}

void deleteStore (const juce::File& db)
{
    for (const char* suffix : { "", "-wal", "-shm" })
        db.getSiblingFile (db.getFileName() + suffix).deleteFile();
}

/** Until every service has the whole library in the store. */
void waitUntilAnalysed (const std::vector<ozm::AnalysisService*>& services, size_t total)
{
    for (;;)
    {
        bool all = true;
        for (auto* s : services)
        {
            const auto p = s->getProgress();
            all = all && p.total == (int) total && p.complete() && s->getNumPending() == 0;
        }
        if (all)
            return;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}

double cpuSeconds (const rusage& u)
{
    return (double) u.ru_utime.tv_sec + (double) u.ru_stime.tv_sec + 1.0e-6 * (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

/** processes apps (this program, started again as an app that only analyses its library) on one
    fresh store, from their start until the last has the whole library analysed. */
void BM_LibraryAnalysedByApps (benchmark::State& state)
{
    const auto processes = (int) state.range (0);
    const auto& folder = libraryFolder();
    const auto db = folder.getSiblingFile ("dov-bench-library.db");
    int analysed = 0;
    double cpu = 0.0;

    for (auto _ : state)
    {
        // An empty store, as after a first run: apps that all make a fresh one at the same
        // moment race to create it, which is the store's affair, not this measure's.
        deleteStore (db);
        ozm::AnalysisStore (db).countRows();
        const auto spec = folder.getFullPathName() + "\n" + db.getFullPathName();
        const auto variable = (juce::String (childVariable) + "=" + spec).toStdString();
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.push_back (*e);
        env.push_back (const_cast<char*> (variable.c_str()));
        env.push_back (nullptr);
        char* argv[] = { const_cast<char*> ("dov_bench"), nullptr };

        const auto start = std::chrono::steady_clock::now();
        std::vector<pid_t> children;
        for (int i = 0; i < processes; ++i)
        {
            pid_t pid = 0;
            if (posix_spawn (&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()) == 0)
                children.push_back (pid);
        }
        cpu = 0.0;
        for (const auto pid : children)
        {
            int status = 0;
            rusage usage {};
            if (wait4 (pid, &status, 0, &usage) == pid)
                cpu += cpuSeconds (usage);
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime (elapsed.count());

        analysed = 0;
        for (const auto pid : children)
        {
            const auto count = db.getSiblingFile (db.getFileName() + "." + juce::String (pid));
            analysed += count.loadFileAsString().getIntValue();
            count.deleteFile();
        }
    }

    state.counters["cpu_s"] = cpu;
    state.counters["kicks_analysed"] = analysed; // by all of them: the library's size when none is done twice
    state.counters["kicks_per_s"] = benchmark::Counter ((double) libraryKicks * (double) state.iterations(), benchmark::Counter::kIsRate);
    deleteStore (db);
}

/** The same with eight services in this process on one store: each shares work as a process would. */
void BM_LibraryAnalysedByServicesInOneProcess (benchmark::State& state)
{
    const auto count = (int) state.range (0);
    const auto& folder = libraryFolder();
    const auto files = listLibrary (folder);
    const auto db = folder.getSiblingFile ("dov-bench-library-services.db");
    int analysed = 0;
    double cpu = 0.0;

    for (auto _ : state)
    {
        deleteStore (db);
        ozm::AnalysisStore (db).countRows();
        rusage before {}, after {};
        getrusage (RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        {
            std::vector<std::unique_ptr<ozm::AnalysisService>> services;
            std::vector<ozm::AnalysisService*> all;
            for (int i = 0; i < count; ++i)
            {
                services.push_back (std::make_unique<ozm::AnalysisService> (db));
                services.back()->setLibrary ([&files] { return files; });
                all.push_back (services.back().get());
            }
            waitUntilAnalysed (all, files.size());
            analysed = 0;
            for (auto* s : all)
                analysed += s->getNumAnalysedHere();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        getrusage (RUSAGE_SELF, &after);
        state.SetIterationTime (elapsed.count());
        cpu = cpuSeconds (after) - cpuSeconds (before);
    }

    state.counters["cpu_s"] = cpu;
    state.counters["kicks_analysed"] = analysed;
    deleteStore (db);
}
} // namespace

/** The app as a benchmark starts it: analyses the library named in its environment into the
    store named there, then says how many kicks it analysed itself. */
int runLibraryAnalysisChild()
{
    const char* spec = std::getenv (childVariable);
    if (spec == nullptr)
        return -1;
    const auto lines = juce::StringArray::fromLines (spec);
    if (lines.size() != 2)
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    const auto files = listLibrary (juce::File (lines[0]));
    const juce::File db (lines[1]);
    int analysed = 0;
    {
        ozm::AnalysisService service (db);
        service.setLibrary ([&files] { return files; });
        waitUntilAnalysed ({ &service }, files.size());
        analysed = service.getNumAnalysedHere();
    }
    db.getSiblingFile (db.getFileName() + "." + juce::String ((int) getpid())).replaceWithText (juce::String (analysed));
    return 0;
}

BENCHMARK (BM_LibraryAnalysedByApps)->Arg (1)->Arg (8)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_LibraryAnalysedByServicesInOneProcess)->Arg (1)->Arg (8)->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);
