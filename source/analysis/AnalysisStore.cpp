#include "analysis/AnalysisStore.h"

#include "analysis/AnalysisStoreSql.h"
#include "analysis/SqlConnection.h"
#include "library/MachineLock.h"
#include "library/LibraryPaths.h"
#include "library/SafeXml.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#if JUCE_BIG_ENDIAN
 #error "The prints are stored as little-endian floats"
#endif

// The rows: reading, writing, claiming and importing them. Opening the file, judging it and
// setting it aside is AnalysisStoreFile.cpp.
namespace ozm
{
using namespace storesql;

namespace
{
constexpr int importBatchRows = 500;

// Bounds of what a row may hold. A path longer than PATH_MAX names no file a program can open.
constexpr int maxPathBytes = 4096;
constexpr int maxErrorBytes = 1024;

// The old key cache could be this large (about 300 bytes a kick, over 200,000 kicks).
constexpr juce::int64 maxKeyCacheBytes = 64 * 1024 * 1024;

const char* const importLockName = "analysis-import.lock";
const char* const importedKey = "keycache_imported";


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
const char* const selectCurrency = "SELECT size, modified, changed, inode, version, error IS NULL, length(sound) FROM kicks WHERE path = ?1";
const char* const selectClaim = "SELECT owner, expires FROM claims WHERE path = ?1";
const char* const insertClaim = "INSERT OR REPLACE INTO claims (path, owner, expires) VALUES (?1, ?2, ?3)";
const char* const deleteClaim = "DELETE FROM claims WHERE path = ?1 AND owner = ?2";
const char* const deleteExpiredClaims = "DELETE FROM claims WHERE expires <= ?1";
const char* const takeNoticeSql = "DELETE FROM meta WHERE key = 'notice' RETURNING value";
constexpr int numKickColumns = 18;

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
    bool errorRefused = false;
    a.error = q.text (first, maxErrorBytes, &errorRefused);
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
    if (errorRefused || out.version < 0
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

namespace
{
/** A number no other store, in this process or another, is likely to draw. JUCE's shared
    generator is not safe to use from several threads at once: stores made together on two
    threads could draw the same number and so each grant itself the other's claims. */
juce::int64 newClaimOwner()
{
    std::random_device entropy;
    juce::int64 owner = 0;
    while (owner == 0)
        owner = (juce::int64) ((((juce::uint64) entropy() << 32) ^ (juce::uint64) entropy()) & (juce::uint64) std::numeric_limits<juce::int64>::max());
    return owner;
}
} // namespace

AnalysisStore::AnalysisStore (const juce::File& databaseFile) : AnalysisStore (databaseFile, Options {}) {}

AnalysisStore::AnalysisStore (const juce::File& databaseFile, Options o)
    : file (databaseFile), options (o),
      claimOwner (newClaimOwner())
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
        bool pathRefused = false;
        while ((rc = q.step()) == SQLITE_ROW)
        {
            if (prints == Prints::sound)
            {
                const bool stamped = readStamp (q, 0, row);
                row.analysis.readable = q.isNull (5);
                const auto path = q.text (6, maxPathBytes, &pathRefused);
                if (pathRefused || ! stamped || row.version < 0)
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
            const auto path = q.text (numKickColumns, maxPathBytes, &pathRefused);
            if (pathRefused || ! readKickColumns (q, 0, row))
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
    {
        claimsBusySinceMs = 0;
        return held;
    }
    held.clear();

    // A lock is waited out: granting everything to itself would have every process that meets
    // it analyse the whole library. The work is asked for again soon.
    if (isLocked())
    {
        const auto now = juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter());
        if (claimsBusySinceMs == 0)
            claimsBusySinceMs = now;
        if (options.claimsWaitOutBusyMs < 0 || now - claimsBusySinceMs < (juce::uint32) options.claimsWaitOutBusyMs)
            return held;
    }

    // Nothing can be shared: this process does what needs doing, as far as it can tell.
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
