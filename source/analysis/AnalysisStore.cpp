#include "analysis/AnalysisStore.h"

#include "library/AudioFileOpener.h"
#include "library/LibraryPaths.h"
#include "library/MachineLock.h"
#include "library/SafeXml.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <sys/stat.h>

#if JUCE_BIG_ENDIAN
 #error "The prints are stored as little-endian floats"
#endif

namespace ozm
{
namespace
{
constexpr int briefWaitMs = 100;          // the longest a caller that must not wait is held up by a lock
constexpr int retryAfterMs = 5000;        // an unavailable database is tried again after this
constexpr int inodeCheckIntervalMs = 1000; // how soon a connection notices its file was set aside
constexpr int setAsideLockWaitMs = 5000;
constexpr int importBatchRows = 500;

// The old key cache could be this large (about 300 bytes a kick, over 200,000 kicks).
constexpr juce::int64 maxKeyCacheBytes = 64 * 1024 * 1024;

const char* const setAsideLockName = "analysis.lock";
const char* const importLockName = "analysis-import.lock";
const char* const noticeKey = "notice";
const char* const importedKey = "keycache_imported";

// Every figure of a kick in one row, so a look-up is one b-tree search. The sound print sits in
// the row because similarity reads it for a whole folder at once; the content print, wanted only
// to find copies, lives apart so that scan stays small.
const char* const schemaSql =
    "CREATE TABLE kicks ("
    " path TEXT PRIMARY KEY NOT NULL,"
    " size INTEGER NOT NULL, modified INTEGER NOT NULL, version INTEGER NOT NULL,"
    " error TEXT," // NULL for a readable file
    " key_valid INTEGER NOT NULL, hz REAL, note INTEGER, cents REAL, glide REAL, settled REAL, approx INTEGER,"
    " loudness REAL, true_peak REAL, length REAL, rate REAL, channels INTEGER,"
    " sound BLOB) WITHOUT ROWID;"
    "CREATE TABLE contents (path TEXT PRIMARY KEY NOT NULL, print BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID;";

#define DOV_KICK_COLUMNS "size, modified, version, error, key_valid, hz, note, cents, glide, settled, approx, " \
                         "loudness, true_peak, length, rate, channels"

const char* const selectOne = "SELECT " DOV_KICK_COLUMNS " FROM kicks WHERE path = ?1";
const char* const selectOneSound = "SELECT " DOV_KICK_COLUMNS ", sound FROM kicks WHERE path = ?1";
const char* const selectOneAll = "SELECT " DOV_KICK_COLUMNS ", sound, (SELECT print FROM contents c WHERE c.path = k.path)"
                                 " FROM kicks k WHERE path = ?1";
const char* const selectUnder = "SELECT " DOV_KICK_COLUMNS ", path FROM kicks WHERE path >= ?1 AND path < ?2 ORDER BY path";
// Similarity's scan: only what tells whether a print is current, and the print.
const char* const selectUnderSound = "SELECT size, modified, version, error, path, sound FROM kicks"
                                     " WHERE path >= ?1 AND path < ?2 ORDER BY path";
const char* const selectUnderAll = "SELECT " DOV_KICK_COLUMNS ", k.path, sound, c.print FROM kicks k"
                                   " LEFT JOIN contents c ON c.path = k.path WHERE k.path >= ?1 AND k.path < ?2 ORDER BY k.path";
const char* const insertKick = "INSERT OR REPLACE INTO kicks (path, " DOV_KICK_COLUMNS ", sound)"
                               " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";
const char* const insertKickIfNew = "INSERT OR IGNORE INTO kicks (path, " DOV_KICK_COLUMNS ", sound)"
                                    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";
const char* const insertContent = "INSERT OR REPLACE INTO contents (path, print) VALUES (?1, ?2)";
const char* const deleteContent = "DELETE FROM contents WHERE path = ?1";
const char* const deleteKick = "DELETE FROM kicks WHERE path = ?1";
const char* const selectMeta = "SELECT 1 FROM meta WHERE key = ?1";
const char* const insertMeta = "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)";
const char* const takeNoticeSql = "DELETE FROM meta WHERE key = 'notice' RETURNING value";
constexpr int numKickColumns = 16;

juce::uint32 nowMs() noexcept { return juce::Time::getMillisecondCounter(); }

/** Resets a cached statement when the use is over, so it holds no read transaction open. */
struct Use
{
    explicit Use (sqlite3_stmt* s) : stmt (s) {}
    ~Use()
    {
        if (stmt != nullptr)
        {
            sqlite3_reset (stmt);
            sqlite3_clear_bindings (stmt);
        }
    }
    sqlite3_stmt* stmt;
    JUCE_DECLARE_NON_COPYABLE (Use)
};

void bindText (sqlite3_stmt* s, int index, const juce::String& text)
{
    sqlite3_bind_text (s, index, text.toRawUTF8(), -1, SQLITE_TRANSIENT);
}

juce::String columnText (sqlite3_stmt* s, int column)
{
    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (s, column));
    return text == nullptr ? juce::String() : juce::String::fromUTF8 (text, sqlite3_column_bytes (s, column));
}

template <size_t N>
void bindPrint (sqlite3_stmt* s, int index, const std::array<float, N>& print)
{
    sqlite3_bind_blob (s, index, print.data(), (int) (N * sizeof (float)), SQLITE_TRANSIENT);
}

/** False (print untouched) for a missing blob or one of another size: an older layout. */
template <size_t N>
bool columnPrint (sqlite3_stmt* s, int column, std::array<float, N>& print)
{
    const void* data = sqlite3_column_blob (s, column);
    if (data == nullptr || sqlite3_column_bytes (s, column) != (int) (N * sizeof (float)))
        return false;
    std::memcpy (print.data(), data, N * sizeof (float));
    return true;
}

/** The kick columns (DOV_KICK_COLUMNS) starting at column first. */
void readKickColumns (sqlite3_stmt* s, int first, StoredAnalysis& out)
{
    auto& a = out.analysis;
    out.size = sqlite3_column_int64 (s, first);
    out.modified = sqlite3_column_int64 (s, first + 1);
    out.version = sqlite3_column_int (s, first + 2);
    a.readable = sqlite3_column_type (s, first + 3) == SQLITE_NULL;
    a.error = columnText (s, first + 3);
    a.key.valid = sqlite3_column_int (s, first + 4) != 0;
    a.key.hz = sqlite3_column_double (s, first + 5);
    a.key.note = sqlite3_column_int (s, first + 6);
    a.key.cents = (float) sqlite3_column_double (s, first + 7);
    a.key.glide = (float) sqlite3_column_double (s, first + 8);
    a.key.settled = (float) sqlite3_column_double (s, first + 9);
    a.key.approx = sqlite3_column_int (s, first + 10) != 0;
    a.loudnessLufs = (float) sqlite3_column_double (s, first + 11);
    a.truePeakDbtp = (float) sqlite3_column_double (s, first + 12);
    a.lengthSeconds = (float) sqlite3_column_double (s, first + 13);
    a.sampleRate = sqlite3_column_double (s, first + 14);
    a.channels = sqlite3_column_int (s, first + 15);
}

void bindKick (sqlite3_stmt* s, const juce::String& path, const StoredAnalysis& row)
{
    const auto& a = row.analysis;
    bindText (s, 1, path);
    sqlite3_bind_int64 (s, 2, row.size);
    sqlite3_bind_int64 (s, 3, row.modified);
    sqlite3_bind_int (s, 4, row.version);
    if (a.readable)
        sqlite3_bind_null (s, 5);
    else
        bindText (s, 5, a.error);
    sqlite3_bind_int (s, 6, a.key.valid ? 1 : 0);
    sqlite3_bind_double (s, 7, a.key.hz);
    sqlite3_bind_int (s, 8, a.key.note);
    sqlite3_bind_double (s, 9, a.key.cents);
    sqlite3_bind_double (s, 10, a.key.glide);
    sqlite3_bind_double (s, 11, a.key.settled);
    sqlite3_bind_int (s, 12, a.key.approx ? 1 : 0);
    sqlite3_bind_double (s, 13, a.loudnessLufs);
    sqlite3_bind_double (s, 14, a.truePeakDbtp);
    sqlite3_bind_double (s, 15, a.lengthSeconds);
    sqlite3_bind_double (s, 16, a.sampleRate);
    sqlite3_bind_int (s, 17, a.channels);
    if (row.hasPrints && a.readable)
        bindPrint (s, 18, a.soundPrint);
    else
        sqlite3_bind_null (s, 18);
}

/** Device and inode of what is at the path itself (a link is not followed); 0 when nothing. */
juce::uint64 fileIdentity (const juce::File& f)
{
    struct stat info;
    if (::lstat (f.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return ((juce::uint64) info.st_dev << 40) ^ (juce::uint64) info.st_ino;
}

const char* reasonWord (int verdict)
{
    switch (verdict)
    {
        case 1: return "corrupt";
        case 2: return "foreign";
        case 3: return "newer";
        case 4: return "locked";
        default: return "unusable";
    }
}

bool toInt64 (double value, juce::int64& out) noexcept
{
    if (! std::isfinite (value) || std::abs (value) >= 9.0e18)
        return false;
    out = (juce::int64) value;
    return true;
}

/** One KEY element of the old key cache; false when it has no path or numbers no real file has. */
bool readKeyElement (const juce::XmlElement& e, juce::String& path, StoredAnalysis& row)
{
    path = e.getStringAttribute ("path");
    if (path.isEmpty())
        return false;

    if (! toInt64 (e.getDoubleAttribute ("size"), row.size) || ! toInt64 (e.getDoubleAttribute ("modified"), row.modified))
        return false;

    auto& r = row.analysis.key;
    r.valid = e.getBoolAttribute ("valid");
    r.hz = e.getDoubleAttribute ("hz");
    r.note = e.getIntAttribute ("note");
    r.cents = (float) e.getDoubleAttribute ("cents");
    r.glide = (float) e.getDoubleAttribute ("glide");
    r.settled = (float) e.getDoubleAttribute ("settled");
    r.approx = e.getBoolAttribute ("approx");
    row.version = AnalysisStore::keyOnlyVersion;
    row.analysis.readable = true;

    // NaN or infinity would reach the tooltips' rounding.
    return std::isfinite (r.hz) && std::isfinite (r.cents) && std::isfinite (r.glide) && std::isfinite (r.settled);
}
} // namespace

//==============================================================================
bool StoredAnalysis::matches (juce::int64 fileSize, juce::int64 fileModified, bool keyOnly) const noexcept
{
    return size == fileSize && modified == fileModified
        && (version == analysis::analysisVersion || (keyOnly && version == AnalysisStore::keyOnlyVersion));
}

AnalysisStore::AnalysisStore (const juce::File& databaseFile) : AnalysisStore (databaseFile, Options {}) {}

AnalysisStore::AnalysisStore (const juce::File& databaseFile, Options o) : file (databaseFile), options (o) {}

AnalysisStore::~AnalysisStore()
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    closeConnection();
}

juce::File AnalysisStore::defaultFile()
{
    return paths::machineFolder().getChildFile (fileName);
}

//==============================================================================
void AnalysisStore::closeConnection()
{
    for (auto& [sql, stmt] : statements)
        sqlite3_finalize (stmt);
    statements.clear();

    if (db != nullptr)
        sqlite3_close_v2 (db);
    db = nullptr;
}

sqlite3_stmt* AnalysisStore::statement (const char* sql)
{
    if (db == nullptr)
        return nullptr;

    if (const auto it = statements.find (sql); it != statements.end())
        return it->second;

    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3 (db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK)
    {
        sqlite3_finalize (stmt);
        noteFailure (rc);
        return nullptr;
    }
    statements[sql] = stmt;
    return stmt;
}

int AnalysisStore::exec (const char* sql)
{
    return db == nullptr ? SQLITE_MISUSE : sqlite3_exec (db, sql, nullptr, nullptr, nullptr);
}

bool AnalysisStore::replacedByAnother()
{
    return fileIdentity (file) != inode;
}

bool AnalysisStore::ensureOpen()
{
    const auto now = nowMs();

    if (db != nullptr)
    {
        // Another process may have set this file aside and made a new one.
        if (now - lastInodeCheckMs < (juce::uint32) inodeCheckIntervalMs)
            return true;
        lastInodeCheckMs = now;
        if (! replacedByAnother())
            return true;
        closeConnection();
    }

    if (unavailable && now - unavailableSinceMs < (juce::uint32) retryAfterMs)
        return false;

    // Twice at most: a database set aside by someone else between our look and our rename
    // sends us round again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto verdict = openAndCheck();
        if (verdict == Verdict::ok)
        {
            unavailable = false;
            lastInodeCheckMs = nowMs();
            return true;
        }

        closeConnection();
        if (verdict == Verdict::unavailable || (verdict == Verdict::locked && ! options.mayWait))
            break;
        if (! setAside (verdict))
            break;
        if (db != nullptr)
        {
            unavailable = false;
            lastInodeCheckMs = nowMs();
            return true;
        }
    }

    unavailable = true;
    unavailableSinceMs = nowMs();
    return false;
}

AnalysisStore::Verdict AnalysisStore::openAndCheck()
{
    if (! file.getParentDirectory().createDirectory())
        return Verdict::unavailable;

    // A folder, link, pipe or device where our file belongs is something else's: reading a pipe
    // would never return. Moved aside like a foreign file.
    struct stat info;
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
    {
        inode = fileIdentity (file);
        return Verdict::foreign;
    }

    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    const int rc = sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, flags, nullptr);
    inode = fileIdentity (file);

    if (rc != SQLITE_OK)
    {
        closeConnection();
        return Verdict::unavailable;
    }

    sqlite3_extended_result_codes (db, 1);
    sqlite3_busy_timeout (db, options.mayWait ? options.lockedTooLongMs : briefWaitMs);
    return checkSchema();
}

AnalysisStore::Verdict AnalysisStore::checkSchema()
{
    const auto verdictFor = [] (int rc)
    {
        switch (rc & 0xff)
        {
            case SQLITE_CORRUPT:
            case SQLITE_NOTADB: return Verdict::corrupt;
            case SQLITE_BUSY:
            case SQLITE_LOCKED: return Verdict::locked;
            default: return Verdict::unavailable;
        }
    };

    // The header and the table names only: cheap whatever the number of rows.
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2 (db,
        "SELECT (SELECT application_id FROM pragma_application_id), (SELECT user_version FROM pragma_user_version),"
        " (SELECT count(*) FROM sqlite_master),"
        " (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('kicks', 'contents', 'meta'))",
        -1, &s, nullptr);
    if (rc != SQLITE_OK)
    {
        sqlite3_finalize (s);
        return verdictFor (rc);
    }

    rc = sqlite3_step (s);
    const int appId = sqlite3_column_int (s, 0);
    const int userVersion = sqlite3_column_int (s, 1);
    const int numObjects = sqlite3_column_int (s, 2);
    const int numOurTables = sqlite3_column_int (s, 3);
    sqlite3_finalize (s);
    if (rc != SQLITE_ROW)
        return verdictFor (rc);

    if (appId == 0 && userVersion == 0 && numObjects == 0)
        return createSchema();
    if (appId != applicationId)
        return Verdict::foreign;
    if (userVersion > schemaVersion)
        return Verdict::newer;
    if (userVersion < schemaVersion || numOurTables != 3)
        return Verdict::foreign;

    // WAL is kept in the file once set; a file made elsewhere might not have it.
    if (sqlite3_exec (db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK)
        return verdictFor (sqlite3_errcode (db));
    if (options.forScans)
        sqlite3_exec (db, "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);

    noticeMayBeWaiting = metaExists (noticeKey);
    return Verdict::ok;
}

AnalysisStore::Verdict AnalysisStore::createSchema()
{
    // Several processes may find the file empty at once: the first to take the write lock
    // makes the tables and the others find them made.
    if (exec ("PRAGMA journal_mode = WAL") != SQLITE_OK || exec ("BEGIN IMMEDIATE") != SQLITE_OK)
        return (sqlite3_extended_errcode (db) & 0xff) == SQLITE_BUSY ? Verdict::locked : Verdict::unavailable;

    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2 (db, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr);
    const bool empty = s != nullptr && sqlite3_step (s) == SQLITE_ROW && sqlite3_column_int (s, 0) == 0;
    sqlite3_finalize (s);

    if (empty)
    {
        const auto pragmas = juce::String ("PRAGMA application_id = ") + juce::String (applicationId)
                           + "; PRAGMA user_version = " + juce::String (schemaVersion) + ";";
        if (exec (schemaSql) != SQLITE_OK || exec (pragmas.toRawUTF8()) != SQLITE_OK)
        {
            exec ("ROLLBACK");
            return Verdict::unavailable;
        }
    }

    if (exec ("COMMIT") != SQLITE_OK)
    {
        exec ("ROLLBACK");
        return Verdict::unavailable;
    }
    return checkSchema();
}

bool AnalysisStore::setAside (Verdict verdict)
{
    const MachineLock lock (setAsideLockName, options.mayWait ? setAsideLockWaitMs : briefWaitMs);
    if (! lock.isLocked())
        return false;

    // Judged on another file than the one there now: someone has already set it aside.
    const auto judged = inode;
    if (judged == 0 || fileIdentity (file) != judged)
        return true;

    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    const auto aside = file.getSiblingFile (file.getFileName() + "." + reasonWord ((int) verdict) + "-" + stamp)
                           .getNonexistentSibling (false);
    if (::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
        return false;

    // Its journal goes with it, so the set-aside file stays whole and the new one starts clean.
    for (const char* suffix : { "-wal", "-shm" })
    {
        const auto companion = file.getSiblingFile (file.getFileName() + suffix);
        if (companion.exists())
            ::rename (companion.getFullPathName().toRawUTF8(),
                      aside.getSiblingFile (aside.getFileName() + suffix).getFullPathName().toRawUTF8());
    }

    ++setAsideCount;
    if (openAndCheck() != Verdict::ok)
    {
        closeConnection();
        return false;
    }

    if (auto* s = statement (insertMeta))
    {
        const Use use (s);
        bindText (s, 1, noticeKey);
        bindText (s, 2, aside.getFullPathName());
        sqlite3_step (s);
    }
    noticeMayBeWaiting = true;
    return true;
}

void AnalysisStore::noteFailure (int rc)
{
    switch (rc & 0xff)
    {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return;

        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            handle (Verdict::corrupt);
            return;

        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            handle (options.mayWait ? Verdict::locked : Verdict::unavailable);
            return;

        default:
            // Moved by someone else (SQLITE_READONLY_DBMOVED among others): reopen at the next use.
            if (db != nullptr && replacedByAnother())
            {
                closeConnection();
                return;
            }
            handle (Verdict::unavailable);
            return;
    }
}

void AnalysisStore::handle (Verdict verdict)
{
    if (db != nullptr && sqlite3_get_autocommit (db) == 0)
        exec ("ROLLBACK");
    closeConnection();

    if (verdict != Verdict::unavailable && setAside (verdict) && db != nullptr)
        return;

    closeConnection();
    unavailable = true;
    unavailableSinceMs = nowMs();
}

bool AnalysisStore::metaExists (const char* key)
{
    auto* s = statement (selectMeta);
    if (s == nullptr)
        return false;
    const Use use (s);
    bindText (s, 1, key);
    return sqlite3_step (s) == SQLITE_ROW;
}

//==============================================================================
bool AnalysisStore::read (const juce::String& path, StoredAnalysis& out, Prints prints)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    if (! ensureOpen())
        return false;

    auto* s = statement (prints == Prints::none ? selectOne : prints == Prints::sound ? selectOneSound : selectOneAll);
    if (s == nullptr)
        return false;

    int rc = SQLITE_OK;
    {
        const Use use (s);
        bindText (s, 1, path);
        rc = sqlite3_step (s);
        if (rc == SQLITE_ROW)
        {
            StoredAnalysis row;
            readKickColumns (s, 0, row);
            if (prints != Prints::none)
                columnPrint (s, numKickColumns, row.analysis.soundPrint);
            if (prints == Prints::all)
                row.hasPrints = columnPrint (s, numKickColumns, row.analysis.soundPrint)
                             && columnPrint (s, numKickColumns + 1, row.analysis.contentPrint);
            out = row;
            return true;
        }
    }
    noteFailure (rc);
    return false;
}

void AnalysisStore::readUnder (const juce::File& folder, Prints prints,
                               const std::function<void (const juce::String&, const StoredAnalysis&)>& visit)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    if (! ensureOpen())
        return;

    auto* s = statement (prints == Prints::none ? selectUnder : prints == Prints::sound ? selectUnderSound : selectUnderAll);
    if (s == nullptr)
        return;

    // Everything from "folder/" up to, not including, "folder0" ('0' follows '/'): in byte order,
    // exactly the paths below the folder.
    auto from = folder.getFullPathName();
    if (! from.endsWithChar ('/'))
        from << '/';
    const auto to = from.dropLastCharacters (1) + "0";

    int rc = SQLITE_OK;
    {
        const Use use (s);
        bindText (s, 1, from);
        bindText (s, 2, to);
        StoredAnalysis row;
        while ((rc = sqlite3_step (s)) == SQLITE_ROW)
        {
            if (prints == Prints::sound)
            {
                row.size = sqlite3_column_int64 (s, 0);
                row.modified = sqlite3_column_int64 (s, 1);
                row.version = sqlite3_column_int (s, 2);
                row.analysis.readable = sqlite3_column_type (s, 3) == SQLITE_NULL;
                row.analysis.error = row.analysis.readable ? juce::String() : columnText (s, 3);
                if (! columnPrint (s, 5, row.analysis.soundPrint))
                    row.analysis.soundPrint = {};
                visit (columnText (s, 4), row);
                continue;
            }

            row = {};
            readKickColumns (s, 0, row);
            if (prints == Prints::all)
                row.hasPrints = columnPrint (s, numKickColumns + 1, row.analysis.soundPrint)
                             && columnPrint (s, numKickColumns + 2, row.analysis.contentPrint);
            visit (columnText (s, numKickColumns), row);
        }
    }
    noteFailure (rc);
}

bool AnalysisStore::write (const std::vector<Row>& rows)
{
    return writeRows (rows, true);
}

bool AnalysisStore::writeRows (const std::vector<Row>& rows, bool replace)
{
    if (rows.empty())
        return true;

    const std::lock_guard<std::recursive_mutex> guard (mutex);

    // Once more on a new database when this one had to be set aside, so the batch is not lost.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (! ensureOpen())
            return false;

        int rc = exec ("BEGIN IMMEDIATE");
        auto* kick = statement (replace ? insertKick : insertKickIfNew);
        auto* content = statement (insertContent);
        auto* noContent = statement (deleteContent);
        if (rc == SQLITE_OK && (kick == nullptr || content == nullptr || noContent == nullptr))
            rc = SQLITE_ERROR;

        for (size_t i = 0; rc == SQLITE_OK && i < rows.size(); ++i)
        {
            const auto& [path, row] = rows[i];
            {
                const Use use (kick);
                bindKick (kick, path, row);
                rc = sqlite3_step (kick);
            }
            if (rc != SQLITE_DONE)
                break;
            if (! replace && sqlite3_changes (db) == 0)
            {
                rc = SQLITE_OK;
                continue; // kept as it was, content print and all
            }

            if (row.hasPrints && row.analysis.readable)
            {
                const Use use (content);
                bindText (content, 1, path);
                bindPrint (content, 2, row.analysis.contentPrint);
                rc = sqlite3_step (content);
            }
            else
            {
                const Use use (noContent);
                bindText (noContent, 1, path);
                rc = sqlite3_step (noContent);
            }
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        }

        if (rc == SQLITE_OK || rc == SQLITE_DONE)
            rc = exec ("COMMIT");
        if (rc == SQLITE_OK)
            return true;

        const int failure = rc == SQLITE_ERROR ? sqlite3_extended_errcode (db) : rc;
        if (sqlite3_get_autocommit (db) == 0)
            exec ("ROLLBACK");
        const auto setAsideBefore = setAsideCount.load();
        noteFailure (failure);
        if (setAsideCount.load() == setAsideBefore && db != nullptr)
            return false;
    }
    return false;
}

bool AnalysisStore::forget (const juce::StringArray& paths)
{
    if (paths.isEmpty())
        return true;

    const std::lock_guard<std::recursive_mutex> guard (mutex);
    if (! ensureOpen())
        return false;

    int rc = exec ("BEGIN IMMEDIATE");
    for (const char* sql : { deleteKick, deleteContent })
    {
        auto* s = statement (sql);
        for (int i = 0; s != nullptr && rc == SQLITE_OK && i < paths.size(); ++i)
        {
            const Use use (s);
            bindText (s, 1, paths[i]);
            rc = sqlite3_step (s) == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode (db);
        }
    }
    if (rc == SQLITE_OK)
        rc = exec ("COMMIT");
    if (rc == SQLITE_OK)
        return true;

    if (db != nullptr && sqlite3_get_autocommit (db) == 0)
        exec ("ROLLBACK");
    noteFailure (rc);
    return false;
}

//==============================================================================
void AnalysisStore::importKeyCacheOnce (const juce::File& keyCacheXml, const std::function<bool()>& shouldStop)
{
    const auto stopping = [&] { return shouldStop != nullptr && shouldStop(); };

    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);
        if (! ensureOpen() || metaExists (importedKey))
            return;
    }

    // One process imports; the others carry on without waiting and find it done next time.
    const MachineLock lock (importLockName, 0);
    if (! lock.isLocked())
        return;

    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);
        if (! ensureOpen() || metaExists (importedKey))
            return;
    }

    // A later element of one path replaces an earlier one, as the old cache read it.
    std::map<juce::String, StoredAnalysis> entries;
    if (const auto xml = parseXmlFileSafely (keyCacheXml, defaultMaxXmlDepth, maxKeyCacheBytes);
        xml != nullptr && xml->getTagName().equalsIgnoreCase ("DOVKeyCache"))
    {
        for (auto* child : xml->getChildIterator())
        {
            juce::String path;
            StoredAnalysis row;
            if (child->getTagName().equalsIgnoreCase ("KEY") && readKeyElement (*child, path, row))
                entries[path] = row;
        }
    }

    // Only what still describes its file: anything else would be analysed again anyway.
    std::vector<Row> batch;
    for (const auto& [path, row] : entries)
    {
        if (stopping())
            return;
        if (! juce::File::isAbsolutePath (path))
            continue;
        const juce::File kick (path);
        if (! isRegularFile (kick) || kick.getSize() != row.size
            || kick.getLastModificationTime().toMilliseconds() != row.modified)
            continue;

        batch.emplace_back (path, row);
        if ((int) batch.size() >= importBatchRows)
        {
            if (! writeRows (batch, false))
                return; // tried again next time
            batch.clear();
        }
    }
    if (stopping() || ! writeRows (batch, false))
        return;

    const std::lock_guard<std::recursive_mutex> guard (mutex);
    if (! ensureOpen())
        return;
    if (auto* s = statement (insertMeta))
    {
        const Use use (s);
        bindText (s, 1, importedKey);
        bindText (s, 2, keyCacheXml.getFullPathName());
        noteFailure (sqlite3_step (s));
    }
}

juce::String AnalysisStore::takeNotice()
{
    // Opening (at most once a second, a look at the file) is what finds a notice left by others.
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    if (! ensureOpen() || ! noticeMayBeWaiting.exchange (false))
        return {};

    auto* s = statement (takeNoticeSql);
    if (s == nullptr)
        return {};

    juce::String notice;
    const Use use (s);
    int rc;
    while ((rc = sqlite3_step (s)) == SQLITE_ROW)
        notice = columnText (s, 0);
    if (rc != SQLITE_DONE)
        noteFailure (rc);
    return notice;
}

juce::int64 AnalysisStore::countRows()
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    if (! ensureOpen())
        return 0;
    auto* s = statement ("SELECT count(*) FROM kicks");
    if (s == nullptr)
        return 0;
    const Use use (s);
    return sqlite3_step (s) == SQLITE_ROW ? sqlite3_column_int64 (s, 0) : 0;
}

juce::String AnalysisStore::integrityCheck()
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    if (! ensureOpen())
        return "unavailable";
    juce::StringArray lines;
    auto* s = statement ("PRAGMA integrity_check");
    if (s == nullptr)
        return "unavailable";
    const Use use (s);
    int rc;
    while ((rc = sqlite3_step (s)) == SQLITE_ROW)
        lines.add (columnText (s, 0));
    if (rc != SQLITE_DONE)
        lines.add (sqlite3_errstr (rc));
    return lines.joinIntoString ("\n");
}
} // namespace ozm
