#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // Benchmarks create processors, which read and write the user's DOV folder: keep them in a
    // throw-away home.
    char homeTemplate[] = "/tmp/dov-bench-home-XXXXXX";
    const char* home = mkdtemp (homeTemplate);
    if (home == nullptr)
        return 2;
    setenv ("HOME", home, 1);
    unsetenv ("XDG_CONFIG_HOME");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::benchmark::Initialize (&argc, argv);
        if (::benchmark::ReportUnrecognizedArguments (argc, argv))
            result = 1;
        else
            ::benchmark::RunSpecifiedBenchmarks();
        ::benchmark::Shutdown();
    }

    juce::File (home).deleteRecursively();
    return result;
}
