// Helper for the analysis service's kill test: an app that only analyses a library.
//
// Usage: dov_library_analyser <database> <kick folder> <claim lease ms>
// Analyses every kick below the folder into the database through one AnalysisService, printing
// "p <analysed> <total>" every 10 ms (often, so that a reader of the pipe hears soon) and
// "done <kicks analysed here>" at the end.
// Exit 1 on bad arguments.

#include "analysis/AnalysisService.h"
#include "analysis/KickScan.h"

#include <juce_events/juce_events.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 4)
        return 1;

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File database (juce::String::fromUTF8 (argv[1]));
    juce::StringArray missing;
    const auto kicks = ozm::scan::collectKickFiles ({ juce::String::fromUTF8 (argv[2]) }, missing);

    ozm::AnalysisService service (database, 1, juce::String (argv[3]).getIntValue());
    service.setLibrary ([&kicks] { return kicks; });
    for (;;)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        const auto p = service.getProgress();
        std::printf ("p %d %d\n", p.analysed, p.total);
        std::fflush (stdout);
        if (p.total == (int) kicks.size() && p.complete() && service.getNumPending() == 0)
            break;
    }
    std::printf ("done %d\n", service.getNumAnalysedHere());
    return 0;
}
