#pragma once

#include "analysis/KickAnalysis.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ozm
{
/** One file's analysis as stored, with the size and modification time it was made for. */
struct StoredAnalysis
{
    juce::int64 size = 0;
    juce::int64 modified = 0; // ms since 1970
    int version = 0;          // analysis::analysisVersion it was made with, or AnalysisStore::keyOnlyVersion
    bool hasPrints = false;   // both prints were read, or are to be written
    analysis::KickAnalysis analysis;

    /** Made for this size and time by the current analysis (a key-only row counts when keyOnly). */
    bool matches (juce::int64 fileSize, juce::int64 fileModified, bool keyOnly = false) const noexcept;
};

/** The machine's store of kick analyses: one SQLite database in the machine folder, shared at
    once by every instance, app and tool in any number of processes.

    One object is one connection. It opens on first use and reads only the rows asked for, so a
    store costs little whatever the number of entries. Every method may be called from any
    thread; calls on one object are serialised, so a thread that must not wait behind another
    (the message thread behind a worker's commit) keeps a store of its own.

    A database that is corrupt, not ours, of a newer schema or locked for too long is never
    fatal: it is renamed aside (never deleted), a new one is made, and a notice is left in the
    new one for the first window that asks (takeNotice). Errors that are not the file's fault
    (a full disk, a read-only folder) leave the store unavailable for a while: reads find
    nothing and writes are dropped, as a cache may. */
class AnalysisStore
{
public:
    static constexpr const char* fileName = "analysis.db";

    /** A row imported from the old key cache: only the key fields hold figures. */
    static constexpr int keyOnlyVersion = 0;

    /** The schema this code reads and writes (PRAGMA user_version). */
    static constexpr int schemaVersion = 1;

    /** 'DOVA': PRAGMA application_id of our databases. */
    static constexpr int applicationId = 0x444f5641;

    struct Options
    {
        /** How long a statement waits for another process's lock before the database counts
            as locked for too long. Our own transactions last milliseconds. */
        int lockedTooLongMs = 10000;

        /** False for a caller that must not wait (the message thread): a lock is then only
            waited for briefly, and the database is left for others to set aside. */
        bool mayWait = true;

        /** For a connection that reads whole folders (the tool): the file is mapped into memory
            instead of copied page by page. Kept off where memory per instance matters. */
        bool forScans = false;
    };

    explicit AnalysisStore (const juce::File& databaseFile);
    AnalysisStore (const juce::File& databaseFile, Options options);
    ~AnalysisStore();

    /** machineFolder() / fileName. */
    static juce::File defaultFile();

    const juce::File& getFile() const noexcept { return file; }

    /** Which prints a read fetches: they are most of a row, and most readers want neither. */
    enum class Prints { none, sound, all };

    /** The row stored for the path, whatever its size and time; false when there is none. */
    bool read (const juce::String& path, StoredAnalysis& out, Prints prints = Prints::none);

    /** Inserts or replaces rows in one transaction; the prints are written when hasPrints.
        False when nothing could be written. */
    using Row = std::pair<juce::String, StoredAnalysis>;
    bool write (const std::vector<Row>& rows);

    /** Removes the rows of files that are gone, in one transaction. */
    bool forget (const juce::StringArray& paths);

    /** Every row below a folder (at any depth) with one statement, in path order. With
        Prints::sound only the sound print and what tells whether it is current (size, time,
        version, readable) are read: similarity's scan. */
    void readUnder (const juce::File& folder, Prints prints,
                    const std::function<void (const juce::String& path, const StoredAnalysis&)>& visit);

    /** Imports the old key cache ("keycache.xml") once per database: its entries that still
        match their files become key-only rows; rows already here are kept. Later calls (from
        any process) do nothing. Slow for a large file: call it from a worker, which may stop it
        between files (it is then done again next time). */
    void importKeyCacheOnce (const juce::File& keyCacheXml, const std::function<bool()>& shouldStop = {});

    /** The notice about a database set aside (the path it was moved to), once per machine: the
        first caller anywhere gets it, everyone else an empty string. Opens the store; after
        that it costs a look at the file at most once a second. */
    juce::String takeNotice();

    /** True once a database was set aside by this object. */
    bool hasSetAside() const noexcept { return setAsideCount.load() > 0; }

    /** The number of rows, for tests and benchmarks. */
    juce::int64 countRows();

    /** PRAGMA integrity_check's answer ("ok" for a sound database). */
    juce::String integrityCheck();

private:
    enum class Verdict { ok, corrupt, foreign, newer, locked, unavailable };

    bool ensureOpen();
    Verdict openAndCheck();
    Verdict checkSchema();
    Verdict createSchema();
    void closeConnection();
    void handle (Verdict verdict);
    bool setAside (Verdict verdict);
    void noteFailure (int resultCode);
    bool replacedByAnother();
    bool writeRows (const std::vector<Row>& rows, bool replace);
    bool metaExists (const char* key);
    sqlite3_stmt* statement (const char* sql);
    int exec (const char* sql);

    juce::File file;
    Options options;
    std::recursive_mutex mutex;
    sqlite3* db = nullptr;
    std::map<const char*, sqlite3_stmt*> statements; // keyed by the SQL's address: each is a literal
    juce::uint64 inode = 0;            // of the file this connection opened
    juce::uint32 lastInodeCheckMs = 0;
    juce::uint32 unavailableSinceMs = 0;
    bool unavailable = false;
    std::atomic<bool> noticeMayBeWaiting { false };
    std::atomic<int> setAsideCount { 0 };

    JUCE_DECLARE_NON_COPYABLE (AnalysisStore)
};
} // namespace ozm
