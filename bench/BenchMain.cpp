#include "../tests/TempHome.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

/** LibraryAnalysisBench starts this program again as an app that only analyses a library. */
int runLibraryAnalysisChild();

int main (int argc, char** argv)
{
    if (std::getenv ("DOV_BENCH_ANALYSE_LIBRARY") != nullptr)
        return runLibraryAnalysisChild();

    // Benchmarks create processors, which read and write the user's DOV folder.
    TempHome home ("dov-bench-home");
    if (! home.isValid())
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    ::benchmark::Initialize (&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
