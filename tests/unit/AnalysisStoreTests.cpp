/*
 * Exercises the on-disk analysis store from outside and inside: rows are written and read through
 * AnalysisStore, while the raw SQLite helpers damage, lock or inspect the same file as a second
 * program would. A fixture gives each store test its own temporary database path, and a test that
 * needs a damaged or foreign file plants it before the store opens. The recurring questions are
 * whether the file was used, left alone or set aside under another name, and whether the user is
 * told exactly once. Later tests bring in scans, claims and child processes, which are killed or
 * run without write permission. Two tests stand apart from the fixture: one for the connection
 * wrapper under the store, one for the stamp comparison that decides whether a row still fits its
 * file.
 */
#include <gtest/gtest.h>

#include "TestUtils.h"
#include "analysis/AnalysisStore.h"
#include "analysis/KickScan.h"
#include "analysis/SqlConnection.h"
#include "tools/AnalysisRows.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <vector>

using ozm::AnalysisStore;
using ozm::StoredAnalysis;
using testrows::differences;
using testrows::make;

namespace
{
/** The first column of the first row of a query, run on the file as another program would. */
juce::String rawQuery (const juce::File& file, const char* sql)
{
    // An empty result stands for a failed open, a failed prepare, no row or an empty value alike,
    // so callers compare with a non-empty text. The text is copied into result before the
    // finalize, because SQLite frees the column's memory with the statement. Finalize and close
    // both accept null, which lets the failure paths share the same clean-up.
    sqlite3* db = nullptr;
    juce::String result;
    if (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2 (db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step (s) == SQLITE_ROW)
            result = juce::String::fromUTF8 ((const char*) sqlite3_column_text (s, 0));
        sqlite3_finalize (s);
    }
    sqlite3_close (db);
    return result;
}

// Runs a whole script of statements, stopping at the first that fails, and is true only if the
// open and all of them succeeded. No busy timeout is set, so a lock held elsewhere makes it fail
// at once instead of waiting.
bool rawExec (const juce::File& file, const char* sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK
           && sqlite3_exec (db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close (db);
    return ok;
}

/** The files set aside beside the database (its journal companions not counted). */
juce::Array<juce::File> setAsideFiles (const juce::File& db)
{
    juce::Array<juce::File> result;
    // The pattern asks for a dot after the database's full name, so analysis.db itself and its own
    // analysis.db-wal do not match, while analysis.db.corrupt-... does. Folders are included
    // because a folder found in the database's place is set aside too.
    for (const auto& f : db.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, db.getFileName() + ".*"))
        if (! f.getFileName().endsWith ("-wal") && ! f.getFileName().endsWith ("-shm"))
            result.add (f);
    return result;
}

struct AnalysisStoreTest : ::testing::Test
{
    testutil::TempDir tmp;
    // Has to stay below tmp, whose value its initialiser uses. Tests that plant a file by hand
    // create the parent folder first; the others leave that to the store.
    juce::File dbFile = tmp["machine"].getChildFile (AnalysisStore::fileName);
};

TEST_F (AnalysisStoreTest, RowsRoundTripExactlyAndAreFoundByPathOrByFolder)
{
    const juce::String odd = juce::CharPointer_UTF8 ("/k/\xc3\x9cnic\xc3\xb8" "de 'quoted' \"kick\" \xe2\x98\x83.wav");
    // Stands for a row that knows the key but was never fully analysed: the special version marks
    // it, and it carries no prints.
    StoredAnalysis keyOnly = make (4);
    keyOnly.version = AnalysisStore::keyOnlyVersion;
    keyOnly.hasPrints = false;

    // The paths around /k/a are chosen for their byte order: '.' is 0x2E, '/' is 0x2F and '0' is
    // 0x30. So /k/a.wav sorts just before everything in the folder and /k/a0/x.wav just after it,
    // and a prefix or range that is off by one character would pick up one of them.
    const std::vector<AnalysisStore::Row> rows {
        { odd, make (1) },
        { "/k/a/unreadable.wav", make (2, false) },
        { "/k/a/sub/deep.wav", make (3) },
        { "/k/a.wav", make (5) },    // beside the folder, not in it
        { "/k/a0/x.wav", make (6) }, // a sibling folder sorting right after "a/"
        { "/k/ab/x.wav", make (7) },
        { "/k/key only.wav", keyOnly },
    };

    {
        AnalysisStore writer (dbFile);
        ASSERT_TRUE (writer.write (rows));
    }

    AnalysisStore reader (dbFile);
    for (const auto& [path, row] : rows)
    {
        SCOPED_TRACE (path);
        StoredAnalysis none, all;
        ASSERT_TRUE (reader.read (path, none));
        ASSERT_TRUE (reader.read (path, all, AnalysisStore::Prints::all));
        // The first read asked for no prints while the row that was written may have them, so
        // prints are left out of this comparison. The second compares them only where the store
        // returned some.
        EXPECT_EQ (differences (none, row, false), "");
        EXPECT_EQ (differences (all, row, all.hasPrints), "");
        EXPECT_FALSE (none.hasPrints);
        EXPECT_EQ (none.analysis.soundPrint, ozm::analysis::SoundPrint {});
        // Prints come back only if the row had them and the kick was readable. The unreadable row
        // and the key-only row therefore both report none, even when all prints are asked for.
        EXPECT_EQ (all.hasPrints, row.hasPrints && row.analysis.readable);
    }
    StoredAnalysis missing;
    EXPECT_FALSE (reader.read ("/k/nothing.wav", missing));
    EXPECT_EQ (reader.countRows(), (juce::int64) rows.size());


    // Exactly what lies below the folder, in path order, with one statement.
    juce::StringArray under;
    reader.readUnder (juce::File ("/k/a"), AnalysisStore::Prints::all, [&] (const juce::String& path, const StoredAnalysis& row)
    {
        under.add (path);
        EXPECT_EQ (row.hasPrints, row.analysis.readable);
    });
    // The two rows were written the other way round, so this order comes from the store: "sub"
    // sorts before "unreadable".
    EXPECT_EQ (under, juce::StringArray ("/k/a/sub/deep.wav", "/k/a/unreadable.wav"));

    // Replaced whole: a kick that became unreadable loses its prints.
    ASSERT_TRUE (reader.write ({ { odd, make (2, false) } }));
    StoredAnalysis replaced;
    ASSERT_TRUE (reader.read (odd, replaced, AnalysisStore::Prints::all));
    EXPECT_EQ (differences (replaced, make (2, false), false), "");
    EXPECT_FALSE (replaced.hasPrints);
    // Five of the seven rows were readable and had prints: the odd name, deep.wav, a.wav and the
    // two x.wav. The odd one has just been replaced by an unreadable row, which must take its
    // content print with it, leaving four.
    EXPECT_EQ (rawQuery (dbFile, "SELECT count(*) FROM contents"), "4");

    ASSERT_TRUE (reader.forget ({ odd, "/k/a.wav" }));
    EXPECT_FALSE (reader.read (odd, missing));
    EXPECT_EQ (reader.countRows(), (juce::int64) rows.size() - 2);

    // What another program sees in the file.
    EXPECT_EQ (rawQuery (dbFile, "PRAGMA application_id"), juce::String (AnalysisStore::applicationId));
    EXPECT_EQ (rawQuery (dbFile, "PRAGMA user_version"), juce::String (AnalysisStore::schemaVersion));
    // WAL mode is recorded in the file itself, so a fresh connection that sets nothing still
    // reports it.
    EXPECT_EQ (rawQuery (dbFile, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ (reader.integrityCheck(), "ok");
    EXPECT_FALSE (reader.hasSetAside());
    EXPECT_EQ (reader.takeNotice(), "");
}

TEST_F (AnalysisStoreTest, DatabasesWeCannotUseAreSetAsideNeverDeletedAndRebuilt)
{
    struct Case
    {
        const char* name;
        // Builds the thing found at the database path before the store opens it. The parent folder
        // exists and is empty when it is called.
        std::function<void (const juce::File&)> make;
        const char* reason; // in the set-aside file's name; nullptr: the file is used as it is
    };

    const auto ourId = "PRAGMA application_id = " + juce::String (AnalysisStore::applicationId) + ";";
    const auto ourVersion = "PRAGMA user_version = " + juce::String (AnalysisStore::schemaVersion) + ";";
    // A database of ours with something added by another program.
    const auto oursWith = [this] (const char* extra)
    {
        return [this, extra] (const juce::File& f)
        {
            {
                // The inner scope closes the store before the extra SQL runs, so the addition is
                // made to a finished database and is there when the next store opens it. The row
                // for /k/old.wav later shows whether the old contents were kept in use. A failing
                // ASSERT in here leaves only this lambda, not the test.
                AnalysisStore made (f);
                ASSERT_TRUE (made.write ({ { "/k/old.wav", make (9) } }));
            }
            ASSERT_TRUE (rawExec (f, extra)) << extra;
        };
    };

    // The expected reason follows from what can be read. Bytes that SQLite cannot take as a
    // database count as corrupt. A sound database with tables, columns or extra objects that
    // differ from the store's own counts as foreign, even with the right application id, and so
    // does anything that is not a plain file. An empty file holds nothing to lose and is simply
    // used.
    const std::vector<Case> cases {
        { "text", [] (const juce::File& f) { f.replaceWithText ("this is not a database"); }, "corrupt" },
        { "garbage after a database header", [] (const juce::File& f)
          {
              juce::MemoryOutputStream m;
              // Sixteen bytes take in the literal's closing zero, which belongs to SQLite's file
              // signature. The file thus passes for a database at first glance, and only the
              // content after the signature gives it away.
              m.write ("SQLite format 3", 16);
              for (int i = 0; i < 8192; ++i)
                  m.writeByte ((char) (i * 7 + 3));
              f.replaceWithData (m.getData(), m.getDataSize());
          }, "corrupt" },
        { "another program's database", [] (const juce::File& f) { rawExec (f, "CREATE TABLE users (name TEXT); INSERT INTO users VALUES ('x');"); }, "foreign" },
        { "our id, other tables", [&] (const juce::File& f) { rawExec (f, (ourId + ourVersion + "CREATE TABLE kicks (x);").toRawUTF8()); }, "foreign" },
        { "our id and names, other columns", [&] (const juce::File& f)
          { rawExec (f, (ourId + ourVersion + "CREATE TABLE kicks (x); CREATE TABLE contents (y); CREATE TABLE meta (z);").toRawUTF8()); }, "foreign" },
        { "a trigger naming a dropped table", oursWith ("CREATE TABLE x (a); CREATE TRIGGER t AFTER INSERT ON kicks BEGIN INSERT INTO x VALUES (1); END;"
                                                        " DROP TABLE x;"), "foreign" },
        { "a trigger refusing writes", oursWith ("CREATE TRIGGER t BEFORE INSERT ON kicks BEGIN SELECT RAISE (ABORT, 'no'); END;"), "foreign" },
        { "a trigger rewriting rows", oursWith ("CREATE TRIGGER t AFTER INSERT ON kicks BEGIN UPDATE kicks SET loudness = 99 WHERE path = new.path; END;"), "foreign" },
        { "a trigger with a recursive query", oursWith ("CREATE TRIGGER t BEFORE INSERT ON kicks BEGIN SELECT count(*) FROM"
                                                        " (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT n FROM c); END;"), "foreign" },
        { "a view", oursWith ("CREATE VIEW v AS SELECT path FROM kicks;"), "foreign" },
        { "an index", oursWith ("CREATE INDEX i ON kicks (loudness);"), "foreign" },
        { "a folder", [] (const juce::File& f) { f.getChildFile ("keep.txt").create(); }, "foreign" },
        { "a link", [] (const juce::File& f) { f.getSiblingFile ("target").replaceWithText ("x"); f.getSiblingFile ("target").createSymbolicLink (f, true); }, "foreign" },
        { "a pipe", [] (const juce::File& f) { ::mkfifo (f.getFullPathName().toRawUTF8(), 0600); }, "foreign" },
        { "an empty file", [] (const juce::File& f) { f.create(); }, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dbFile.getParentDirectory().deleteRecursively();
        ASSERT_TRUE (dbFile.getParentDirectory().createDirectory());
        c.make (dbFile);
        const bool wasFolder = dbFile.isDirectory();
        // Worked out before the store opens, since afterwards something else lies at this path.
        // Only plain files are read for the later comparison: opening a pipe that nobody writes to
        // would block, and a link would show its target's bytes. The empty file is left out
        // because nothing is set aside for it.
        const bool wasPlain = ! wasFolder && ! dbFile.isSymbolicLink() && c.reason != nullptr && juce::String (c.name) != "a pipe";
        juce::MemoryBlock before;
        if (wasPlain)
            dbFile.loadFileAsData (before);

        const auto start = juce::Time::getMillisecondCounter();
        {
            AnalysisStore store (dbFile);
            ASSERT_TRUE (store.write ({ { "/k/a.wav", make (1) } }));
            StoredAnalysis row;
            ASSERT_TRUE (store.read ("/k/a.wav", row));
            EXPECT_EQ (differences (row, make (1), false), "");
            // Only the cases built on a database of ours ever held this row. Its absence shows
            // that a new database was started, not that the old one was stripped of its additions
            // and used on.
            EXPECT_FALSE (store.read ("/k/old.wav", row));
            EXPECT_EQ (store.hasSetAside(), c.reason != nullptr);
        }
        // The recursive query has no stopping condition, so an insert that fired its trigger would
        // not come back. The limit covers opening, setting aside, rebuilding, one write and the
        // reads.
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u) << "nothing in the file is run";

        const auto aside = setAsideFiles (dbFile);
        if (c.reason == nullptr)
        {
            EXPECT_TRUE (aside.isEmpty());
            continue;
        }

        // Kept as it was under a name that says why; the new file is ours.
        ASSERT_EQ (aside.size(), 1);
        // The name is the database's own, then the reason, then a dash and what tells the files
        // apart, for example analysis.db.foreign- and so on.
        EXPECT_TRUE (aside[0].getFileName().startsWith (dbFile.getFileName() + "." + c.reason + "-")) << aside[0].getFileName();
        if (wasFolder)
        {
            EXPECT_TRUE (aside[0].getChildFile ("keep.txt").existsAsFile());
        }
        else if (wasPlain)
        {
            juce::MemoryBlock after;
            aside[0].loadFileAsData (after);
            EXPECT_EQ (after, before);
        }
        EXPECT_EQ (rawQuery (dbFile, "PRAGMA user_version"), juce::String (AnalysisStore::schemaVersion));
        // Counts triggers, views and indexes. Zero means that none of the planted objects made it
        // into the rebuilt file.
        EXPECT_EQ (rawQuery (dbFile, "SELECT count(*) FROM sqlite_schema WHERE type != 'table'"), "0");

        // Told once, to whichever connection asks first.
        AnalysisStore first (dbFile), second (dbFile);
        EXPECT_EQ (first.takeNotice(), aside[0].getFullPathName());
        EXPECT_EQ (first.takeNotice(), "");
        EXPECT_EQ (second.takeNotice(), "");
    }
}

TEST_F (AnalysisStoreTest, ATriggerAddedWhileOpenIsNotObeyed)
{
    AnalysisStore store (dbFile);
    ASSERT_TRUE (store.write ({ { "/k/a.wav", make (1) } }));
    // The store has already opened and written, so a check made only on opening cannot catch this
    // trigger. It has no WHERE clause: if it fired on the next insert it would set the loudness of
    // both rows to 99, which is why both are compared below.
    ASSERT_TRUE (rawExec (dbFile, "CREATE TRIGGER t AFTER INSERT ON kicks BEGIN UPDATE kicks SET loudness = 99; END;"));

    ASSERT_TRUE (store.write ({ { "/k/b.wav", make (2) } }));
    StoredAnalysis row;
    ASSERT_TRUE (store.read ("/k/a.wav", row));
    EXPECT_EQ (differences (row, make (1), false), "");
    ASSERT_TRUE (store.read ("/k/b.wav", row));
    EXPECT_EQ (differences (row, make (2), false), "");
}

TEST_F (AnalysisStoreTest, ANewerSchemaIsLeftAloneAndNothingIsStored)
{
    ASSERT_TRUE (dbFile.getParentDirectory().createDirectory());
    // The kicks table has a shape this store does not know, which with its own schema version
    // would count as foreign. The higher version number has to be looked at first, or a newer
    // program's data would be moved away.
    ASSERT_TRUE (rawExec (dbFile, ("PRAGMA application_id = " + juce::String (AnalysisStore::applicationId) + "; PRAGMA user_version = "
                                   + juce::String (AnalysisStore::schemaVersion + 1) + "; CREATE TABLE kicks (whatever);"
                                   " CREATE TABLE future (x); INSERT INTO future VALUES (1);").toRawUTF8()));
    juce::MemoryBlock before;
    ASSERT_TRUE (dbFile.loadFileAsData (before));

    // Opened again and again (an older DOV alternating with a newer one): never moved.
    for (int run = 0; run < 3; ++run)
    {
        AnalysisStore store (dbFile);
        EXPECT_FALSE (store.write ({ { "/k/a.wav", make (1) } }));
        StoredAnalysis row;
        EXPECT_FALSE (store.read ("/k/a.wav", row));
        EXPECT_EQ (store.takeTrouble(), AnalysisStore::Trouble::newerSchema);
        EXPECT_EQ (store.takeTrouble(), AnalysisStore::Trouble::none) << "told once";
        EXPECT_FALSE (store.hasSetAside());
    }
    EXPECT_TRUE (setAsideFiles (dbFile).isEmpty());
    juce::MemoryBlock after;
    ASSERT_TRUE (dbFile.loadFileAsData (after));
    // Equal bytes also rule out quieter changes, such as a switch of the journal mode, which
    // SQLite records in the file's header.
    EXPECT_EQ (after, before);
}

TEST_F (AnalysisStoreTest, CorruptionFoundAfterOpeningSetsTheFileAside)
{
    std::vector<AnalysisStore::Row> rows;
    // The padded numbers make path order the same as writing order, and the number of rows gives
    // the file enough pages for damage in the middle to hit stored rows.
    for (int i = 0; i < 3000; ++i)
        rows.emplace_back ("/k/" + juce::String (i).paddedLeft ('0', 5) + ".wav", make (i));
    {
        AnalysisStore store (dbFile);
        ASSERT_TRUE (store.write (rows));
    }
    // If a journal were left, good copies of pages could still be read from it, and damage to the
    // main file might go unnoticed.
    ASSERT_FALSE (dbFile.getSiblingFile (dbFile.getFileName() + "-wal").exists()) << "checkpointed on close";

    // Garbage over the middle of the file, the header left alone: opening finds nothing wrong.
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (dbFile.loadFileAsData (data));
        ASSERT_GT (data.getSize(), (size_t) 200000);
        auto* bytes = static_cast<char*> (data.getData());
        // Overwrites the middle third. As the file is larger than 200000 bytes, this starts at
        // byte 66667 or later, beyond the largest page SQLite allows (65536). The first page, with
        // the header and the start of the schema, therefore stays intact whatever the page size.
        for (size_t i = data.getSize() / 3; i < 2 * data.getSize() / 3; ++i)
            bytes[i] = (char) (i * 13);
        ASSERT_TRUE (dbFile.replaceWithData (data.getData(), data.getSize()));
    }

    AnalysisStore store (dbFile);
    int visited = 0;
    store.readUnder (juce::File ("/k"), AnalysisStore::Prints::all, [&] (const juce::String&, const StoredAnalysis&) { ++visited; });
    // Rows delivered before the damaged page was reached may already have gone to the callback. A
    // caller of readUnder can thus see part of a folder, and must not take the end of the call as
    // proof that it saw everything.
    EXPECT_LT (visited, (int) rows.size());
    EXPECT_TRUE (store.hasSetAside());
    EXPECT_EQ (setAsideFiles (dbFile).size(), 1);

    // A new, sound database in its place.
    EXPECT_EQ (store.countRows(), 0);
    ASSERT_TRUE (store.write ({ rows[0] }));
    EXPECT_EQ (store.integrityCheck(), "ok");
    EXPECT_TRUE (store.takeNotice().isNotEmpty());
}

TEST_F (AnalysisStoreTest, ABusyDatabaseIsWaitedForThenLeftAloneNeverSetAside)
{
    struct Case
    {
        const char* name;
        const char* lock;    // what the other program holds
        bool readsStillWork; // a WAL reader is not held up by a writer
    };
    // In WAL mode BEGIN EXCLUSIVE keeps out other writers but not readers. With the exclusive
    // locking mode set before it, the connection keeps the whole file to itself, so even reading
    // fails. Both leave an uncommitted row in meta, which is looked for at the end.
    const Case cases[] {
        { "a write transaction held open", "BEGIN EXCLUSIVE; INSERT INTO meta VALUES ('other', 1);", true },
        { "the file taken for itself", "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO meta VALUES ('other', 1);", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dbFile.getParentDirectory().deleteRecursively();
        {
            AnalysisStore store (dbFile);
            ASSERT_TRUE (store.write ({ { "/k/a.wav", make (1) } }));
        }
        // Identifies the file itself and not its name. If the store moved the database away and
        // made a new one at the same path, the name would still fit but this would not.
        const auto identity = juce::File (dbFile).getFileIdentifier();

        sqlite3* locker = nullptr;
        ASSERT_EQ (sqlite3_open (dbFile.getFullPathName().toRawUTF8(), &locker), SQLITE_OK);
        ASSERT_EQ (sqlite3_exec (locker, c.lock, nullptr, nullptr, nullptr), SQLITE_OK);

        for (const bool mayWait : { false, true })
        {
            SCOPED_TRACE (mayWait ? "may wait" : "must not wait");
            AnalysisStore::Options options;
            // Both settings must end the same way, with the write refused and the trouble reported
            // as busy. Only the time taken to get there may differ, and the 300 ms limit keeps the
            // waiting run short.
            options.mayWait = mayWait;
            options.lockedTooLongMs = 300;
            options.busyPauseMs = -1; // a tool's run: nothing more is tried
            AnalysisStore store (dbFile, options);

            StoredAnalysis row;
            EXPECT_EQ (store.read ("/k/a.wav", row), c.readsStillWork);
            EXPECT_FALSE (store.write ({ { "/k/b.wav", make (2) } }));
            EXPECT_EQ (store.takeTrouble(), AnalysisStore::Trouble::busy);

            // Given up for the run: no more waiting, and still told only once.
            const auto start = juce::Time::getMillisecondCounter();
            EXPECT_FALSE (store.write ({ { "/k/c.wav", make (3) } }));
            // The bound lies below the 300 ms a waiting store may spend on a lock, so a second
            // round of waiting would show up here.
            EXPECT_LT (juce::Time::getMillisecondCounter() - start, 100u);
            EXPECT_EQ (store.takeTrouble(), AnalysisStore::Trouble::none);
            EXPECT_FALSE (store.hasSetAside());
        }

        // The other program's work lands in the live file.
        ASSERT_EQ (sqlite3_exec (locker, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close (locker);
        EXPECT_TRUE (setAsideFiles (dbFile).isEmpty());
        EXPECT_EQ (juce::File (dbFile).getFileIdentifier(), identity);
        // The other program's row was committed only after the store had met the lock several
        // times. Finding it at the original path shows that its connection and the path still mean
        // the same file.
        EXPECT_EQ (rawQuery (dbFile, "SELECT value FROM meta WHERE key = 'other'"), "1");
        // A fresh store is needed, because the ones above had given up for their whole run.
        AnalysisStore after (dbFile);
        EXPECT_TRUE (after.write ({ { "/k/b.wav", make (2) } }));
    }
}

TEST_F (AnalysisStoreTest, AStatementFailingMidUseLeavesNothingDangling)
{
    // A notice waiting: a damaged file set aside.
    ASSERT_TRUE (dbFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (dbFile.replaceWithText ("damaged"));
    {
        // Sets the damaged file aside and closes without asking for the notice, so it is still
        // waiting when the next store opens.
        AnalysisStore store (dbFile);
        ASSERT_TRUE (store.write ({ { "/k/a.wav", make (1) } }));
    }

    AnalysisStore::Options noWait;
    noWait.mayWait = false;
    noWait.busyPauseMs = 0;
    AnalysisStore store (dbFile, noWait);
    // Gets the connection open and working before the lock arrives, so that the failure below
    // happens in a statement in use and not while opening.
    EXPECT_EQ (store.countRows(), 1);

    // Taking the notice fails on another program's lock: the store gives up cleanly (the old
    // store reset a statement its failure had already finalised, under ASan a use after free).
    sqlite3* locker = nullptr;
    ASSERT_EQ (sqlite3_open (dbFile.getFullPathName().toRawUTF8(), &locker), SQLITE_OK);
    ASSERT_EQ (sqlite3_exec (locker, "BEGIN IMMEDIATE; INSERT INTO meta VALUES ('x', 1);", nullptr, nullptr, nullptr), SQLITE_OK);
    // Taking a notice removes it from the database, which needs the write lock held by the other
    // connection. The answer is then empty: handing the text out without removing it would tell it
    // again to the next store.
    EXPECT_EQ (store.takeNotice(), "");
    StoredAnalysis row;
    EXPECT_FALSE (store.write ({ { "/k/b.wav", make (2) } }));
    sqlite3_exec (locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close (locker);

    // Still there afterwards, for whoever asks next.
    juce::Thread::sleep (10);
    AnalysisStore later (dbFile);
    EXPECT_TRUE (later.takeNotice().isNotEmpty());
    EXPECT_EQ (later.integrityCheck(), "ok");
}

TEST (SqlConnection, AQueryKeepsItsConnectionAndAFailedOneReportsWhy)
{
    testutil::TempDir tmp;
    auto opened = ozm::sql::Connection::open (tmp["db"].getFullPathName(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0);
    ASSERT_NE (opened.connection, nullptr);
    ASSERT_EQ (opened.connection->exec ("CREATE TABLE t (v); INSERT INTO t VALUES (7)"), SQLITE_OK);

    auto q = opened.connection->query ("SELECT v FROM t");
    // Drops the only outside reference before the first step. The query has to keep the connection
    // alive by itself, or stepping it would use a closed database.
    opened.connection.reset(); // the owner lets go while the query is in use
    ASSERT_EQ (q.step(), SQLITE_ROW);
    EXPECT_EQ (q.int64 (0), 7);

    auto again = ozm::sql::Connection::open (tmp["db"].getFullPathName(), SQLITE_OPEN_READWRITE, 0);
    ASSERT_NE (again.connection, nullptr);
    auto bad = again.connection->query ("SELECT nothing FROM nowhere");
    // The low byte is SQLite's primary result code. Extended codes add detail above it, as 257
    // does for 1 + 256, so the mask lets the check hold whether or not extended codes are switched
    // on.
    EXPECT_EQ (bad.result() & 0xff, SQLITE_ERROR);
    EXPECT_EQ (bad.step() & 0xff, SQLITE_ERROR);
    // Reading a column of a query that never prepared gives null, so a caller that overlooks the
    // error does not reach into a missing statement.
    EXPECT_TRUE (bad.isNull (0));

    // The same statement asked for inside its own use is a second one, not the first reset.
    auto outer = again.connection->query ("SELECT v FROM t");
    // The table has a single row, which makes a shared statement visible. Had the inner query
    // reused and reset the outer one, the outer's next step would start over and give SQLITE_ROW
    // again, where the last check expects SQLITE_DONE.
    ASSERT_EQ (outer.step(), SQLITE_ROW);
    {
        auto inner = again.connection->query ("SELECT v FROM t");
        EXPECT_EQ (inner.step(), SQLITE_ROW);
    }
    EXPECT_EQ (outer.int64 (0), 7);
    EXPECT_EQ (outer.step(), SQLITE_DONE);

    // Without the create flag and with no such folder the open fails, and a null connection is how
    // the caller learns of it.
    EXPECT_EQ (ozm::sql::Connection::open (tmp["missing/db"].getFullPathName(), SQLITE_OPEN_READWRITE, 0).connection, nullptr);
}

TEST (StoredAnalysis, IsCurrentOnlyForTheVeryFileItWasMadeOf)
{
    ozm::FileStamp stamp { 1000, 1766000000123456789LL, 1766000000223456789LL, 42 };
    StoredAnalysis full;
    full.stamp = stamp;
    full.version = ozm::analysis::analysisVersion;
    auto keyOnly = full;
    keyOnly.version = AnalysisStore::keyOnlyVersion;

    // Copies the stamp and alters one field of the copy, so each case below shows that this field
    // alone is enough to refuse the row.
    const auto changed = [&] (auto&& change) { auto s = stamp; change (s); return s; };
    const struct
    {
        const char* name;
        // The second case adds 1000 to a time ending in 123456789, giving 123457789. The whole
        // seconds stay the same, so a comparison cut to seconds would miss the change.
        ozm::FileStamp now;
    } others[] {
        { "another size", changed ([] (ozm::FileStamp& s) { ++s.size; }) },
        { "another time in the same second", changed ([] (ozm::FileStamp& s) { s.modified += 1000; }) },
        { "a new change time (a copy with its time kept)", changed ([] (ozm::FileStamp& s) { ++s.changed; }) },
        { "another inode (replaced)", changed ([] (ozm::FileStamp& s) { ++s.inode; }) },
    };
    for (const auto& o : others)
    {
        SCOPED_TRACE (o.name);
        EXPECT_FALSE (full.isCurrentFor (o.now, ozm::analysis::analysisVersion));
        // Asking only for the key lowers the version needed, not the match with the file: a
        // different stamp is refused here too.
        EXPECT_FALSE (full.isCurrentFor (o.now, AnalysisStore::keyOnlyVersion));
    }

    EXPECT_TRUE (full.isCurrentFor (stamp, ozm::analysis::analysisVersion));
    EXPECT_TRUE (full.isCurrentFor (stamp, AnalysisStore::keyOnlyVersion)) << "a full row answers for the key";
    EXPECT_TRUE (keyOnly.isCurrentFor (stamp, AnalysisStore::keyOnlyVersion));
    // It works one way only. A full row also holds the key, but a key-only row lacks the rest and
    // must not pass for a finished analysis.
    EXPECT_FALSE (keyOnly.isCurrentFor (stamp, ozm::analysis::analysisVersion));
    auto older = full;
    older.version = ozm::analysis::analysisVersion - 1;
    EXPECT_FALSE (older.isCurrentFor (stamp, ozm::analysis::analysisVersion));
}

TEST_F (AnalysisStoreTest, AKickReplacedOrCopiedWithItsTimeKeptIsMeasuredAgain)
{
    const auto kick = tmp["kicks"].getChildFile ("kick.wav");
    const auto other = tmp["kicks"].getChildFile ("other.wav");
    const auto sameTimeAs = [] (const juce::File& f, const struct stat& was)
    {
        // Access time comes first and modification time second, both to the nanosecond. The change
        // time cannot be set this way: the kernel moves it on with this very call, and that is
        // what gives the kick away.
        const struct timespec times[2] { was.st_atim, was.st_mtim };
        return ::utimensat (AT_FDCWD, f.getFullPathName().toRawUTF8(), times, 0) == 0;
    };
    // Another kick of the same length and so the same size, with the first one's exact time.
    const auto writeOther = [&] (const struct stat& was)
    {
        // The same length and format give the same file size, while the end pitch of 90 against 45
        // makes it different audio. With the time copied as well, size and modification time can
        // no longer tell the two apart.
        return testutil::writeWav (other, testutil::makeKick (44100.0, 0.4, 150.0, 90.0), 44100.0) && sameTimeAs (other, was);
    };

    // Each change keeps size and modification time. The rename brings in the inode of the other
    // file, which existed beside the kick and so has a different one. Setting the time alone
    // leaves the audio and the inode as they were, so only the change time is left to notice it.
    const struct
    {
        const char* name;
        std::function<bool (const struct stat&)> change;
    } cases[] {
        { "replaced by a rename within the same time", [&] (const struct stat& was)
          { return writeOther (was) && ::rename (other.getFullPathName().toRawUTF8(), kick.getFullPathName().toRawUTF8()) == 0; } },
        { "rewritten in place, its time put back (cp -p, rsync -a)", [&] (const struct stat& was)
          { return writeOther (was) && other.copyFileTo (kick) && sameTimeAs (kick, was); } },
        { "only its time set from another file (touch -r)", [&] (const struct stat& was) { return sameTimeAs (kick, was); } },
    };

    AnalysisStore store (dbFile);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (testutil::writeWav (kick, testutil::makeKick (44100.0, 0.4, 150.0, 45.0), 44100.0));
        const auto before = ozm::FileStamp::of (kick);
        ASSERT_TRUE (before.has_value());

        // A stored row for the kick as it is, with a figure no analysis gives.
        StoredAnalysis planted = make (1);
        planted.stamp = *before;
        planted.analysis.loudnessLufs = 55.0f;
        ASSERT_TRUE (store.write ({ { kick.getFullPathName(), planted } }));
        ozm::scan::Options options;
        options.store = &store;
        ASSERT_EQ (ozm::scan::analyseAll ({ kick }, options)[0].analysis.loudnessLufs, 55.0f) << "used while the file is as it was";

        // Without the pause the change could get the same change time as the writing of the kick,
        // and in the last case, where nothing else differs, the stamp would still match.
        juce::Thread::sleep (20); // the kernel's clock moves in ticks
        struct stat was;
        ASSERT_EQ (::stat (kick.getFullPathName().toRawUTF8(), &was), 0);
        ASSERT_TRUE (c.change (was));
        const auto after = ozm::FileStamp::of (kick);
        ASSERT_TRUE (after.has_value());
        // These two check the test itself: if size or modification time differed, the refusal
        // below would prove nothing about the inode and the change time.
        EXPECT_EQ (after->size, before->size);
        EXPECT_EQ (after->modified, before->modified);

        // Measured again even where only the time was touched and the audio is the same. The stamp
        // cannot tell the two situations apart, and repeating the work is the harmless choice.
        EXPECT_NE (ozm::scan::analyseAll ({ kick }, options)[0].analysis.loudnessLufs, 55.0f);
        StoredAnalysis now;
        ASSERT_TRUE (store.read (kick.getFullPathName(), now));
        EXPECT_TRUE (now.isCurrentFor (*after, ozm::analysis::analysisVersion)) << "stored again for the file as it is";
    }
}

TEST_F (AnalysisStoreTest, ADatabaseOfTheFirstSchemaIsTakenOverKeepingItsNotice)
{
    ASSERT_TRUE (dbFile.getParentDirectory().createDirectory());
    // Here kicks has no changed and no inode column, so its row cannot be matched to a file by the
    // full stamp. The store is expected to drop such rows and move the database to the current
    // schema in place, without setting it aside.
    ASSERT_TRUE (rawExec (dbFile, ("PRAGMA application_id = " + juce::String (AnalysisStore::applicationId) + "; PRAGMA user_version = 1;"
        "CREATE TABLE kicks ( path TEXT PRIMARY KEY NOT NULL, size INTEGER NOT NULL, modified INTEGER NOT NULL, version INTEGER NOT NULL,"
        " error TEXT, key_valid INTEGER NOT NULL, hz REAL, note INTEGER, cents REAL, glide REAL, settled REAL, approx INTEGER,"
        " loudness REAL, true_peak REAL, length REAL, rate REAL, channels INTEGER, sound BLOB) WITHOUT ROWID;"
        "CREATE TABLE contents (path TEXT PRIMARY KEY NOT NULL, print BLOB NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID;"
        "INSERT INTO kicks (path, size, modified, version, key_valid) VALUES ('/k/a.wav', 1, 2, 1, 1);"
        "INSERT INTO meta VALUES ('notice', '/m/analysis.db.corrupt-20260101-000000'), ('keycache_imported', '/m/keycache.xml');").toRawUTF8()));

    {
        AnalysisStore store (dbFile);
        EXPECT_EQ (store.countRows(), 0) << "rows made for the old stamp are measured again";
        ASSERT_TRUE (store.write ({ { "/k/b.wav", make (2) } }));
        EXPECT_FALSE (store.hasSetAside());
    }
    EXPECT_TRUE (setAsideFiles (dbFile).isEmpty());
    EXPECT_EQ (rawQuery (dbFile, "PRAGMA user_version"), juce::String (AnalysisStore::schemaVersion));
    EXPECT_EQ (rawQuery (dbFile, "SELECT count(*) FROM meta WHERE key = 'keycache_imported'"), "0") << "imported again, with the new stamps";
    AnalysisStore store (dbFile);
    // A waiting notice must survive the change of schema, since it may be the only word the user
    // gets of a file set aside earlier.
    EXPECT_EQ (store.takeNotice(), "/m/analysis.db.corrupt-20260101-000000");
}

TEST_F (AnalysisStoreTest, ClaimsShareTheWorkBetweenStoresAndLapseWhenTheirOwnerDies)
{
    std::vector<juce::String> paths;
    for (int i = 0; i < 4; ++i)
    {
        const auto f = tmp["kicks"].getChildFile ("k" + juce::String (i) + ".wav");
        ASSERT_TRUE (f.getParentDirectory().createDirectory() && f.replaceWithText ("kick " + juce::String (i)));
        paths.push_back (f.getFullPathName());
    }
    // The stamp is read from the file and dereferenced unchecked, so the path must exist. The
    // version can be lowered to make a row that fits the file but comes from an older analysis.
    const auto rowFor = [] (const juce::String& path, int version = ozm::analysis::analysisVersion)
    {
        auto row = make (1);
        row.stamp = *ozm::FileStamp::of (juce::File (path));
        row.version = version;
        return AnalysisStore::Row { path, row };
    };
    using Paths = std::vector<juce::String>;

    // Two stores in one process count as two owners, so claims belong to the store object and not
    // to the process.
    AnalysisStore a (dbFile), b (dbFile);
    // k0 is done already; k1's row is of an older analysis, so it needs doing again.
    ASSERT_TRUE (a.write ({ rowFor (paths[0]), rowFor (paths[1], ozm::analysis::analysisVersion - 1) }));

    // A claim returns only what the caller should now work on: k0 has a current row and none.wav
    // does not exist, so both are left out of the answer.
    EXPECT_EQ (a.claim ({ paths[0], paths[1], paths[2], tmp["kicks/none.wav"].getFullPathName() }, 60000), (Paths { paths[1], paths[2] }));
    EXPECT_EQ (b.claim (paths, 60000), (Paths { paths[3] }));
    EXPECT_EQ (a.claim (paths, 60000), (Paths { paths[1], paths[2] })) << "its own claims renewed";

    // Written: done for everyone. Released: free for others.
    ASSERT_TRUE (a.write ({ rowFor (paths[1]) }));
    a.releaseClaims ({ paths[2] });
    // k1 has a current row by now, k2 was given back by a, and k3 was b's own all along.
    EXPECT_EQ (b.claim (paths, 60000), (Paths { paths[2], paths[3] }));
    // Writing a row also removes its claim, so the table does not go on holding finished kicks.
    EXPECT_EQ (rawQuery (dbFile, ("SELECT count(*) FROM claims WHERE path = '" + paths[1] + "'").toRawUTF8()), "0");

    // A lease runs out.
    b.releaseClaims (paths);
    EXPECT_EQ (b.claim ({ paths[3] }, 1000), (Paths { paths[3] }));
    EXPECT_TRUE (a.claim ({ paths[3] }, 60000).empty());
    // Longer than the 1000 ms lease. The refusal just above shows that the claim did hold until
    // then.
    juce::Thread::sleep (1100);
    EXPECT_EQ (a.claim ({ paths[3] }, 60000), (Paths { paths[3] }));

    // A process killed while it holds files: they are free once its lease is over.
    a.releaseClaims (paths);
    juce::ChildProcess holder;
    ASSERT_TRUE (holder.start (juce::StringArray { DOV_ANALYSIS_HAMMER, dbFile.getFullPathName(), "claim", "1000", paths[2], paths[3] }));
    juce::String said;
    // Reads up to the first line end, or until the output ends. The kill below must not come
    // before this line: only then are the claims known to be in the database, with nobody left to
    // release them.
    for (char ch = 0; ch != '\n' && holder.readProcessOutput (&ch, 1) == 1;) // a byte at a time: the read waits for all it asks
        said += ch;
    EXPECT_EQ (said.trim(), "held 2");
    ASSERT_TRUE (holder.kill());
    // Nothing tells the store that the owner has died. The claims hold until the lease is over, so
    // a longer lease means a longer wait after a crash.
    EXPECT_TRUE (b.claim (paths, 60000).empty());
    juce::Thread::sleep (1100);
    EXPECT_EQ (b.claim (paths, 60000), (Paths { paths[2], paths[3] }));

    // A store that cannot record claims shares nothing and does everything itself.
    AnalysisStore::Options noWait;
    noWait.mayWait = false;
    AnalysisStore c (dbFile, noWait);
    sqlite3* locker = nullptr;
    ASSERT_EQ (sqlite3_open (dbFile.getFullPathName().toRawUTF8(), &locker), SQLITE_OK);
    ASSERT_EQ (sqlite3_exec (locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // b still holds k2 and k3 for a minute, yet c is given both. It cannot write a claim under the
    // lock, and doing the work twice is better than not at all. k0 and k1 are still left out,
    // because reading goes on beside a writer.
    EXPECT_EQ (c.claim (paths, 60000), (Paths { paths[2], paths[3] }));
    sqlite3_exec (locker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close (locker);
}

TEST_F (AnalysisStoreTest, OnlyTheLastFewSetAsideFilesAreKeptUnderOneNamingRule)
{
    // The list expected at the end shows that three are kept, so this makes six rounds, 0 to 5.
    // Each round overwrites the good database of the round before with text, and the first three
    // set-aside files must have been removed by the end.
    for (int round = 0; round < AnalysisStore::keptSetAside + 3; ++round)
    {
        ASSERT_TRUE (dbFile.getParentDirectory().createDirectory());
        ASSERT_TRUE (dbFile.replaceWithText ("damaged " + juce::String (round)));
        AnalysisStore store (dbFile);
        ASSERT_TRUE (store.write ({ { "/k/a.wav", make (round) } }));
        ASSERT_TRUE (store.hasSetAside());
        store.takeNotice();
    }

    const auto aside = setAsideFiles (dbFile);
    ASSERT_EQ (aside.size(), AnalysisStore::keptSetAside);
    juce::StringArray kept;
    for (const auto& f : aside)
    {
        // The name holds date and time to the second. Rounds can fall within the same second, and
        // the optional number at the end then keeps their files apart.
        EXPECT_TRUE (std::regex_match (f.getFileName().toStdString(), std::regex (R"(analysis\.db\.corrupt-\d{8}-\d{6}(-\d+)?)")))
            << f.getFileName();
        kept.add (f.loadFileAsString());
    }
    // The order in which a folder lists its files is not fixed, so the contents are sorted before
    // they are compared.
    kept.sort (false);
    EXPECT_EQ (kept, juce::StringArray ("damaged 3", "damaged 4", "damaged 5")) << "the newest ones";
}

TEST_F (AnalysisStoreTest, RowsHoldingValuesNoAnalysisMakesAreAbsent)
{
    // Sizes a print of ours has, and one value that is not a number.
    const juce::String nanPrint = "X'" + juce::String ("0000C07F").repeatedString ("0000C07F", ozm::analysis::soundPrintSize) + "'";
    struct Case
    {
        const char* name;
        juce::String change; // SQL run on the stored row
        bool printOnly;      // the rest of the row is still good
    };
    // A bad print costs only the prints, whereas a bad figure makes the whole row count as absent.
    // Some values would slip through a careless conversion: the note 10000000000 cut to 32 bits
    // becomes 1410065408 without any error, and SQLite reads a text such as 'high' as the number
    // 0.
    const Case cases[] {
        { "an empty sound print", "UPDATE kicks SET sound = X''", true },
        { "a sound print of one byte", "UPDATE kicks SET sound = X'00'", true },
        { "a sound print that is not a number", "UPDATE kicks SET sound = " + nanPrint, true },
        { "a sound print of 10 MB", "UPDATE kicks SET sound = zeroblob (10000000)", true },
        { "a content print of another size", "UPDATE contents SET print = X'0102'", true },
        { "a rate no conversion holds", "UPDATE kicks SET rate = 1e300", false },
        { "a loudness left empty", "UPDATE kicks SET loudness = NULL", false },
        { "a note out of range", "UPDATE kicks SET note = 10000000000", false },
        { "a negative size", "UPDATE kicks SET size = -1", false },
        { "a text for a number", "UPDATE kicks SET hz = 'high'", false },
        { "an error of 1 MB", "UPDATE kicks SET error = printf ('%.*c', 1000000, 'x')", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        dbFile.getParentDirectory().deleteRecursively();
        // The store stays open while the row is altered behind its back, so the values have to be
        // checked on each read and not once on opening.
        AnalysisStore store (dbFile);
        ASSERT_TRUE (store.write ({ { "/k/a.wav", make (1) } }));
        ASSERT_TRUE (rawExec (dbFile, c.change.toRawUTF8()));

        StoredAnalysis row;
        if (c.printOnly)
        {
            // The figures are still there; the prints are not, so the kick is measured again.
            ASSERT_TRUE (store.read ("/k/a.wav", row, AnalysisStore::Prints::all));
            // One flag covers both prints: a bad content print makes it false even though the
            // sound print beside it is good.
            EXPECT_FALSE (row.hasPrints);
        }
        else
        {
            EXPECT_FALSE (store.read ("/k/a.wav", row, AnalysisStore::Prints::all));
        }

        int visited = 0;
        store.readUnder (juce::File ("/k"), AnalysisStore::Prints::all, [&] (const juce::String&, const StoredAnalysis& r)
        {
            ++visited;
            EXPECT_FALSE (r.hasPrints);
        });
        EXPECT_EQ (visited, c.printOnly ? 1 : 0);

        // Similarity's scan reads the sound print alone: a row without a good one is not current.
        if (c.printOnly)
        {
            bool current = false;
            store.readUnder (juce::File ("/k"), AnalysisStore::Prints::sound, [&] (const juce::String&, const StoredAnalysis& r)
            {
                current = r.isCurrentFor (make (1).stamp, ozm::analysis::analysisVersion);
            });
            // Only the case whose name contains "content" leaves the sound print good, so it is
            // the only one here where the row still counts as current.
            EXPECT_EQ (current, juce::String (c.name).contains ("content"));
        }
        // Odd values in a sound database are a matter for the single row. Moving the file away for
        // them would throw out all the good rows with it.
        EXPECT_FALSE (store.hasSetAside());
    }

    // A path no file can have is neither read nor written.
    dbFile.getParentDirectory().deleteRecursively();
    AnalysisStore store (dbFile);
    ASSERT_TRUE (store.write ({ { "/k/a.wav", make (1) } }));
    const auto longPath = "/k/" + juce::String::repeatedString ("x", 5000) + ".wav";
    // The path has 3 + 5000 + 4 = 5007 characters, more than the 4096 Linux allows. The table
    // holds one row at this point, so the SELECT adds exactly one copy of it under the long path.
    ASSERT_TRUE (rawExec (dbFile, ("INSERT INTO kicks SELECT '" + longPath + "', size, modified, changed, inode, version, error, key_valid, hz,"
                                   " note, cents, glide, settled, approx, loudness, true_peak, length, rate, channels, sound FROM kicks").toRawUTF8()));
    int visited = 0;
    store.readUnder (juce::File ("/k"), AnalysisStore::Prints::none, [&] (const juce::String& path, const StoredAnalysis&)
    {
        ++visited;
        EXPECT_LT (path.length(), 5000);
    });
    EXPECT_EQ (visited, 1);
    StoredAnalysis row;
    EXPECT_FALSE (store.read (longPath, row));
    // The write still reports success: a path that cannot be stored is passed over and does not
    // fail the batch it came in.
    ASSERT_TRUE (store.write ({ { longPath + "2", make (2) } }));
    EXPECT_FALSE (store.read (longPath + "2", row));
}

TEST_F (AnalysisStoreTest, AReadOnlyDatabaseIsReadLeavesNothingUnusableAndIsToldOnce)
{
    // Permissions bind only a user other than root: as root the store is run as nobody.
    ASSERT_TRUE (dbFile.getParentDirectory().createDirectory());
    juce::StringArray asUser;
    if (::geteuid() == 0)
    {
        // The temporary folder may be closed to other users. The unprivileged child has to pass
        // through it to reach the database folder, which is handed over to it in the next line.
        ASSERT_EQ (::chmod (tmp.dir.getFullPathName().toRawUTF8(), 0755), 0);
        ASSERT_EQ (::chown (dbFile.getParentDirectory().getFullPathName().toRawUTF8(), 65534, 65534), 0);
        asUser = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" };
    }
    // One run of the helper as the restricted user, giving back the line it prints. The output is
    // read to its end before the wait, so the child cannot get stuck on a full pipe.
    const auto once = [&]
    {
        juce::ChildProcess p;
        auto command = asUser;
        command.addArray ({ DOV_ANALYSIS_HAMMER, dbFile.getFullPathName(), "once" });
        if (! p.start (command))
            return juce::String ("could not start");
        const auto out = p.readAllProcessOutput().trim();
        p.waitForProcessToFinish (10000);
        return out;
    };
    // The text a run adds when its store reports the read-only trouble. Comparing the whole line
    // also shows that it was reported once and that no other trouble came with it.
    const auto readOnly = " trouble " + juce::String ((int) AnalysisStore::Trouble::readOnly);
    const auto side = [&] (const char* suffix) { return dbFile.getSiblingFile (dbFile.getFileName() + suffix); };
    const auto modeOf = [] (const juce::File& f)
    {
        struct stat info;
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
    };

    ASSERT_EQ (once(), "wrote 1 read 1");

    ASSERT_EQ (::chmod (dbFile.getFullPathName().toRawUTF8(), 0444), 0);
    EXPECT_EQ (once(), "wrote 0 read 1" + readOnly) << "read, not written, told once";
    for (const char* suffix : { "-wal", "-shm" })
        EXPECT_FALSE (side (suffix).exists()) << suffix << " left beside a file that cannot be written";

    ASSERT_EQ (::chmod (dbFile.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ (once(), "wrote 1 read 1") << "writable again, used again";

    // Journal files an older run left read-only are made usable again.
    for (const char* suffix : { "-wal", "-shm" })
    {
        // Empty journal files with mode 0444. As root they are also given to the unprivileged
        // user, since only a file's owner may change its mode.
        ASSERT_TRUE (side (suffix).create());
        ASSERT_EQ (::chmod (side (suffix).getFullPathName().toRawUTF8(), 0444), 0);
        if (::geteuid() == 0)
            ASSERT_EQ (::chown (side (suffix).getFullPathName().toRawUTF8(), 65534, 65534), 0);
    }
    EXPECT_EQ (once(), "wrote 1 read 1");
    // Either outcome will do: the file is gone, or its owner may write it. For mode 0444 the test
    // with 0200 gives 0, for 0644 it does not.
    for (const char* suffix : { "-wal", "-shm" })
        EXPECT_TRUE (! side (suffix).exists() || (modeOf (side (suffix)) & 0200) != 0) << suffix;

    // A folder that cannot be written: nothing is made there, and that is told.
    ASSERT_EQ (::chmod (dbFile.getParentDirectory().getFullPathName().toRawUTF8(), 0555), 0);
    // The database file is writable again here, but SQLite needs to create its journal files
    // beside it, so a closed folder makes the store read-only just the same.
    EXPECT_EQ (once(), "wrote 0 read 1" + readOnly);
    // Opened again so that the clean-up can delete what lies inside.
    ASSERT_EQ (::chmod (dbFile.getParentDirectory().getFullPathName().toRawUTF8(), 0755), 0);
    EXPECT_TRUE (setAsideFiles (dbFile).isEmpty());
}

TEST_F (AnalysisStoreTest, ProcessesKilledMidWriteLeaveASoundDatabaseWithEveryCommittedRow)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (testutil::writeWav (tmp["kicks"].getChildFile ("kick " + juce::String (i) + ".wav"),
                                         testutil::makeKick (44100.0, 0.3 + 0.2 * i, 150.0, 45.0 + 5 * i), 44100.0));

    constexpr int rounds = 4, processesPerRound = 4;
    std::map<int, std::vector<std::pair<int, int>>> committed; // writer id: its committed ranges
    // The fixed seed repeats the children's seeds and the delays before each kill. How the
    // processes interleave still differs from run to run.
    juce::Random random (20261218);

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE (round);
        juce::OwnedArray<juce::ChildProcess> children;
        for (int k = 0; k < processesPerRound; ++k)
        {
            // Unique over all rounds: round 2 and k 3 give 2 * 4 + 3 = 11. Each writer thus has
            // paths of its own, and a later round cannot overwrite the rows of an earlier one.
            const int id = round * processesPerRound + k;
            auto* child = children.add (new juce::ChildProcess());
            ASSERT_TRUE (child->start (juce::StringArray { DOV_ANALYSIS_HAMMER, dbFile.getFullPathName(), juce::String (id),
                                                           juce::String (random.nextInt64()), tmp["kicks"].getFullPathName() },
                                       juce::ChildProcess::wantStdOut));
        }

        // Killed one after another at random moments, most of them in the middle of a write.
        for (auto* child : children)
        {
            // Each pause is 100 to 499 ms and they add up, so the last child of a round runs for
            // about 0.4 to 2 seconds and later ones write beside fewer and fewer others.
            juce::Thread::sleep (100 + random.nextInt (400));
            ASSERT_TRUE (child->kill());
        }

        for (int k = 0; k < processesPerRound; ++k)
        {
            const int id = round * processesPerRound + k;
            juce::StringArray lines;
            // What a child printed before it was killed stays in the pipe, so its reports can
            // still be read now.
            lines.addLines (children[k]->readAllProcessOutput());
            for (const auto& line : lines)
            {
                ASSERT_FALSE (line.startsWith ("bad")) << "writer " << id << " read a torn row: " << line;
                const auto fields = juce::StringArray::fromTokens (line, " ", "");
                // A line "c 20 29" reports the rows 20 to 29 as committed, both ends included.
                if (fields.size() == 3 && fields[0] == "c")
                    committed[id].emplace_back (fields[1].getIntValue(), fields[2].getIntValue());
            }
            EXPECT_TRUE (children[k]->waitForProcessToFinish (5000));
        }
    }

    AnalysisStore store (dbFile);
    EXPECT_EQ (store.integrityCheck(), "ok");
    EXPECT_FALSE (store.hasSetAside());

    int rows = 0;
    // Checked in one direction only. A reported row must be there and be whole, but a writer may
    // die between its commit and its report, so extra rows are no error.
    for (const auto& [id, ranges] : committed)
        for (const auto& [first, last] : ranges)
            for (int n = first; n <= last; ++n, ++rows)
            {
                StoredAnalysis row;
                const auto path = testrows::hammerPath (id, n);
                ASSERT_TRUE (store.read (path, row, AnalysisStore::Prints::all)) << path;
                // The expected row is built again from the writer's id and the row's number, so
                // nothing but the reported ranges had to be kept.
                EXPECT_EQ (differences (row, testrows::hammerRow (id, n)), "") << path;
            }
    // Half of the 16 writers, so at least 8. Together with the row count below it keeps the test
    // from passing when the children wrote next to nothing.
    EXPECT_GE ((int) committed.size(), rounds * processesPerRound / 2) << "most writers committed something";
    EXPECT_GT (rows, 100);
}
} // namespace
