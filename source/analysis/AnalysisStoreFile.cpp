// The analysis store's file: opening it, judging whether it can be trusted, making or taking
// over its schema, setting it aside, and what a failed statement means for it.
#include "analysis/AnalysisStore.h"

#include "analysis/AnalysisStoreSql.h"
#include "analysis/SqlConnection.h"
#include "library/MachineLock.h"

#include <sqlite3.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace ozm
{
using namespace storesql;

namespace
{
constexpr int briefWaitMs = 100;          // the longest a caller that must not wait is held up by a lock
constexpr int retryAfterMs = 5000;        // an unavailable database is tried again after this
constexpr int inodeCheckIntervalMs = 1000; // how soon a connection notices its file was set aside
constexpr int setAsideLockWaitMs = 5000;

const char* const setAsideLockName = "analysis.lock";

// Schema 1, taken over as it is found: the meta table stays, the rest is made anew.
const char* const meta1 = "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID";
const char* const schema1Names[] = { "contents", "kicks", "meta" };

// Every figure of a kick in one row, so a look-up is one b-tree search. The sound print sits in
// the row because similarity reads it for a whole folder at once; the content print, wanted only
// to find copies, lives apart so that scan stays small. The file is used only when its schema is
// exactly these tables, as SQLite keeps their text.
const char* const schemaTables[] = {
    "CREATE TABLE claims (path TEXT PRIMARY KEY NOT NULL, owner INTEGER NOT NULL, expires INTEGER NOT NULL) WITHOUT ROWID",
    "CREATE TABLE contents (path TEXT PRIMARY KEY NOT NULL, print BLOB NOT NULL) WITHOUT ROWID",
    "CREATE TABLE kicks ("
    " path TEXT PRIMARY KEY NOT NULL,"
    " size INTEGER NOT NULL, modified INTEGER NOT NULL, changed INTEGER NOT NULL, inode INTEGER NOT NULL,"
    " version INTEGER NOT NULL,"
    " error TEXT," // NULL for a readable file
    " key_valid INTEGER NOT NULL, hz REAL, note INTEGER, cents REAL, glide REAL, settled REAL, approx INTEGER,"
    " loudness REAL, true_peak REAL, length REAL, rate REAL, channels INTEGER,"
    " sound BLOB) WITHOUT ROWID",
    meta1,
};
const char* const schemaNames[] = { "claims", "contents", "kicks", "meta" }; // in name order, as the check reads them

const char* const selectHeader = "SELECT (SELECT application_id FROM pragma_application_id), (SELECT user_version FROM pragma_user_version),"
                                 " (SELECT count(*) FROM sqlite_schema)";
const char* const selectSchema = "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name";

juce::uint32 nowMs() noexcept { return juce::Time::getMillisecondCounter(); }

bool olderThan (juce::uint32 since, int ms) noexcept { return nowMs() - since >= (juce::uint32) ms; }

/** Device and inode of what is at the path itself (a link is not followed); 0 when nothing. */
juce::uint64 fileIdentity (const juce::File& f)
{
    struct stat info;
    if (::lstat (f.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return ((juce::uint64) info.st_dev << 40) ^ (juce::uint64) info.st_ino;
}

/** A file URI for SQLite: every byte but the unreserved ones and '/' escaped. */
juce::String fileUri (const juce::File& f)
{
    juce::String uri ("file:");
    for (const char* p = f.getFullPathName().toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            uri << (char) c;
        else
            uri << '%' << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
    }
    return uri;
}

bool writable (const juce::File& f) { return ::access (f.getFullPathName().toRawUTF8(), W_OK) == 0; }

std::optional<std::pair<juce::String, int>> setAsideOrder (const juce::File& live, const juce::File& f);

/** One name for every set-aside file: the live file's name, why, and when, with a count when
    several are set aside within one second: "analysis.db.corrupt-20270104-134105" and
    "analysis.db.corrupt-20270104-134105-2". The count goes up, never back to a name freed by
    removing an old file, so names sort as the files were made. */
juce::File setAsideName (const juce::File& live, const char* reason)
{
    const auto when = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    int last = 0;
    for (const auto& f : live.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, live.getFileName() + ".*"))
        if (const auto order = setAsideOrder (live, f); order.has_value() && order->first == when)
            last = std::max (last, order->second);

    const auto base = live.getFileName() + "." + reason + "-" + when;
    auto candidate = live.getSiblingFile (last == 0 ? base : base + "-" + juce::String (last + 1));
    for (int n = last + 2; candidate.exists() || candidate.isSymbolicLink(); ++n)
        candidate = live.getSiblingFile (base + "-" + juce::String (n));
    return candidate;
}

/** The time and count of a set-aside file's name ("20270104-134105" and 2), for ordering them. */
std::optional<std::pair<juce::String, int>> setAsideOrder (const juce::File& live, const juce::File& f)
{
    const auto prefix = live.getFileName() + ".";
    const auto name = f.getFileName();
    if (! name.startsWith (prefix) || name.endsWith ("-wal") || name.endsWith ("-shm"))
        return std::nullopt;
    const auto rest = name.substring (prefix.length()); // reason-YYYYMMDD-HHMMSS[-n]
    const auto parts = juce::StringArray::fromTokens (rest, "-", "");
    if (parts.size() < 3 || parts.size() > 4 || ! parts[0].containsOnly ("abcdefghijklmnopqrstuvwxyz")
        || parts[1].length() != 8 || ! parts[1].containsOnly ("0123456789")
        || parts[2].length() != 6 || ! parts[2].containsOnly ("0123456789")
        || (parts.size() == 4 && ! parts[3].containsOnly ("0123456789")))
        return std::nullopt;
    return std::make_pair (parts[1] + "-" + parts[2], parts.size() == 4 ? parts[3].getIntValue() : 1);
}
} // namespace

juce::String AnalysisStore::describe (Trouble trouble)
{
    switch (trouble)
    {
        case Trouble::busy:        return "the analysis database is locked by another program; results are not stored for now";
        case Trouble::readOnly:    return "the analysis database cannot be written; results are read from it but not stored";
        case Trouble::newerSchema: return "the analysis database was made by a newer DOV; it is left alone and results are not stored";
        case Trouble::unavailable: return "the analysis database cannot be used now (is the disk full?); results are not stored";
        case Trouble::none:        break;
    }
    return {};
}

AnalysisStore::Trouble AnalysisStore::takeTrouble()
{
    const std::lock_guard<std::mutex> guard (troubleMutex);
    if (troubles.empty())
        return Trouble::none;
    const auto t = troubles.front();
    troubles.erase (troubles.begin());
    return t;
}

void AnalysisStore::noteTrouble (Trouble t)
{
    const std::lock_guard<std::mutex> guard (troubleMutex);
    if (std::find (told.begin(), told.end(), t) != told.end())
        return;
    told.push_back (t);
    troubles.push_back (t);
}

//==============================================================================
namespace
{
/** What a result code says about the database. */
enum class Meaning { fine, corrupt, foreign, busy, readOnly, moved, unavailable };

Meaning meaningOf (int rc) noexcept
{
    if (rc == SQLITE_READONLY_DBMOVED)
        return Meaning::moved;
    switch (rc & 0xff)
    {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:       return Meaning::fine;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:     return Meaning::corrupt;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:     return Meaning::busy;
        case SQLITE_READONLY:   return Meaning::readOnly;
        // Our own SQL refused on a file that passed the checks: its tables are not what we made.
        case SQLITE_ERROR:
        case SQLITE_SCHEMA:
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG:     return Meaning::foreign;
        default:                return Meaning::unavailable; // full, I/O, no memory, interrupted
    }
}

/** The one number a query answers; rc is SQLITE_OK once it has been read. */
juce::int64 readNumber (sql::Connection& c, const char* text, int& rc)
{
    auto q = c.query (text);
    rc = q.step();
    const juce::int64 n = rc == SQLITE_ROW ? q.int64 (0) : 0;
    rc = rc == SQLITE_ROW ? SQLITE_OK : rc;
    return n;
}
} // namespace

std::shared_ptr<sql::Connection> AnalysisStore::ensureOpen (Use use)
{
    if (use == Use::write && writesPaused)
    {
        if (options.busyPauseMs < 0 || ! olderThan (writesPausedSinceMs, options.busyPauseMs))
            return nullptr;
        writesPaused = false;
    }
    if (readsPaused)
    {
        if (! olderThan (readsPausedSinceMs, retryAfterMs))
            return nullptr;
        readsPaused = false;
    }

    if (connection != nullptr)
    {
        // Another process may have set this file aside and made a new one.
        if (olderThan (lastInodeCheckMs, inodeCheckIntervalMs))
        {
            lastInodeCheckMs = nowMs();
            if (fileIdentity (file) != inode)
                connection.reset();
        }
        if (connection != nullptr)
            return (use == Use::write && connection->isReadOnly()) ? nullptr : connection;
    }

    if (unavailable && ! olderThan (unavailableSinceMs, retryAfterMs))
        return nullptr;

    // A newer DOV's file stays as it is until something else is put in its place.
    if (leftAlone != 0 && fileIdentity (file) == leftAlone)
    {
        unavailable = true;
        unavailableSinceMs = nowMs();
        return nullptr;
    }
    leftAlone = 0;

    // Three rounds at most: a file set aside by someone else between our look and our rename
    // sends us round again.
    lastOpenBusy = false;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto verdict = openAndCheck();
        if (verdict == Verdict::ok)
        {
            unavailable = false;
            lastInodeCheckMs = nowMs();
            if (pendingNotice.isNotEmpty() && ! connection->isReadOnly() && leaveNotice (*connection, pendingNotice))
                pendingNotice.clear();
            return (use == Use::write && connection->isReadOnly()) ? nullptr : connection;
        }

        if (verdict == Verdict::moved)
            continue;
        if (verdict == Verdict::corrupt || verdict == Verdict::foreign)
        {
            if (setAside (verdict) == SetAside::failed)
                break;
            continue;
        }

        switch (verdict)
        {
            case Verdict::newer:    leftAlone = inode; noteTrouble (Trouble::newerSchema); break;
            case Verdict::busy:     lastOpenBusy = true; noteTrouble (Trouble::busy); break;
            case Verdict::readOnly: noteTrouble (Trouble::readOnly); break;
            default:                noteTrouble (Trouble::unavailable); break;
        }
        break;
    }

    unavailable = true;
    unavailableSinceMs = nowMs();
    return nullptr;
}

AnalysisStore::Verdict AnalysisStore::openAndCheck()
{
    connection.reset();
    const auto folder = file.getParentDirectory();
    if (! folder.createDirectory() && ! folder.isDirectory()) // another may have made it meanwhile
        return Verdict::unavailable;

    // A folder, link, pipe or device where our file belongs is something else's: reading a pipe
    // would never return. Moved aside like a foreign file.
    struct stat info;
    const bool exists = ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
    if (exists && ! S_ISREG (info.st_mode))
    {
        inode = fileIdentity (file);
        return Verdict::foreign;
    }

    // A journal left unwritable (by a run on a read-only file) would keep every later run from
    // writing: it is made writable again when it is ours, else the file is only read.
    bool readOnly = exists && (! writable (file) || ! writable (folder));
    for (const char* suffix : { "-wal", "-shm" })
    {
        const auto side = file.getSiblingFile (file.getFileName() + suffix);
        struct stat sideInfo;
        if (exists && ! readOnly && ::lstat (side.getFullPathName().toRawUTF8(), &sideInfo) == 0 && ! writable (side))
            if (! S_ISREG (sideInfo.st_mode) || ::chmod (side.getFullPathName().toRawUTF8(), info.st_mode & 0666) != 0 || ! writable (side))
                readOnly = true;
    }
    if (! exists && ! writable (folder))
        return Verdict::readOnly;

    // A file we cannot write is opened as unchanging: SQLite then takes no locks and makes no
    // journal files beside it, which would be left with the file's own read-only mode.
    const auto opened = readOnly
        ? sql::Connection::open (fileUri (file) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, 0)
        : sql::Connection::open (file.getFullPathName(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                 options.mayWait ? options.lockedTooLongMs : briefWaitMs);
    inode = fileIdentity (file);
    if (opened.connection == nullptr)
    {
        const auto meaning = meaningOf (opened.result);
        return meaning == Meaning::corrupt ? Verdict::corrupt : meaning == Meaning::busy ? Verdict::busy : Verdict::unavailable;
    }

    const auto verdict = checkSchema (*opened.connection, readOnly);
    if (verdict == Verdict::ok)
    {
        connection = opened.connection;
        if (readOnly)
            noteTrouble (Trouble::readOnly);
    }
    return verdict;
}

AnalysisStore::Verdict AnalysisStore::checkSchema (sql::Connection& c, bool readOnly)
{
    const auto verdictFor = [] (int rc)
    {
        switch (meaningOf (rc))
        {
            case Meaning::corrupt:  return Verdict::corrupt;
            case Meaning::busy:     return Verdict::busy;
            case Meaning::readOnly: return Verdict::readOnly;
            case Meaning::moved:    return Verdict::moved;
            case Meaning::foreign:  return Verdict::corrupt; // our checks' own SQL failing: the schema cannot be read
            case Meaning::fine:
            case Meaning::unavailable: break;
        }
        return Verdict::unavailable;
    };

    // The header first: cheap whatever the number of rows.
    int appId = 0, userVersion = 0, numObjects = 0;
    {
        auto q = c.query (selectHeader);
        const int rc = q.step();
        if (rc != SQLITE_ROW)
            return verdictFor (rc);
        appId = (int) q.int64 (0);
        userVersion = (int) q.int64 (1);
        numObjects = (int) q.int64 (2);
    }

    if (appId == 0 && userVersion == 0 && numObjects == 0)
        return readOnly ? Verdict::readOnly : createSchema (c);
    if (appId != applicationId)
        return Verdict::foreign;
    if (userVersion > schemaVersion)
        return Verdict::newer;
    if (userVersion == 1)
        return readOnly ? Verdict::readOnly : migrateFrom1 (c);
    if (userVersion < schemaVersion)
        return Verdict::foreign;

    // Exactly our tables as we made them: other columns, triggers, views or indexes are someone
    // else's, and their triggers could rewrite or refuse what we store.
    {
        auto q = c.query (selectSchema);
        size_t n = 0;
        int rc;
        while ((rc = q.step()) == SQLITE_ROW)
        {
            if (n >= std::size (schemaTables) || q.text (0) != "table" || q.text (1) != schemaNames[n]
                || q.text (2) != schemaNames[n] || q.text (3) != schemaTables[n])
                return Verdict::foreign;
            ++n;
        }
        if (rc != SQLITE_DONE)
            return verdictFor (rc);
        if (n != std::size (schemaTables))
            return Verdict::foreign;
    }

    if (! readOnly)
    {
        // WAL is kept in the file once set; a file made elsewhere might not have it. Switching
        // needs the file to itself: while others have it open it stays as it is, which works too.
        if (const int rc = c.exec ("PRAGMA journal_mode = WAL"); rc != SQLITE_OK && meaningOf (rc) != Meaning::busy)
            return verdictFor (rc);
        if (const int rc = c.exec ("PRAGMA synchronous = NORMAL"); rc != SQLITE_OK)
            return verdictFor (rc);
    }
    if (options.forScans)
        c.exec ("PRAGMA mmap_size = 1073741824");

    auto q = c.query (selectMeta);
    noticeMayBeWaiting = q.bind (1, juce::String (noticeKey)).step() == SQLITE_ROW;
    return Verdict::ok;
}

AnalysisStore::Verdict AnalysisStore::migrateFrom1 (sql::Connection& c)
{
    int rc;
    {
        sql::Transaction t (c.shared_from_this());
        rc = t.result();

        // Another process may have taken it over while this one waited for the lock.
        bool done = false;
        if (rc == SQLITE_OK)
            done = readNumber (c, "SELECT user_version FROM pragma_user_version", rc) != 1 && rc == SQLITE_OK;
        if (rc == SQLITE_OK && done)
        {
            rc = t.commit();
            return rc == SQLITE_OK ? checkSchema (c, false) : Verdict::unavailable;
        }

        // Ours as schema 1 made it, and nothing else, or it is not taken over.
        bool ours = true;
        if (rc == SQLITE_OK)
        {
            auto q = c.query ("SELECT type, name, sql FROM sqlite_schema ORDER BY name");
            size_t n = 0;
            while ((rc = q.step()) == SQLITE_ROW)
            {
                ours = ours && n < std::size (schema1Names) && q.text (0) == "table" && q.text (1) == schema1Names[n]
                    && (juce::String (schema1Names[n]) != "meta" || q.text (2) == meta1);
                ++n;
            }
            ours = ours && n == std::size (schema1Names);
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        }
        if (rc == SQLITE_OK && ! ours)
            return Verdict::foreign;

        // Its rows name files by a stamp that cannot tell a replaced file: measured again. The
        // old key cache is imported again, into rows of the new stamp.
        if (rc == SQLITE_OK)
            rc = c.exec ("DROP TABLE kicks; DROP TABLE contents; DELETE FROM meta WHERE key = 'keycache_imported'");
        for (const char* table : schemaTables)
            if (rc == SQLITE_OK && table != meta1)
                rc = c.exec (table);
        if (rc == SQLITE_OK)
            rc = c.exec (("PRAGMA user_version = " + juce::String (schemaVersion)).toRawUTF8());
        if (rc == SQLITE_OK)
            rc = t.commit();
    }
    if (rc != SQLITE_OK)
    {
        const auto meaning = meaningOf (rc);
        return meaning == Meaning::busy ? Verdict::busy : meaning == Meaning::corrupt ? Verdict::corrupt : Verdict::unavailable;
    }
    return checkSchema (c, false);
}

AnalysisStore::Verdict AnalysisStore::createSchema (sql::Connection& c)
{
    // Several processes may find the file empty at once: the first to take the write lock
    // makes the tables and the others find them made.
    // (Set before the tables, as only an empty file's mode is set without a lock to wait for;
    // when another has the file open, checkSchema sets it once it can.)
    if (const int rc = c.exec ("PRAGMA journal_mode = WAL"); rc != SQLITE_OK && meaningOf (rc) != Meaning::busy)
        return Verdict::unavailable;

    int rc = SQLITE_OK;
    {
        sql::Transaction t (c.shared_from_this());
        rc = t.result();
        bool empty = false;
        if (rc == SQLITE_OK)
            empty = readNumber (c, "SELECT count(*) FROM sqlite_schema", rc) == 0 && rc == SQLITE_OK;
        if (rc == SQLITE_OK && empty)
        {
            for (const char* table : schemaTables)
                if (rc == SQLITE_OK)
                    rc = c.exec (table);
            const auto pragmas = juce::String ("PRAGMA application_id = ") + juce::String (applicationId)
                               + "; PRAGMA user_version = " + juce::String (schemaVersion) + ";";
            if (rc == SQLITE_OK)
                rc = c.exec (pragmas.toRawUTF8());
        }
        if (rc == SQLITE_OK)
            rc = t.commit();
    }
    if (rc != SQLITE_OK)
        return meaningOf (rc) == Meaning::busy ? Verdict::busy : meaningOf (rc) == Meaning::corrupt ? Verdict::corrupt : Verdict::unavailable;
    return checkSchema (c, false);
}

AnalysisStore::SetAside AnalysisStore::setAside (Verdict verdict)
{
    connection.reset();
    const MachineLock lock (setAsideLockName, options.mayWait ? setAsideLockWaitMs : briefWaitMs);
    if (! lock.isLocked())
        return SetAside::failed;

    // Judged on another file than the one there now: someone has already set it aside.
    if (inode == 0 || fileIdentity (file) != inode)
        return SetAside::movedByAnother;

    const auto aside = setAsideName (file, verdict == Verdict::corrupt ? "corrupt" : "foreign");
    if (::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
        return SetAside::failed;

    // Its journal goes with it, so the set-aside file stays whole and the new one starts clean.
    for (const char* suffix : { "-wal", "-shm" })
    {
        const auto companion = file.getSiblingFile (file.getFileName() + suffix);
        if (companion.exists())
            ::rename (companion.getFullPathName().toRawUTF8(),
                      aside.getSiblingFile (aside.getFileName() + suffix).getFullPathName().toRawUTF8());
    }

    ++setAsideCount;
    pendingNotice = aside.getFullPathName();
    noticeMayBeWaiting = true;
    pruneSetAside();
    return SetAside::done;
}

void AnalysisStore::pruneSetAside()
{
    // Only the latest few: a file damaged again and again would otherwise fill the disk.
    std::vector<std::pair<std::pair<juce::String, int>, juce::File>> found;
    for (const auto& f : file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, file.getFileName() + ".*"))
        if (const auto order = setAsideOrder (file, f))
            found.emplace_back (*order, f);
    std::sort (found.begin(), found.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });

    for (size_t i = (size_t) keptSetAside; i < found.size(); ++i)
    {
        // A folder set aside may hold anything: it is kept.
        const auto& old = found[i].second;
        struct stat info;
        if (::lstat (old.getFullPathName().toRawUTF8(), &info) != 0 || S_ISDIR (info.st_mode))
            continue;
        ::unlink (old.getFullPathName().toRawUTF8());
        for (const char* suffix : { "-wal", "-shm" })
            ::unlink (old.getSiblingFile (old.getFileName() + suffix).getFullPathName().toRawUTF8());
    }
}

bool AnalysisStore::leaveNotice (sql::Connection& c, const juce::String& notice)
{
    auto q = c.query (insertMeta);
    if (q.bind (1, juce::String (noticeKey)).bind (2, notice).step() != SQLITE_DONE)
        return false;
    noticeMayBeWaiting = true;
    return true;
}

bool AnalysisStore::isLocked() const noexcept
{
    return writesPaused || readsPaused || (unavailable && lastOpenBusy);
}

bool AnalysisStore::settle (int rc, Use use)
{
    switch (meaningOf (rc))
    {
        case Meaning::fine:
            return true;

        case Meaning::corrupt:
        case Meaning::foreign:
            setAside (meaningOf (rc) == Meaning::corrupt ? Verdict::corrupt : Verdict::foreign);
            return false;

        case Meaning::busy:
            // Waited for already: what can be read still is, and writes stop for a while.
            noteTrouble (Trouble::busy);
            if (use == Use::write)
            {
                writesPaused = true;
                writesPausedSinceMs = nowMs();
            }
            else
            {
                readsPaused = true;
                readsPausedSinceMs = nowMs();
            }
            return false;

        case Meaning::moved:
            connection.reset(); // opened again at the next use
            return false;

        case Meaning::readOnly:
            noteTrouble (Trouble::readOnly);
            connection.reset(); // opened again, read-only, at the next use
            return false;

        case Meaning::unavailable:
            noteTrouble (Trouble::unavailable);
            connection.reset();
            unavailable = true;
            unavailableSinceMs = nowMs();
            return false;
    }
    return false;
}
} // namespace ozm
