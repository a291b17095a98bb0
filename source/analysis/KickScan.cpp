#include "analysis/KickScan.h"

#include "analysis/Similarity.h"

#include "library/AudioFileOpener.h"
#include "library/KickLibrary.h"
#include "library/LibraryPaths.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ozm::scan
{
namespace
{
constexpr int commitIntervalMs = 100;
constexpr auto kicksPerBatch = (size_t) KeyDetector::kicksSideBySide;

/** The folders holding the files (and another, when given), without those inside another of
    them: one readUnder each. */
std::vector<juce::String> coveringFolders (const std::vector<juce::File>& files, const juce::File& another = {})
{
    std::set<juce::String> parents;
    std::string_view previous;
    const auto add = [&] (const juce::File& f)
    {
        const std::string_view path (f.getFullPathName().toRawUTF8());
        const auto parent = path.substr (0, std::max<size_t> (1, path.rfind ('/')));
        if (parent != previous)
            parents.insert (juce::String::fromUTF8 (parent.data(), (int) parent.size()));
        previous = parent;
    };
    for (const auto& f : files)
        add (f);
    if (another != juce::File())
        add (another);

    std::vector<juce::String> covering;
    for (const auto& folder : parents)
        if (covering.empty() || ! (folder == covering.back() || folder.startsWith (covering.back() + "/")))
            covering.push_back (folder);
    return covering;
}

/** Size and modification time (ms, as juce::File gives it) of files, one stat each. Files come
    mostly folder by folder, so each is looked up from its folder, kept open, rather than from the
    root: the path walk is much of a stat's cost. One per thread. */
class Stamper
{
public:
    Stamper() = default;
    ~Stamper() { closeFolder(); }

    bool stamp (const juce::File& f, juce::int64& size, juce::int64& modified)
    {
        const std::string_view path (f.getFullPathName().toRawUTF8());
        const auto slash = path.rfind ('/');
        struct stat info;
        int rc = -1;
        if (slash != std::string_view::npos && slash > 0)
        {
            const auto parent = path.substr (0, slash);
            if (parent != folder)
            {
                closeFolder();
                folder.assign (parent);
                folderFd = ::open (folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            }
            if (folderFd >= 0)
                rc = ::fstatat (folderFd, path.data() + slash + 1, &info, 0);
        }
        if (folderFd < 0 || slash == std::string_view::npos || slash == 0)
            rc = ::stat (path.data(), &info);
        if (rc != 0 || ! S_ISREG (info.st_mode))
            return false;
        size = (juce::int64) info.st_size;
        modified = (juce::int64) info.st_mtime * 1000;
        return true;
    }

private:
    void closeFolder()
    {
        if (folderFd >= 0)
            ::close (folderFd);
        folderFd = -1;
    }

    std::string folder;
    int folderFd = -1;

    JUCE_DECLARE_NON_COPYABLE (Stamper)
};

/** Each file's size and modification time, taken on a few threads that start at once, so that
    the caller can read the store meanwhile and then help with the rest: the stat a file each is
    most of what a big library costs. Files are taken in runs, which mostly share a folder. */
class Stamps
{
public:
    struct Stamp
    {
        juce::int64 size = -1, modified = 0; // size -1: not a regular file
    };

    Stamps (const std::vector<juce::File>& f, const juce::File& e)
        : files (f), extra (e), count (f.size() + (e != juce::File() ? 1 : 0)), stamps (count)
    {
        constexpr size_t perThread = 1000, maxHelpers = 3;
        const auto helpers = std::min ({ (size_t) usableCores() - 1, count / perThread, maxHelpers });
        try
        {
            for (size_t i = 0; i < helpers; ++i)
                threads.emplace_back ([this] { work(); });
        }
        catch (const std::system_error&)
        {
        }
    }

    ~Stamps() { finish(); }

    /** Takes part until every file is stamped. */
    const std::vector<Stamp>& finish()
    {
        work();
        for (auto& t : threads)
            t.join();
        threads.clear();
        return stamps;
    }

private:
    void work()
    {
        constexpr size_t run = 128;
        Stamper stamper;
        for (size_t first; (first = next.fetch_add (run)) < count;)
            for (auto i = first; i < std::min (count, first + run); ++i)
            {
                auto& s = stamps[i];
                if (! stamper.stamp (i < files.size() ? files[i] : extra, s.size, s.modified))
                    s.size = -1;
            }
    }

    const std::vector<juce::File>& files;
    const juce::File extra;
    const size_t count;
    std::vector<Stamp> stamps;
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> threads;
};

/** The rows stored for files: the paths' own UTF-8 is the key, so nothing is copied. */
template <typename Stored>
std::unordered_map<std::string_view, size_t> indexRows (const std::vector<Stored>& rows)
{
    std::unordered_map<std::string_view, size_t> index;
    index.reserve (rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        index.emplace (std::string_view (rows[i].path.toRawUTF8()), i);
    return index;
}

/** Each file's row when it is current for the file as it is now (extra, when given, after the
    files), by the stamps taken meanwhile. */
template <typename Stored>
std::vector<const Stored*> currentRows (const std::vector<juce::File>& files, const juce::File& extra,
                                        const std::vector<Stored>& rows, Stamps& taken)
{
    const auto rowOf = indexRows (rows);
    const auto& stamps = taken.finish();
    std::vector<const Stored*> current (stamps.size(), nullptr);
    for (size_t i = 0; i < stamps.size(); ++i)
    {
        const auto& f = i < files.size() ? files[i] : extra;
        if (const auto it = rowOf.find (std::string_view (f.getFullPathName().toRawUTF8())); it != rowOf.end())
            if (const auto& row = rows[it->second];
                row.version == analysis::analysisVersion && row.size == stamps[i].size && row.modified == stamps[i].modified)
                current[i] = &row;
    }
    return current;
}
} // namespace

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
        const auto f = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        if (f.isDirectory())
        {
            for (const auto& entry : juce::RangedDirectoryIterator (f, true, "*", juce::File::findFiles,
                                                                    juce::File::FollowSymlinks::noCycles))
            {
                // Nothing in hidden folders either (".git", macOS's "._" companions).
                const auto& kick = entry.getFile();
                const auto relative = paths::relativePath (kick, f);
                if (extensions.contains (kick.getFileExtension().toLowerCase())
                    && ! relative.startsWithChar ('.') && ! relative.contains ("/."))
                    found.insert (kick.getFullPathName());
            }
        }
        else if (f.existsAsFile())
        {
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
                result[i].analysis = row.analysis;
                uncommitted.emplace_back (files[i].getFullPathName(), std::move (row));
                ++done;
            }
            finished.notify_one();
        }
    };

    std::vector<std::thread> threads;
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
            batch.swap (uncommitted);
            doneNow = done;
            more = done < todo.size();
        }

        if (options.store != nullptr)
            options.store->write (batch);
        if (options.progress)
            options.progress ((int) doneNow, (int) todo.size());
    }

    for (auto& t : threads)
        t.join();
    return result;
}

std::vector<juce::File> rankBySound (const juce::File& kick, const std::vector<juce::File>& files,
                                     AnalysisStore* store, const AnalysisLookup& otherwise)
{
    struct Stored
    {
        juce::String path;
        juce::int64 size = 0, modified = 0;
        int version = 0;
        bool readable = false;
        analysis::SoundPrint print {};
    };
    std::vector<Stored> rows;
    std::vector<const Stored*> current; // each file's current row, the kick last
    if (store != nullptr)
    {
        Stamps stamps (files, kick); // taken while the store is read
        rows.reserve (files.size() + 1);
        for (const auto& folder : coveringFolders (files, kick))
            store->readUnder (juce::File (folder), AnalysisStore::Prints::sound, [&rows] (const juce::String& path, const StoredAnalysis& row)
            {
                rows.push_back ({ path, row.size, row.modified, row.version, row.analysis.readable, row.analysis.soundPrint });
            });
        current = currentRows (files, kick, rows, stamps);
    }

    // The print of a file as it is now: its stored row when that is current, else otherwise's.
    analysis::KickAnalysis asked;
    const auto printOf = [&] (size_t i) -> const analysis::SoundPrint*
    {
        if (i < current.size() && current[i] != nullptr)
            return current[i]->readable ? &current[i]->print : nullptr;
        if (otherwise != nullptr && otherwise (i < files.size() ? files[i] : kick, asked) && asked.readable)
            return &asked.soundPrint;
        return nullptr;
    };

    std::vector<juce::File> ranked;
    const auto* found = printOf (files.size());
    if (found == nullptr)
        return ranked;
    const auto reference = *found;

    // The shared ranking over the candidates in path order, so that ties go by path as the tool's do.
    std::vector<size_t> byPath;
    const std::string_view kickPath (kick.getFullPathName().toRawUTF8());
    for (size_t i = 0; i < files.size(); ++i)
        if (std::string_view (files[i].getFullPathName().toRawUTF8()) != kickPath)
            byPath.push_back (i);
    std::sort (byPath.begin(), byPath.end(), [&files] (size_t a, size_t b) { return files[a].getFullPathName() < files[b].getFullPathName(); });
    std::vector<const analysis::SoundPrint*> prints;
    std::vector<analysis::SoundPrint> askedPrints;
    askedPrints.reserve (byPath.size());
    for (const auto i : byPath)
    {
        const auto* print = printOf (i);
        // otherwise's answers share one buffer: keep a copy of each.
        if (print == &asked.soundPrint)
        {
            askedPrints.push_back (*print);
            print = &askedPrints.back();
        }
        prints.push_back (print);
    }
    const auto best = analysis::nearest (reference, prints, prints.size());
    ranked.reserve (best.size());
    for (const auto& b : best)
        ranked.push_back (files[byPath[b.index]]);
    return ranked;
}

std::vector<std::optional<analysis::ContentPrint>> contentPrints (const std::vector<juce::File>& files, AnalysisStore& store)
{
    struct Stored
    {
        juce::String path;
        juce::int64 size = 0, modified = 0;
        int version = 0;
        analysis::ContentPrint print {};
    };
    Stamps stamps (files, {});
    std::vector<Stored> rows;
    rows.reserve (files.size());
    for (const auto& folder : coveringFolders (files))
        store.readUnder (juce::File (folder), AnalysisStore::Prints::all, [&rows] (const juce::String& path, const StoredAnalysis& row)
        {
            // An unreadable kick has no print, and a row without prints is to be redone.
            if (row.analysis.readable && row.hasPrints)
                rows.push_back ({ path, row.size, row.modified, row.version, row.analysis.contentPrint });
        });

    const auto current = currentRows (files, {}, rows, stamps);
    std::vector<std::optional<analysis::ContentPrint>> prints (files.size());
    for (size_t i = 0; i < current.size(); ++i)
        if (current[i] != nullptr)
            prints[i] = current[i]->print;
    return prints;
}
} // namespace ozm::scan
