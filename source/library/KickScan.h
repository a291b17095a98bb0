#pragma once

#include "library/AnalysisStore.h"
#include "library/KickAnalysis.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace ozm::scan
{
/** The kick files named: a file as it is, a folder as every audio file below it (extensions the
    opener reads, hidden files left out, linked folders followed without cycles). Absolute,
    sorted by path, each once. A name that is neither a file nor a folder is put in missing. */
std::vector<juce::File> collectKickFiles (const juce::StringArray& names, juce::StringArray& missing);

/** The processor cores this process may run on (its affinity, where the system tells it). */
int usableCores();

/** One kick's analysis, from the store or made now. */
struct Kick
{
    juce::File file;
    analysis::KickAnalysis analysis;
};

struct Options
{
    AnalysisStore* store = nullptr;   // nullptr: analyse everything, store nothing
    AnalysisStore::Prints prints = AnalysisStore::Prints::all; // the prints wanted of stored kicks
    int numThreads = 1;
    /** Called on the calling thread every so often while analysing: done, of total to analyse. */
    std::function<void (int done, int total)> progress;
};

/** Every file's analysis, in the files' order. What the store holds for a file as it is now is
    used; the rest is analysed on the given number of threads and committed in short batches,
    so another process finds it, and a run cut short keeps what it finished. */
std::vector<Kick> analyseAll (const std::vector<juce::File>& files, const Options& options);

/** One candidate of a similarity query. */
struct Neighbour
{
    size_t index = 0;    // into the candidates
    float distance = 0.0f;
};

/** The n candidates that sound most like the kick, nearest first (ties by index). */
std::vector<Neighbour> nearest (const analysis::SoundPrint& kick,
                                const std::vector<const analysis::SoundPrint*>& candidates, size_t n);
} // namespace ozm::scan
