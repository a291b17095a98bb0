#pragma once

#include "analysis/AnalysisStore.h"
#include "analysis/KickAnalysis.h"
#include "analysis/Similarity.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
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

/** The shared ranking (analysis/Similarity.h), where the tool and the benchmarks look for it. */
using analysis::Neighbour;
using analysis::nearest;

/** Asked for a file's analysis where the store holds none current for it; true with out set
    when it is known (the key cache, which also queues an unknown kick for analysis). */
using AnalysisLookup = std::function<bool (const juce::File&, analysis::KickAnalysis& out)>;

/** The files ranked by sound against the kick, nearest first: the order nearest gives over the
    same files in path order, as dov-kicks similar ranks them. The sound prints are read with
    one statement per folder, and a stored row counts only for the file's current size and time;
    otherwise (which may be empty) is asked for the rest. The kick itself, unreadable files and
    files whose print is not known are left out. */
std::vector<juce::File> rankBySound (const juce::File& kick, const std::vector<juce::File>& files,
                                     AnalysisStore* store, const AnalysisLookup& otherwise);

/** Each readable file's content print as the store holds it for the file as it is now (read as
    rankBySound reads), or nothing. For finding copies of one recording. */
std::vector<std::optional<analysis::ContentPrint>> contentPrints (const std::vector<juce::File>& files, AnalysisStore& store);
} // namespace ozm::scan
