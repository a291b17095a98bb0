#pragma once

#include "analysis/AnalysisStore.h"
#include "analysis/KickAnalysis.h"
#include "analysis/Similarity.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ozm::scan
{
/** What the names given to dov-kicks hold, as the system's bytes: a name need not be UTF-8. */
struct CollectedKicks
{
    struct Entry
    {
        std::string path;    // absolute, without "." and ".." parts
        std::string problem; // empty, or why the file cannot be read although it was found
    };
    /** The files named: a file as it is, a folder as every audio file below it (extensions the
        opener reads, hidden files and folders left out, linked folders followed, each folder
        searched once). Sorted by path, each once. */
    std::vector<Entry> files;
    /** Names that are no file or folder, and folders that could not be searched, with why. */
    std::vector<Entry> unread;
};

/** Collects the names (relative ones from the working folder). A name ending in "/" must be a
    folder; the empty name names nothing. */
CollectedKicks collectKickPaths (const std::vector<std::string>& names);

/** collectKickPaths for names and files juce::File can hold (UTF-8 paths): the rest, and every
    name that could not be searched, are put in missing. */
std::vector<juce::File> collectKickFiles (const juce::StringArray& names, juce::StringArray& missing);

/** The folders holding the files (and another, when given), without those inside another of
    them: one AnalysisStore::readUnder each reads every row of the files. */
std::vector<juce::String> coveringFolders (const std::vector<juce::File>& files, const juce::File& another = {});

/** The name as an absolute path without empty, "." and ".." parts (".." taken lexically, as
    juce::File takes it), or nothing when it is relative and the working folder has no name. */
std::optional<std::string> absolutePath (const std::string& name);

/** The reason an errno gives, in the words the tool uses. */
std::string reasonFor (int errorNumber);

/** True for bytes that are UTF-8 text: shortest forms, no surrogate halves, nothing above
    U+10FFFF, no NUL. juce::String round-trips exactly these. */
bool isUtf8Text (std::string_view bytes) noexcept;

/** The processor cores this process may run on (its affinity, where the system tells it). */
int usableCores();

/** One kick's analysis, from the store or made now. */
struct Kick
{
    juce::File file;
    analysis::KickAnalysis analysis;
    juce::String warning; // read, but not as it was made: a file cut short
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
    so another process finds it, and a run cut short keeps what it finished.

    Files are read as the app loads them: one it refuses (longer than it loads) is refused here,
    one whose samples are far beyond full scale is refused as damaged, and one cut short is
    measured with a warning and not stored, so the warning is given again. A file that cannot
    be opened at all is reported with the system's reason and not stored either: that can pass. */
std::vector<Kick> analyseAll (const std::vector<juce::File>& files, const Options& options);

/** The shared ranking (analysis/Similarity.h), where the tool and the benchmarks look for it. */
using analysis::Neighbour;
using analysis::nearest;

/** Asked for a file's analysis where the store holds none current for it; true with out set
    when it is known (the analysis service, which also queues an unknown kick for analysis). */
using AnalysisLookup = std::function<bool (const juce::File&, analysis::KickAnalysis& out)>;

/** The files ranked by sound against the kick, nearest first: the order nearest gives over the
    same files in path order, as dov-kicks similar ranks them. The sound prints are read with
    one statement per folder, and a stored row counts only when current for the file as it is now;
    otherwise (which may be empty) is asked for the rest. The kick itself, unreadable files and
    files whose print is not known are left out. */
std::vector<juce::File> rankBySound (const juce::File& kick, const std::vector<juce::File>& files,
                                     AnalysisStore* store, const AnalysisLookup& otherwise);

/** Each readable file's content print as the store holds it for the file as it is now (read as
    rankBySound reads), or nothing. For finding copies of one recording. */
std::vector<std::optional<analysis::ContentPrint>> contentPrints (const std::vector<juce::File>& files, AnalysisStore& store);
} // namespace ozm::scan
