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

#include <cerrno>
#include <climits>
#include <cstring>

#include <dirent.h>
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

/** The stamps of files, one stat each. Files come
    mostly folder by folder, so each is looked up from its folder, kept open, rather than from the
    root: the path walk is much of a stat's cost. One per thread. */
class Stamper
{
public:
    Stamper() = default;
    ~Stamper() { closeFolder(); }

    std::optional<FileStamp> stamp (const juce::File& f)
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
        if (rc != 0)
            return std::nullopt;
        return FileStamp::of (info);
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
    using Stamp = std::optional<FileStamp>; // nothing: not a regular file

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
                stamps[i] = stamper.stamp (i < files.size() ? files[i] : extra);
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
                stamps[i].has_value() && StoredAnalysis::isCurrent (row.stamp, row.version, *stamps[i], analysis::analysisVersion))
                current[i] = &row;
    }
    return current;
}
/** A kick file as the app would load it, checked before and after its analysis. */
struct Reading
{
    juce::String refusal, warning;
    bool storable = true;
};

/** A kick whose true peak is beyond this is no recording but damage (a float file scaled by
    1e38 reads as +748 LUFS): real files peak within a few dB of full scale. */
constexpr float maxTruePeakDbtp = 60.0f;

Reading readingOf (const juce::File& file)
{
    Reading reading;
    const auto check = checkWholeAudioFile (basicAudioFormats(), file);
    reading.refusal = check.refusal;
    if (check.endsEarly && check.refusal.isEmpty())
    {
        reading.warning = "the file ends before its audio does: the rest is measured as silence";
        reading.storable = false;
    }
    return reading;
}

/** The analysis's verdict, with the reasons the opener cannot give. */
void judge (const juce::File& file, analysis::KickAnalysis& a, Reading& reading)
{
    if (reading.refusal.isNotEmpty())
    {
        a = {};
        a.error = reading.refusal;
        return;
    }
    if (a.readable && a.truePeakDbtp > maxTruePeakDbtp)
    {
        a = {};
        a.error = "damaged: its samples reach +" + juce::String (juce::roundToInt (maxTruePeakDbtp))
                + " dB above full scale and more";
        reading.warning.clear();
        return;
    }
    if (! a.readable)
    {
        // The opener says only that it read nothing; the system says why, when it is the file.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
        {
            a.error = reasonFor (errno);
            reading.storable = false;
        }
        else
            ::close (fd);
    }
}
} // namespace

std::vector<juce::String> coveringFolders (const std::vector<juce::File>& files, const juce::File& another)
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

bool isUtf8Text (std::string_view bytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end)
    {
        const unsigned c = *p;
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++p;
            continue;
        }
        const int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : -1;
        if (extra < 0 || c > 0xf4 || end - p <= extra)
            return false;
        unsigned code = c & (0x3fu >> extra);
        for (int i = 1; i <= extra; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3fu);
        }
        constexpr unsigned shortest[] = { 0, 0x80, 0x800, 0x10000 };
        if (code < shortest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        p += extra + 1;
    }
    return true;
}

std::string reasonFor (int errorNumber)
{
    switch (errorNumber)
    {
        case ENOENT:       return "no such file or folder";
        case EACCES:
        case EPERM:        return "permission denied";
        case ENAMETOOLONG: return "the path is longer than the system allows";
        case ENOTDIR:      return "a part of the path is not a folder";
        case ELOOP:        return "a loop of symbolic links";
        default:           break;
    }
    std::string text = std::strerror (errorNumber);
    if (! text.empty())
        text[0] = (char) std::tolower ((unsigned char) text[0]);
    return text;
}

std::optional<std::string> absolutePath (const std::string& name)
{
    std::string whole;
    if (name.empty() || name[0] != '/')
    {
        std::vector<char> buffer (PATH_MAX + 1);
        if (::getcwd (buffer.data(), buffer.size()) == nullptr)
            return std::nullopt;
        whole = buffer.data();
        whole += '/';
    }
    whole += name;

    std::vector<std::string_view> parts;
    const std::string_view all (whole);
    for (size_t at = 0; at < all.size();)
    {
        auto slash = all.find ('/', at);
        if (slash == std::string_view::npos)
            slash = all.size();
        const auto part = all.substr (at, slash - at);
        if (part == "..")
        {
            if (! parts.empty())
                parts.pop_back();
        }
        else if (! part.empty() && part != ".")
            parts.push_back (part);
        at = slash + 1;
    }

    std::string path;
    for (const auto part : parts)
        (path += '/') += part;
    return path.empty() ? std::string ("/") : path;
}

namespace
{
std::string childPath (const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool hasKickExtension (const std::string& name, const juce::StringArray& extensions)
{
    const auto dot = name.rfind ('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const auto ext = name.substr (dot);
    // Extensions are ASCII; a name that is not UTF-8 still has one.
    if (! isUtf8Text (ext))
        return false;
    return extensions.contains (juce::String::fromUTF8 (ext.data(), (int) ext.size()).toLowerCase());
}

/** Why a file found is not one to open, from its (followed) status, or empty. */
std::string problemOf (const struct stat& info)
{
    if (S_ISREG (info.st_mode))
        return {};
    if (S_ISFIFO (info.st_mode))
        return "a named pipe, not a file";
    if (S_ISSOCK (info.st_mode))
        return "a socket, not a file";
    if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
        return "a device, not a file";
    return "not a file";
}

/** Walks folders by their paths, each real folder once (links to one already searched, cycles
    among them, are not followed again), entries in byte order so the walk is repeatable. */
class Collector
{
public:
    explicit Collector (CollectedKicks& r) : result (r), extensions (library::supportedAudioExtensions()) {}

    void searchFolder (const std::string& folder, const struct stat& info)
    {
        if (! searched.insert ({ info.st_dev, info.st_ino }).second)
            return;

        DIR* dir = ::opendir (folder.c_str());
        if (dir == nullptr)
        {
            result.unread.push_back ({ folder, "folder not searched: " + reasonFor (errno) });
            return;
        }

        std::vector<std::pair<std::string, unsigned char>> entries;
        for (;;)
        {
            errno = 0;
            const auto* entry = ::readdir (dir);
            if (entry == nullptr)
                break;
            // Nothing hidden either (".git", macOS's "._" companions); "." and ".." among them.
            if (entry->d_name[0] != '.')
                entries.emplace_back (entry->d_name, entry->d_type);
        }
        if (errno != 0)
            result.unread.push_back ({ folder, "folder not searched to the end: " + reasonFor (errno) });
        ::closedir (dir);
        std::sort (entries.begin(), entries.end());

        for (const auto& [name, type] : entries)
        {
            const auto path = childPath (folder, name);
            const bool kickName = hasKickExtension (name, extensions);
            const bool known = type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN; // neither folder nor link
            if (known && ! kickName)
                continue;
            if (path.size() >= PATH_MAX)
            {
                // Too deep to be opened by its path; said, not skipped.
                if (kickName && type != DT_DIR)
                    result.files.push_back ({ path, reasonFor (ENAMETOOLONG) });
                else
                    result.unread.push_back ({ path, "not searched: " + reasonFor (ENAMETOOLONG) });
                continue;
            }
            if (known)
            {
                result.files.push_back ({ path, type == DT_REG ? std::string() : type == DT_FIFO ? "a named pipe, not a file" : "not a file" });
                continue;
            }

            struct stat entryInfo;
            if (::stat (path.c_str(), &entryInfo) != 0)
            {
                // A link to nothing, or into a loop of links.
                if (kickName)
                    result.files.push_back ({ path, errno == ENOENT ? std::string ("a link to nothing") : reasonFor (errno) });
                else if (type == DT_DIR)
                    result.unread.push_back ({ path, "folder not searched: " + reasonFor (errno) });
                continue;
            }
            if (S_ISDIR (entryInfo.st_mode))
                searchFolder (path, entryInfo);
            else if (kickName)
                result.files.push_back ({ path, problemOf (entryInfo) });
        }
    }

private:
    CollectedKicks& result;
    const juce::StringArray extensions;
    std::set<std::pair<dev_t, ino_t>> searched;
};
} // namespace

CollectedKicks collectKickPaths (const std::vector<std::string>& names)
{
    CollectedKicks result;
    Collector collector (result);

    for (const auto& name : names)
    {
        if (name.empty())
        {
            result.unread.push_back ({ name, "an empty name names no file or folder" });
            continue;
        }
        const auto path = absolutePath (name);
        if (! path.has_value())
        {
            result.unread.push_back ({ name, "the working folder has no name: " + reasonFor (errno) });
            continue;
        }

        // "k.wav/" names a folder: the system says when k.wav is none.
        const bool mustBeFolder = name.back() == '/' || name == "." || name == ".."
                               || (name.size() >= 2 && name.compare (name.size() - 2, 2, "/.") == 0)
                               || (name.size() >= 3 && name.compare (name.size() - 3, 3, "/..") == 0);
        const auto asked = mustBeFolder && *path != "/" ? *path + "/" : *path;
        struct stat info;
        if (asked.size() >= PATH_MAX || ::stat (asked.c_str(), &info) != 0)
        {
            const int e = asked.size() >= PATH_MAX ? ENAMETOOLONG : errno;
            result.unread.push_back ({ *path, e == ENOTDIR && mustBeFolder ? "not a folder, though the name ends in /" : reasonFor (e) });
        }
        else if (S_ISDIR (info.st_mode))
            collector.searchFolder (*path, info);
        else
            result.files.push_back ({ *path, problemOf (info) });
    }

    // Sorted by path, each once (a file named twice, or found in two folders named).
    std::sort (result.files.begin(), result.files.end(), [] (const auto& a, const auto& b) { return a.path < b.path; });
    result.files.erase (std::unique (result.files.begin(), result.files.end(), [] (const auto& a, const auto& b) { return a.path == b.path; }),
                        result.files.end());
    return result;
}

std::vector<juce::File> collectKickFiles (const juce::StringArray& names, juce::StringArray& missing)
{
    std::vector<std::string> bytes;
    for (const auto& n : names)
        bytes.push_back (n.toStdString());

    const auto collected = collectKickPaths (bytes);
    std::vector<juce::File> files;
    files.reserve (collected.files.size());
    for (const auto& f : collected.files)
        if (isUtf8Text (f.path))
            files.emplace_back (juce::String::fromUTF8 (f.path.data(), (int) f.path.size()));
        else
            missing.add (juce::String (f.path.size()) + "-byte path that is not UTF-8");
    for (const auto& u : collected.unread)
        missing.add (isUtf8Text (u.path) ? juce::String::fromUTF8 (u.path.data(), (int) u.path.size()) : juce::String ("a path that is not UTF-8"));
    return files;
}

std::vector<Kick> analyseAll (const std::vector<juce::File>& files, const Options& options)
{
    std::vector<Kick> result (files.size());
    std::vector<size_t> todo;
    std::vector<FileStamp> stamps (files.size());

    // What the store holds, one statement per folder rather than one per file.
    std::map<juce::String, StoredAnalysis> stored;
    if (options.store != nullptr)
    {
        for (const auto& folder : coveringFolders (files))
            options.store->readUnder (juce::File (folder), options.prints,
                                      [&] (const juce::String& path, const StoredAnalysis& row) { stored[path] = row; });
    }

    for (size_t i = 0; i < files.size(); ++i)
    {
        result[i].file = files[i];
        // A file that cannot be looked at gets an empty stamp, which no stored row is current for.
        stamps[i] = FileStamp::of (files[i]).value_or (FileStamp {});
        const auto it = stored.find (files[i].getFullPathName());
        // Our rows of the current version carry both prints; a row without them is redone.
        if (it != stored.end() && it->second.isCurrentFor (stamps[i], analysis::analysisVersion)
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
            // Checked after: most of what the opener refuses is refused at once.
            std::vector<Reading> readings;
            for (size_t t = first; t < end; ++t)
                readings.push_back (analysed[t - first].readable ? readingOf (files[todo[t]]) : Reading {});

            const std::lock_guard<std::mutex> guard (mutex);
            for (size_t t = first; t < end; ++t)
            {
                const auto i = todo[t];
                auto& reading = readings[t - first];
                StoredAnalysis row;
                row.stamp = stamps[i];
                row.version = analysis::analysisVersion;
                row.hasPrints = true;
                row.analysis = std::move (analysed[t - first]);
                judge (files[i], row.analysis, reading);
                result[i].analysis = row.analysis;
                result[i].warning = reading.warning;
                if (reading.storable)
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
        FileStamp stamp;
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
                rows.push_back ({ path, row.stamp, row.version, row.analysis.readable, row.analysis.soundPrint });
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
        FileStamp stamp;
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
                rows.push_back ({ path, row.stamp, row.version, row.analysis.contentPrint });
        });

    const auto current = currentRows (files, {}, rows, stamps);
    std::vector<std::optional<analysis::ContentPrint>> prints (files.size());
    for (size_t i = 0; i < current.size(); ++i)
        if (current[i] != nullptr)
            prints[i] = current[i]->print;
    return prints;
}
} // namespace ozm::scan
