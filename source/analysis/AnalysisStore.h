#pragma once

#include "analysis/FileStamp.h"
#include "analysis/KickAnalysis.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ozm
{
namespace sql
{
class Connection;
}

/** One file's analysis as stored, with the stamp of the file it was made of. */
struct StoredAnalysis
{
    FileStamp stamp;          // the file as it was when analysed
    int version = 0;          // analysis::analysisVersion it was made with, or AnalysisStore::keyOnlyVersion
    bool hasPrints = false;   // both prints were read, or are to be written
    analysis::KickAnalysis analysis;

    /** The one rule for a stored row: current for a file as it is now when made of that very
        file (the same stamp) by the analysis asked for. version is analysis::analysisVersion for
        every figure, or AnalysisStore::keyOnlyVersion when the key is enough (which a current
        full row also answers). */
    bool isCurrentFor (const FileStamp& now, int version) const noexcept;

    /** The same rule for a row read in part (a scan keeps only the stamp and version). */
    static bool isCurrent (const FileStamp& madeOf, int madeWith, const FileStamp& now, int version) noexcept;
};

/** The machine's store of kick analyses: one SQLite database in the machine folder, shared at
    once by every instance, app and tool in any number of processes.

    One object is one connection. It opens on first use and reads only the rows asked for, so a
    store costs little whatever the number of entries. Every method may be called from any
    thread; calls on one object are serialised, so a thread that must not wait behind another
    (the message thread behind a worker's commit) keeps a store of its own.

    Nothing the file holds is trusted: it is opened with SQLite's defensive settings, and only a
    file laid out exactly as this code makes it is used. One that is corrupt or not ours (other
    tables, columns, triggers or views) is renamed aside, a new one is made, and a notice is left
    in the new one for the first window that asks (takeNotice); only the last few set-aside files
    are kept. Everything else is a passing state, never a reason to move the file: a database
    locked by another process is waited for and then left (what can be read is read; writes are
    dropped for a while), a newer schema is left alone (this store then neither reads nor
    writes), a read-only one is read without leaving files beside it, and a full disk or a
    failing device makes the store unavailable for a while. Writes are dropped as a cache may;
    takeTrouble says why, once. */
class AnalysisStore
{
public:
    static constexpr const char* fileName = "analysis.db";

    /** A row imported from the old key cache: only the key fields hold figures. */
    static constexpr int keyOnlyVersion = 0;

    /** The schema this code reads and writes (PRAGMA user_version). A file of schema 1 is taken
        over: its rows, made for a coarser stamp, are dropped (their kicks are measured again),
        the rest is kept. */
    static constexpr int schemaVersion = 2;

    /** 'DOVA': PRAGMA application_id of our databases. */
    static constexpr int applicationId = 0x444f5641;

    /** How many set-aside databases are kept beside the live one; older ones are removed. */
    static constexpr int keptSetAside = 3;

    struct Options
    {
        /** How long a statement waits for another process's lock before it is given up. Our own
            transactions last milliseconds. */
        int lockedTooLongMs = 10000;

        /** False for a caller that must not wait (the message thread): a lock is then only
            waited for briefly. */
        bool mayWait = true;

        /** After a lock was waited for in vain, writes are dropped for this long before the next
            try; negative: for the rest of this object's life (a tool's run). */
        int busyPauseMs = 5000;

        /** For a connection that reads whole folders (the tool): the file is mapped into memory
            instead of copied page by page. Kept off where memory per instance matters. */
        bool forScans = false;
    };

    explicit AnalysisStore (const juce::File& databaseFile);
    AnalysisStore (const juce::File& databaseFile, Options options);
    ~AnalysisStore();

    /** The machine's database, machineFolder() / fileName: the one place its path is made. */
    static juce::File defaultFile();

    const juce::File& getFile() const noexcept { return file; }

    /** Which prints a read fetches: they are most of a row, and most readers want neither. */
    enum class Prints { none, sound, all };

    /** The row stored for the path, whatever file it was made of; false when there is none or
        it holds values no analysis of ours makes (the kick is then measured again). */
    bool read (const juce::String& path, StoredAnalysis& out, Prints prints = Prints::none);

    /** Inserts or replaces rows in one transaction; the prints are written when hasPrints.
        False when nothing could be written. */
    using Row = std::pair<juce::String, StoredAnalysis>;
    bool write (const std::vector<Row>& rows);

    /** Work shared between processes: of the files named, the ones this store now holds for
        leaseMs, to analyse and write. A file is held when it is a regular file, the store has no
        current row of every figure for it, and no other store holds an unexpired claim on it;
        claiming a file this store holds renews its lease. A process killed while holding files
        leaves them to others once its leases expire. Writing a file's row releases this store's
        claim on it. When the store cannot be written nothing can be shared, and every file that
        needs analysing is returned. */
    std::vector<juce::String> claim (const std::vector<juce::String>& paths, int leaseMs);

    /** Gives up this store's claims on the files (say, work stopped before they were done). */
    void releaseClaims (const std::vector<juce::String>& paths);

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

    /** Why results are not being stored (or read), for the user to be told once. */
    enum class Trouble
    {
        none,
        busy,        // another program held the database locked too long: this run stores nothing more
        readOnly,    // the database or its folder cannot be written: it is only read
        newerSchema, // written by a newer DOV: left alone, neither read nor written
        unavailable  // the disk is full or failing: nothing is stored for now
    };

    /** The first trouble not yet told, or none; each kind is told once per store. Never waits
        behind another thread's use of the store. */
    Trouble takeTrouble();

    /** One line for the user about a trouble. */
    static juce::String describe (Trouble trouble);

    /** The number of rows, for tests and benchmarks. */
    juce::int64 countRows();

    /** PRAGMA integrity_check's answer ("ok" for a sound database). */
    juce::String integrityCheck();

private:
    enum class Verdict { ok, corrupt, foreign, newer, busy, readOnly, unavailable, moved };
    enum class SetAside { done, movedByAnother, failed };
    enum class Use { read, write };

    std::shared_ptr<sql::Connection> ensureOpen (Use use);
    Verdict openAndCheck();
    Verdict checkSchema (sql::Connection& c, bool readOnly);
    Verdict createSchema (sql::Connection& c);
    Verdict migrateFrom1 (sql::Connection& c);
    SetAside setAside (Verdict verdict);
    void pruneSetAside();
    bool settle (int resultCode, Use use);
    void noteTrouble (Trouble trouble);
    bool writeRows (const std::vector<Row>& rows, bool replace);
    bool leaveNotice (sql::Connection& c, const juce::String& notice);

    juce::File file;
    Options options;
    std::recursive_mutex mutex;
    std::shared_ptr<sql::Connection> connection; // only ever set to a connection that passed the checks
    juce::uint64 inode = 0;            // of the file last opened or judged
    juce::uint64 leftAlone = 0;        // the identity of a newer database, not to be opened again
    juce::uint32 lastInodeCheckMs = 0;
    juce::uint32 unavailableSinceMs = 0;
    juce::uint32 writesPausedSinceMs = 0, readsPausedSinceMs = 0;
    bool unavailable = false, writesPaused = false, readsPaused = false;
    juce::String pendingNotice;        // a set-aside not yet recorded in the new file (a full disk)
    std::mutex troubleMutex;           // for these two only
    std::vector<Trouble> troubles;     // met, not yet told
    std::vector<Trouble> told;
    std::atomic<bool> noticeMayBeWaiting { false };
    std::atomic<int> setAsideCount { 0 };
    const juce::int64 claimOwner; // this store, in the claims it writes

    JUCE_DECLARE_NON_COPYABLE (AnalysisStore)
};
} // namespace ozm
