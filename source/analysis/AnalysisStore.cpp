#include "analysis/AnalysisStore.h"

#include "analysis/SqlConnection.h"
#include "library/AudioFileOpener.h"
#include "library/LibraryPaths.h"
#include "library/MachineLock.h"
#include "library/SafeXml.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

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

// Bounds of what a row may hold. A path longer than PATH_MAX names no file a program can open.
constexpr int maxPathBytes = 4096;
constexpr int maxErrorBytes = 1024;

// The old key cache could be this large (about 300 bytes a kick, over 200,000 kicks).
constexpr juce::int64 maxKeyCacheBytes = 64 * 1024 * 1024;

const char* const setAsideLockName = "analysis.lock";
const char* const importLockName = "analysis-import.lock";
const char* const noticeKey = "notice";
const char* const importedKey = "keycache_imported";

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

#define DOV_KICK_COLUMNS "size, modified, changed, inode, version, error, key_valid, hz, note, cents, glide, settled, approx, " \
                         "loudness, true_peak, length, rate, channels"
// A print of another size is not read at all: a blob of any length could be stored there.
#define DOV_SOUND "CASE WHEN length(sound) = 328 THEN sound END"
#define DOV_CONTENT(c) "CASE WHEN length(" c ") = 672 THEN " c " END"
static_assert (analysis::soundPrintSize * sizeof (float) == 328 && analysis::contentPrintSize * sizeof (float) == 672);

const char* const selectOne = "SELECT " DOV_KICK_COLUMNS " FROM kicks WHERE path = ?1";
const char* const selectOneSound = "SELECT " DOV_KICK_COLUMNS ", " DOV_SOUND " FROM kicks WHERE path = ?1";
const char* const selectOneAll = "SELECT " DOV_KICK_COLUMNS ", " DOV_SOUND ", (SELECT " DOV_CONTENT ("print")
                                 " FROM contents c WHERE c.path = k.path) FROM kicks k WHERE path = ?1";
const char* const selectUnder = "SELECT " DOV_KICK_COLUMNS ", path FROM kicks WHERE path >= ?1 AND path < ?2 ORDER BY path";
// Similarity's scan: only what tells whether a print is current, and the print.
const char* const selectUnderSound = "SELECT size, modified, changed, inode, version, error, path, " DOV_SOUND " FROM kicks"
                                     " WHERE path >= ?1 AND path < ?2 ORDER BY path";
const char* const selectUnderAll = "SELECT " DOV_KICK_COLUMNS ", k.path, " DOV_SOUND ", " DOV_CONTENT ("c.print") " FROM kicks k"
                                   " LEFT JOIN contents c ON c.path = k.path WHERE k.path >= ?1 AND k.path < ?2 ORDER BY k.path";
const char* const insertKick = "INSERT OR REPLACE INTO kicks (path, " DOV_KICK_COLUMNS ", sound)"
                               " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)";
const char* const insertKickIfNew = "INSERT OR IGNORE INTO kicks (path, " DOV_KICK_COLUMNS ", sound)"
                                    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)";
const char* const insertContent = "INSERT OR REPLACE INTO contents (path, print) VALUES (?1, ?2)";
const char* const deleteContent = "DELETE FROM contents WHERE path = ?1";
const char* const deleteKick = "DELETE FROM kicks WHERE path = ?1";
const char* const selectMeta = "SELECT 1 FROM meta WHERE key = ?1";
const char* const selectCurrency = "SELECT size, modified, changed, inode, version, error IS NULL, length(sound) FROM kicks WHERE path = ?1";
const char* const selectClaim = "SELECT owner, expires FROM claims WHERE path = ?1";
const char* const insertClaim = "INSERT OR REPLACE INTO claims (path, owner, expires) VALUES (?1, ?2, ?3)";
const char* const deleteClaim = "DELETE FROM claims WHERE path = ?1 AND owner = ?2";
const char* const deleteExpiredClaims = "DELETE FROM claims WHERE expires <= ?1";
const char* const insertMeta = "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)";
const char* const takeNoticeSql = "DELETE FROM meta WHERE key = 'notice' RETURNING value";
const char* const selectHeader = "SELECT (SELECT application_id FROM pragma_application_id), (SELECT user_version FROM pragma_user_version),"
                                 " (SELECT count(*) FROM sqlite_schema)";
const char* const selectSchema = "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name";
constexpr int numKickColumns = 18;

juce::uint32 nowMs() noexcept { return juce::Time::getMillisecondCounter(); }

bool olderThan (juce::uint32 since, int ms) noexcept { return nowMs() - since >= (juce::uint32) ms; }

template <size_t N>
void bindPrint (sql::Query& q, int index, const std::array<float, N>& print)
{
    q.bindBlob (index, print.data(), (int) (N * sizeof (float)));
}

/** False (print untouched) for a missing blob, one of another size or one holding a value that
    is not a number: an older layout or someone else's. */
template <size_t N>
bool columnPrint (const sql::Query& q, int column, std::array<float, N>& print)
{
    const auto [data, bytes] = q.blob (column);
    if (data == nullptr || bytes != (int) (N * sizeof (float)))
        return false;
    std::array<float, N> read;
    std::memcpy (read.data(), data, N * sizeof (float));
    if (! std::all_of (read.begin(), read.end(), [] (float v) { return std::isfinite (v); }))
        return false;
    print = read;
    return true;
}

bool within (double v, double low, double high) noexcept { return std::isfinite (v) && v >= low && v <= high; }

/** The kick columns (DOV_KICK_COLUMNS) starting at column first; false for values no analysis of
    ours makes (the row then counts as absent and the kick is measured again). */
/** The stamp and version columns starting at column first; false for values no file has. */
bool readStamp (const sql::Query& q, int first, StoredAnalysis& out)
{
    out.stamp.size = q.int64 (first);
    out.stamp.modified = q.int64 (first + 1);
    out.stamp.changed = q.int64 (first + 2);
    out.stamp.inode = (juce::uint64) q.int64 (first + 3);
    const auto version = q.int64 (first + 4);
    if (out.stamp.size < 0 || version < -1 || version > 1000000)
        return false;
    out.version = (int) version;
    return true;
}

/** The kick columns (DOV_KICK_COLUMNS) starting at column first; false for values no analysis of
    ours makes (the row then counts as absent and the kick is measured again). */
bool readKickColumns (const sql::Query& q, int first, StoredAnalysis& out)
{
    if (! readStamp (q, first, out))
        return false;
    first += 5;
    auto& a = out.analysis;
    a.readable = q.isNull (first);
    bool errorTooLong = false;
    a.error = q.text (first, maxErrorBytes, &errorTooLong);
    a.key.valid = q.int64 (first + 1) != 0;
    a.key.hz = q.real (first + 2);
    const auto note = q.int64 (first + 3);
    const auto cents = q.real (first + 4), glide = q.real (first + 5), settled = q.real (first + 6);
    a.key.approx = q.int64 (first + 7) != 0;
    const auto loudness = q.real (first + 8), peak = q.real (first + 9), length = q.real (first + 10);
    a.sampleRate = q.real (first + 11);
    const auto channels = q.int64 (first + 12);

    // Every figure is written as a number, so a NULL (SQLite's NaN too), a text or a blob is
    // someone else's. Loose bounds: far
    // outside what any kick measures, close enough that nothing downstream overflows converting
    // or printing them.
    for (int column = first + 1; column <= first + 12; ++column)
        if (! q.isNumber (column))
            return false;
    if (errorTooLong || out.version < 0
        || ! within (a.key.hz, 0.0, 1000000.0) || note < -1000 || note > 1000 || ! within (cents, -100.0, 100.0)
        || ! within (glide, -1000.0, 1000.0) || ! within (settled, -1000.0, 1000.0)
        || ! within (loudness, -1000.0, 1000.0) || ! within (peak, -1000.0, 1000.0) || ! within (length, 0.0, 86400.0)
        || ! within (a.sampleRate, 0.0, 10000000.0) || channels < 0 || channels > 1024)
        return false;

    a.key.note = (int) note;
    a.key.cents = (float) cents;
    a.key.glide = (float) glide;
    a.key.settled = (float) settled;
    a.loudnessLufs = (float) loudness;
    a.truePeakDbtp = (float) peak;
    a.lengthSeconds = (float) length;
    a.channels = (int) channels;
    return true;
}

void bindKick (sql::Query& q, const juce::String& path, const StoredAnalysis& row)
{
    const auto& a = row.analysis;
    q.bind (1, path).bind (2, (juce::int64) row.stamp.size).bind (3, (juce::int64) row.stamp.modified)
     .bind (4, (juce::int64) row.stamp.changed).bind (5, (juce::int64) row.stamp.inode).bind (6, (juce::int64) row.version);
    if (a.readable)
        q.bindNull (7);
    else
        q.bind (7, a.error.substring (0, maxErrorBytes / 4)); // at most 4 bytes a character
    q.bind (8, (juce::int64) (a.key.valid ? 1 : 0)).bind (9, a.key.hz).bind (10, (juce::int64) a.key.note)
     .bind (11, (double) a.key.cents).bind (12, (double) a.key.glide).bind (13, (double) a.key.settled)
     .bind (14, (juce::int64) (a.key.approx ? 1 : 0)).bind (15, (double) a.loudnessLufs).bind (16, (double) a.truePeakDbtp)
     .bind (17, (double) a.lengthSeconds).bind (18, a.sampleRate).bind (19, (juce::int64) a.channels);
    if (row.hasPrints && a.readable)
        bindPrint (q, 20, a.soundPrint);
    else
        q.bindNull (20);
}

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

    // The old cache's size and time in ms, compared with the file's before its own stamp replaces them.
    if (! toInt64 (e.getDoubleAttribute ("size"), row.stamp.size) || ! toInt64 (e.getDoubleAttribute ("modified"), row.stamp.modified))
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

//==============================================================================
bool StoredAnalysis::isCurrent (const FileStamp& madeOf, int madeWith, const FileStamp& now, int version) noexcept
{
    return madeOf == now
        && (madeWith == version || (version == AnalysisStore::keyOnlyVersion && madeWith == analysis::analysisVersion));
}

bool StoredAnalysis::isCurrentFor (const FileStamp& now, int wanted) const noexcept
{
    return isCurrent (stamp, version, now, wanted);
}

AnalysisStore::AnalysisStore (const juce::File& databaseFile) : AnalysisStore (databaseFile, Options {}) {}

AnalysisStore::AnalysisStore (const juce::File& databaseFile, Options o)
    : file (databaseFile), options (o),
      claimOwner (juce::Random::getSystemRandom().nextInt64() & std::numeric_limits<juce::int64>::max())
{
}

AnalysisStore::~AnalysisStore()
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    connection.reset();
}

juce::File AnalysisStore::defaultFile()
{
    return paths::machineFolder().getChildFile (fileName);
}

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
            case Verdict::busy:     noteTrouble (Trouble::busy); break;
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
    if (! folder.createDirectory())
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
        // WAL is kept in the file once set; a file made elsewhere might not have it.
        if (const int rc = c.exec ("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL"); rc != SQLITE_OK)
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
    if (const int rc = c.exec ("PRAGMA journal_mode = WAL"); rc != SQLITE_OK)
        return meaningOf (rc) == Meaning::busy ? Verdict::busy : Verdict::unavailable;

    int rc = SQLITE_OK;
    {
        sql::Transaction t (c.shared_from_this());
        rc = t.result();
        bool empty = false;
        if (rc == SQLITE_OK)
        {
            auto q = c.query ("SELECT count(*) FROM sqlite_schema");
            rc = q.step();
            empty = rc == SQLITE_ROW && q.int64 (0) == 0;
            rc = rc == SQLITE_ROW ? SQLITE_OK : rc;
        }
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

//==============================================================================
bool AnalysisStore::read (const juce::String& path, StoredAnalysis& out, Prints prints)
{
    if ((int) path.getNumBytesAsUTF8() > maxPathBytes)
        return false;
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    const auto c = ensureOpen (Use::read);
    if (c == nullptr)
        return false;

    int rc;
    {
        auto q = c->query (prints == Prints::none ? selectOne : prints == Prints::sound ? selectOneSound : selectOneAll);
        rc = q.bind (1, path).step();
        if (rc == SQLITE_ROW)
        {
            StoredAnalysis row;
            if (! readKickColumns (q, 0, row))
                return false;
            if (prints != Prints::none)
                columnPrint (q, numKickColumns, row.analysis.soundPrint);
            if (prints == Prints::all)
                row.hasPrints = columnPrint (q, numKickColumns, row.analysis.soundPrint)
                             && columnPrint (q, numKickColumns + 1, row.analysis.contentPrint);
            out = row;
            return true;
        }
    }
    settle (rc, Use::read);
    return false;
}

void AnalysisStore::readUnder (const juce::File& folder, Prints prints,
                               const std::function<void (const juce::String&, const StoredAnalysis&)>& visit)
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    const auto c = ensureOpen (Use::read);
    if (c == nullptr)
        return;

    // Everything from "folder/" up to, not including, "folder0" ('0' follows '/'): in byte order,
    // exactly the paths below the folder.
    auto from = folder.getFullPathName();
    if (! from.endsWithChar ('/'))
        from << '/';
    const auto to = from.dropLastCharacters (1) + "0";

    int rc;
    {
        auto q = c->query (prints == Prints::none ? selectUnder : prints == Prints::sound ? selectUnderSound : selectUnderAll);
        q.bind (1, from).bind (2, to);
        StoredAnalysis row;
        bool pathTooLong = false;
        while ((rc = q.step()) == SQLITE_ROW)
        {
            if (prints == Prints::sound)
            {
                const bool stamped = readStamp (q, 0, row);
                row.analysis.readable = q.isNull (5);
                const auto path = q.text (6, maxPathBytes, &pathTooLong);
                if (pathTooLong || ! stamped || row.version < 0)
                    continue;
                row.analysis.error = row.analysis.readable ? juce::String() : q.text (5, maxErrorBytes);
                // A readable kick's row without a print of ours is passed on as one no analysis
                // of ours made, so the kick is measured again.
                if (! columnPrint (q, 7, row.analysis.soundPrint))
                {
                    row.analysis.soundPrint = {};
                    if (row.analysis.readable)
                        row.version = -1;
                }
                visit (path, row);
                continue;
            }

            row = {};
            const auto path = q.text (numKickColumns, maxPathBytes, &pathTooLong);
            if (pathTooLong || ! readKickColumns (q, 0, row))
                continue;
            if (prints == Prints::all)
                row.hasPrints = columnPrint (q, numKickColumns + 1, row.analysis.soundPrint)
                             && columnPrint (q, numKickColumns + 2, row.analysis.contentPrint);
            visit (path, row);
        }
    }
    settle (rc == SQLITE_DONE ? SQLITE_OK : rc, Use::read);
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
        const auto c = ensureOpen (Use::write);
        if (c == nullptr)
            return false;

        int rc;
        {
            sql::Transaction transaction (c);
            rc = transaction.result();
            for (size_t i = 0; rc == SQLITE_OK && i < rows.size(); ++i)
            {
                const auto& [path, row] = rows[i];
                if ((int) path.getNumBytesAsUTF8() > maxPathBytes)
                    continue; // names no file that can be opened
                {
                    auto kick = c->query (replace ? insertKick : insertKickIfNew);
                    bindKick (kick, path, row);
                    rc = kick.step();
                }
                if (rc != SQLITE_DONE)
                    break;
                rc = SQLITE_OK;
                if (! replace && c->changes() == 0)
                    continue; // kept as it was, content print and all

                if (row.hasPrints && row.analysis.readable)
                {
                    auto content = c->query (insertContent);
                    bindPrint (content.bind (1, path), 2, row.analysis.contentPrint);
                    rc = content.step();
                }
                else
                {
                    rc = c->query (deleteContent).bind (1, path).step();
                }
                if (rc == SQLITE_DONE)
                    rc = c->query (deleteClaim).bind (1, path).bind (2, claimOwner).step();
                rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
            }
            if (rc == SQLITE_OK)
                rc = transaction.commit();
        } // rolled back unless committed

        if (rc == SQLITE_OK)
            return true;

        const auto setAsideBefore = setAsideCount.load();
        settle (rc, Use::write);
        if (setAsideCount.load() == setAsideBefore)
            return false;
    }
    return false;
}

bool AnalysisStore::forget (const juce::StringArray& paths)
{
    if (paths.isEmpty())
        return true;

    const std::lock_guard<std::recursive_mutex> guard (mutex);
    const auto c = ensureOpen (Use::write);
    if (c == nullptr)
        return false;

    int rc;
    {
        sql::Transaction transaction (c);
        rc = transaction.result();
        for (const char* sqlText : { deleteKick, deleteContent })
            for (int i = 0; rc == SQLITE_OK && i < paths.size(); ++i)
            {
                rc = c->query (sqlText).bind (1, paths[i]).step();
                rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
            }
        if (rc == SQLITE_OK)
            rc = transaction.commit();
    }
    return settle (rc, Use::write);
}

//==============================================================================
std::vector<juce::String> AnalysisStore::claim (const std::vector<juce::String>& paths, int leaseMs)
{
    // The files' stamps first, outside the transaction: it holds the write lock for everyone.
    std::vector<std::pair<juce::String, FileStamp>> candidates;
    for (const auto& path : paths)
        if (juce::File::isAbsolutePath (path))
            if (const auto stamp = FileStamp::of (juce::File (path)))
                candidates.emplace_back (path, *stamp);

    const auto notCurrent = [] (const sql::Query& q, const FileStamp& now)
    {
        StoredAnalysis row;
        const bool readable = q.int64 (5) != 0;
        return ! (readStamp (q, 0, row) && row.isCurrentFor (now, analysis::analysisVersion)
                  && (! readable || q.int64 (6) == (juce::int64) sizeof (analysis::SoundPrint)));
    };

    const std::lock_guard<std::recursive_mutex> guard (mutex);
    std::vector<juce::String> held;
    const auto c = ensureOpen (Use::write);
    int rc = SQLITE_MISUSE;
    if (c != nullptr)
    {
        const auto now = juce::Time::currentTimeMillis();
        const auto expires = now + juce::jlimit (1, 24 * 60 * 60 * 1000, leaseMs);
        sql::Transaction transaction (c);
        rc = transaction.result();
        if (rc == SQLITE_OK)
            rc = c->query (deleteExpiredClaims).bind (1, now).step();
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;

        for (size_t i = 0; rc == SQLITE_OK && i < candidates.size(); ++i)
        {
            const auto& [path, stamp] = candidates[i];
            {
                auto q = c->query (selectCurrency);
                rc = q.bind (1, path).step();
                if (rc == SQLITE_ROW && ! notCurrent (q, stamp))
                {
                    rc = SQLITE_OK;
                    continue;
                }
            }
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                break;
            {
                auto q = c->query (selectClaim);
                rc = q.bind (1, path).step();
                if (rc == SQLITE_ROW && q.int64 (0) != claimOwner && q.int64 (1) > now)
                {
                    rc = SQLITE_OK;
                    continue; // another's, still live
                }
            }
            if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                break;
            rc = c->query (insertClaim).bind (1, path).bind (2, claimOwner).bind (3, expires).step();
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
            held.push_back (path);
        }
        if (rc == SQLITE_OK)
            rc = transaction.commit();
    }
    if (c != nullptr && settle (rc, Use::write))
        return held;

    // Nothing can be shared: this process does what needs doing, as far as it can tell.
    held.clear();
    const auto reader = ensureOpen (Use::read);
    for (const auto& [path, stamp] : candidates)
    {
        bool needed = true;
        if (reader != nullptr)
        {
            auto q = reader->query (selectCurrency);
            needed = q.bind (1, path).step() != SQLITE_ROW || notCurrent (q, stamp);
        }
        if (needed)
            held.push_back (path);
    }
    return held;
}

void AnalysisStore::releaseClaims (const std::vector<juce::String>& paths)
{
    if (paths.empty())
        return;
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    const auto c = ensureOpen (Use::write);
    if (c == nullptr)
        return;
    int rc;
    {
        sql::Transaction transaction (c);
        rc = transaction.result();
        for (size_t i = 0; rc == SQLITE_OK && i < paths.size(); ++i)
        {
            rc = c->query (deleteClaim).bind (1, paths[i]).bind (2, claimOwner).step();
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        }
        if (rc == SQLITE_OK)
            rc = transaction.commit();
    }
    settle (rc, Use::write);
}

//==============================================================================
void AnalysisStore::importKeyCacheOnce (const juce::File& keyCacheXml, const std::function<bool()>& shouldStop)
{
    const auto stopping = [&] { return shouldStop != nullptr && shouldStop(); };
    const auto imported = [this]
    {
        const auto c = ensureOpen (Use::write);
        if (c == nullptr)
            return true; // nowhere to import to
        int rc;
        {
            auto q = c->query (selectMeta);
            rc = q.bind (1, juce::String (importedKey)).step();
        }
        if (rc == SQLITE_ROW)
            return true;
        return ! settle (rc == SQLITE_DONE ? SQLITE_OK : rc, Use::read);
    };

    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);
        if (imported())
            return;
    }

    // One process imports; the others carry on without waiting and find it done next time.
    const MachineLock lock (importLockName, 0);
    if (! lock.isLocked())
        return;

    {
        const std::lock_guard<std::recursive_mutex> guard (mutex);
        if (imported())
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
        const auto stamp = FileStamp::of (kick);
        if (! stamp.has_value() || stamp->size != row.stamp.size
            || kick.getLastModificationTime().toMilliseconds() != row.stamp.modified)
            continue;

        batch.emplace_back (path, row);
        batch.back().second.stamp = *stamp;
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
    const auto c = ensureOpen (Use::write);
    if (c == nullptr)
        return;
    int rc;
    {
        auto q = c->query (insertMeta);
        rc = q.bind (1, juce::String (importedKey)).bind (2, keyCacheXml.getFullPathName()).step();
    }
    settle (rc == SQLITE_DONE ? SQLITE_OK : rc, Use::write);
}

juce::String AnalysisStore::takeNotice()
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);

    // Opening (at most once a second, a look at the file) is what finds a notice left by others.
    const auto c = ensureOpen (Use::write);

    // Not yet in any file (the new one could not be written): this store tells it itself.
    if (pendingNotice.isNotEmpty())
    {
        const auto notice = pendingNotice;
        pendingNotice.clear();
        noticeMayBeWaiting = false;
        return notice;
    }

    if (c == nullptr || ! noticeMayBeWaiting.load())
        return {};

    juce::String notice;
    int rc;
    {
        auto q = c->query (takeNoticeSql);
        while ((rc = q.step()) == SQLITE_ROW)
            notice = q.text (0, maxPathBytes);
    }
    if (rc != SQLITE_DONE)
    {
        settle (rc, Use::write); // still there for the next caller
        return {};
    }
    noticeMayBeWaiting = false;
    return notice;
}

juce::int64 AnalysisStore::countRows()
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    const auto c = ensureOpen (Use::read);
    if (c == nullptr)
        return 0;
    auto q = c->query ("SELECT count(*) FROM kicks");
    return q.step() == SQLITE_ROW ? q.int64 (0) : 0;
}

juce::String AnalysisStore::integrityCheck()
{
    const std::lock_guard<std::recursive_mutex> guard (mutex);
    const auto c = ensureOpen (Use::read);
    if (c == nullptr)
        return "unavailable";
    juce::StringArray lines;
    auto q = c->query ("PRAGMA integrity_check");
    int rc;
    while ((rc = q.step()) == SQLITE_ROW)
        lines.add (q.text (0));
    if (rc != SQLITE_DONE)
        lines.add (sqlite3_errstr (rc));
    return lines.joinIntoString ("\n");
}
} // namespace ozm
