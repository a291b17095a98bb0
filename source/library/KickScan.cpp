#include "library/KickScan.h"

#include "library/AudioFileOpener.h"
#include "library/KickLibrary.h"
#include "library/LibraryPaths.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#if JUCE_LINUX
 #include <sched.h>
#endif

namespace ozm::scan
{
namespace
{
// The longest the calling thread waits before it commits and reports again.
constexpr int commitIntervalMs = 100;
constexpr auto kicksPerBatch = (size_t) KeyDetector::kicksSideBySide;

} // namespace

// Falls back to the system's processor count when the affinity can't be read, and never returns
// less than 1.
int usableCores()
{
   #if JUCE_LINUX
    cpu_set_t set;
    CPU_ZERO (&set);
    if (sched_getaffinity (0, sizeof (set), &set) == 0 && CPU_COUNT (&set) > 0)
        return CPU_COUNT (&set);
   #endif
    return juce::jmax (1, juce::SystemStats::getNumCpus());
}

std::vector<juce::File> collectKickFiles (const juce::StringArray& names, juce::StringArray& missing)
{
    const auto extensions = library::supportedAudioExtensions();
    std::set<juce::String> found;

    for (const auto& name : names)
    {
        // An absolute name stands as it is; a relative one is resolved against the working
        // directory.
        const auto f = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        if (f.isDirectory())
        {
            for (const auto& entry : juce::RangedDirectoryIterator (f, true, "*", juce::File::findFiles,
                                                                    juce::File::FollowSymlinks::noCycles))
            {
                // Nothing in hidden folders either (".git", macOS's "._" companions).
                const auto& kick = entry.getFile();
                // Taken relative to the named folder, so a hidden folder above it doesn't matter:
                // naming "/a/.kicks" keeps "Hard/Kick.wav" but drops "Hard/.git/x.wav".
                const auto relative = paths::relativePath (kick, f);
                if (extensions.contains (kick.getFileExtension().toLowerCase())
                    && ! relative.startsWithChar ('.') && ! relative.contains ("/."))
                    found.insert (kick.getFullPathName());
            }
        }
        else if (f.existsAsFile())
        {
            // A file named directly skips the extension and hidden-name tests.
            found.insert (f.getFullPathName());
        }
        else
        {
            missing.add (name);
        }
    }

    std::vector<juce::File> result;
    result.reserve (found.size());
    for (const auto& p : found)
        result.emplace_back (p);
    return result;
}

std::vector<Kick> analyseAll (const std::vector<juce::File>& files, const Options& options)
{
    std::vector<Kick> result (files.size());
    std::vector<size_t> todo;
    std::vector<std::pair<juce::int64, juce::int64>> stamps (files.size());

    // What the store holds, one statement per folder rather than one per file.
    std::map<juce::String, StoredAnalysis> stored;
    if (options.store != nullptr)
    {
        std::set<juce::String> folders;
        for (const auto& f : files)
            folders.insert (f.getParentDirectory().getFullPathName());

        // The set is sorted, so a parent comes before its subfolders: after "/a" is read, "/a/b"
        // is skipped, as readUnder is relied on for the whole tree.
        juce::String covered;
        for (const auto& folder : folders)
        {
            if (covered.isNotEmpty() && (folder == covered || folder.startsWith (covered + "/")))
                continue;
            covered = folder;
            options.store->readUnder (juce::File (folder), options.prints,
                                      [&] (const juce::String& path, const StoredAnalysis& row) { stored[path] = row; });
        }
    }

    for (size_t i = 0; i < files.size(); ++i)
    {
        result[i].file = files[i];
        // Read before the analysis: a file that changes meanwhile is stored under its old stamp
        // and won't match next time.
        stamps[i] = { files[i].getSize(), files[i].getLastModificationTime().toMilliseconds() };
        const auto it = stored.find (files[i].getFullPathName());
        // Our rows of the current version carry both prints; a row without them is redone.
        if (it != stored.end() && it->second.matches (stamps[i].first, stamps[i].second)
            && (options.prints != AnalysisStore::Prints::all || it->second.hasPrints || ! it->second.analysis.readable))
            result[i].analysis = it->second.analysis;
        else
            todo.push_back (i);
    }
    stored.clear();

    if (todo.empty())
        return result;

    std::mutex mutex;
    std::condition_variable finished;
    std::vector<AnalysisStore::Row> uncommitted;
    // Each fetch_add claims a separate range. With 10 kicks and batches of 4, the ranges start at
    // 0, 4 and 8, the last ending at 10; a worker that gets 12 stops.
    std::atomic<size_t> next { 0 };
    size_t done = 0;

    // A few kicks at a time: the analysis runs several side by side.
    const auto analyseSome = [&]
    {
        for (size_t first; (first = next.fetch_add (kicksPerBatch)) < todo.size();)
        {
            const auto end = std::min (todo.size(), first + kicksPerBatch);
            std::vector<juce::File> some;
            for (auto t = first; t < end; ++t)
                some.push_back (files[todo[t]]);
            // Runs outside the lock, so workers hold each other up only while handing over
            // results.
            auto analysed = analysis::analyseFiles (some);

            const std::lock_guard<std::mutex> guard (mutex);
            for (auto t = first; t < end; ++t)
            {
                const auto i = todo[t];
                StoredAnalysis row;
                row.size = stamps[i].first;
                row.modified = stamps[i].second;
                row.version = analysis::analysisVersion;
                row.hasPrints = true;
                row.analysis = std::move (analysed[t - first]);
                // Must come before the row is moved into uncommitted below.
                result[i].analysis = row.analysis;
                uncommitted.emplace_back (files[i].getFullPathName(), std::move (row));
                // Counted under the same lock as the row is queued, so when done reaches the total
                // no row is still on its way.
                ++done;
            }
            finished.notify_one();
        }
    };

    std::vector<std::thread> threads;
    // Zero or negative counts become 1, and 3 kicks never start more than 3 threads.
    const auto numThreads = (size_t) juce::jlimit (1, 256, options.numThreads);
    for (size_t t = 0; t < std::min (numThreads, todo.size()); ++t)
        threads.emplace_back (analyseSome);

    // This thread commits and reports while the others analyse.
    for (bool more = true; more;)
    {
        std::vector<AnalysisStore::Row> batch;
        size_t doneNow = 0;
        {
            std::unique_lock<std::mutex> lock (mutex);
            finished.wait_for (lock, std::chrono::milliseconds (commitIntervalMs), [&] { return done == todo.size(); });
            // Swapping empties the queue at once, so the store is written without blocking the
            // workers. The batch may be empty when nothing finished in time.
            batch.swap (uncommitted);
            doneNow = done;
            more = done < todo.size();
        }

        if (options.store != nullptr)
            options.store->write (batch);
        if (options.progress)
            options.progress ((int) doneNow, (int) todo.size());
    }

    // The workers use this function's locals by reference and may still be leaving their loop
    // after the last kick is counted.
    for (auto& t : threads)
        t.join();
    return result;
}

std::vector<Neighbour> nearest (const analysis::SoundPrint& kick,
                                const std::vector<const analysis::SoundPrint*>& candidates, size_t n)
{
    std::vector<Neighbour> all;
    all.reserve (candidates.size());
    // Null candidates are skipped but keep their place: for A, null, B the indexes are 0 and 2.
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i] != nullptr)
            all.push_back ({ i, analysis::soundDistance (kick, *candidates[i]) });

    const auto closer = [] (const Neighbour& a, const Neighbour& b)
    {
        return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
    };
    // An n above the number of usable candidates returns them all; only the part kept is sorted.
    const auto keep = std::min (n, all.size());
    std::partial_sort (all.begin(), all.begin() + (std::ptrdiff_t) keep, all.end(), closer);
    all.resize (keep);
    return all;
}
} // namespace ozm::scan
