#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <map>
#include <memory>
#include <utility>

struct sqlite3;

namespace SQLite
{
class Database;
class Statement;
class Transaction;
} // namespace SQLite

/** The analysis store's one way to SQLite, over SQLiteCpp: what owns what, and no exceptions.

    A Connection exists only once its file is open, so nothing is ever asked of a null handle. Its
    prepared statements belong to it and are finalised before it closes; a Query or Transaction
    holds the connection it was made on, so even a caller that drops its own reference while one is
    in scope leaves nothing dangling. Every failure comes back as an SQLite result code (extended),
    never as an exception: SQLiteCpp's are caught here. */
namespace ozm::sql
{
class Connection;

/** A statement prepared once per connection, and whether a Query is using it now. */
struct Prepared
{
    std::unique_ptr<SQLite::Statement> statement;
    bool inUse = false;
};

/** One use of one of the connection's prepared statements: bound, stepped and read, then reset and
    its bindings cleared when it goes (so it holds no read transaction open). A statement that could
    not be prepared makes a Query whose every step returns the preparation's result code. */
class Query
{
public:
    ~Query();
    Query (Query&&) noexcept;

    /** SQLITE_OK while the statement was prepared and every binding took. */
    int result() const noexcept { return rc; }

    Query& bind (int index, juce::int64 value);
    Query& bind (int index, double value);
    Query& bind (int index, const juce::String& text);
    Query& bindBlob (int index, const void* data, int bytes);
    Query& bindNull (int index);

    /** SQLITE_ROW, SQLITE_DONE, or the failure's extended result code. */
    int step();

    bool isNull (int column) const;
    /** An INTEGER or REAL value (not NULL, text or blob). */
    bool isNumber (int column) const;
    juce::int64 int64 (int column) const;
    double real (int column) const;
    /** The text of a column; more than maxBytes makes it empty (and tooLong true). */
    juce::String text (int column, int maxBytes = std::numeric_limits<int>::max(), bool* tooLong = nullptr) const;
    /** A blob column's bytes and their number; nothing for a value that is not a blob. */
    std::pair<const void*, int> blob (int column) const;

private:
    friend class Connection;
    Query (std::shared_ptr<Connection> c, Prepared* cached, std::unique_ptr<SQLite::Statement> own, int result);
    template <typename Bind> Query& bindWith (Bind&&);
    template <typename Read, typename Value> Value column (int index, Value otherwise, Read&&) const;

    // The connection first, so it goes last: the statement is done with before it can close.
    std::shared_ptr<Connection> connection;
    Prepared* cached = nullptr;                 // the connection's, marked in use
    std::unique_ptr<SQLite::Statement> own;     // prepared for this use: the cached one was busy
    SQLite::Statement* statement = nullptr;     // one of the two, or null when preparing failed
    int rc = 0;

    JUCE_DECLARE_NON_COPYABLE (Query)
};

/** A write transaction (BEGIN IMMEDIATE) that rolls back unless committed. */
class Transaction
{
public:
    explicit Transaction (const std::shared_ptr<Connection>& connection);
    ~Transaction();

    /** SQLITE_OK when the transaction began. */
    int result() const noexcept { return rc; }

    /** SQLITE_OK when everything since the start is in the file; otherwise it was rolled back. */
    int commit();

private:
    std::shared_ptr<Connection> connection;
    std::unique_ptr<SQLite::Transaction> transaction;
    int rc = 0;

    JUCE_DECLARE_NON_COPYABLE (Transaction)
};

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    ~Connection();

    struct Opened
    {
        std::shared_ptr<Connection> connection; // null when the file could not be opened
        int result = 0;                         // SQLite's result code of the open
    };

    /** Opens the file (sqlite3_open_v2 flags; a "file:" URI when SQLITE_OPEN_URI is among them)
        with a lock wait of busyTimeoutMs and SQLite's defensive settings on, for a file other
        programs could have written: the schema is not trusted to call functions, triggers and
        views do nothing, and nothing can write to the file but plain SQL. */
    static Opened open (const juce::String& pathOrUri, int flags, int busyTimeoutMs);

    /** The statement for this SQL, prepared once per connection and kept. The text must outlive
        the connection (a literal): statements are found by its address. */
    Query query (const char* sql);

    /** Runs SQL without results (several statements may be given); SQLite's result code. */
    int exec (const char* sql);

    /** Rows changed by the last statement that wrote. */
    int changes() const noexcept;

    /** False when the connection can only read (the file or its folder is read-only). */
    bool isReadOnly() const noexcept;

    /** Inside a transaction (BEGIN without COMMIT or ROLLBACK yet). */
    bool inTransaction() const noexcept;

    /** The handle, never null, for what SQLiteCpp does not wrap. */
    sqlite3* handle() const noexcept;

private:
    explicit Connection (std::unique_ptr<SQLite::Database> db);
    friend class Query;
    friend class Transaction;

    // Declared first so it is destroyed last: every statement below is finalised before it closes.
    std::unique_ptr<SQLite::Database> database;
    std::map<const char*, Prepared> statements;

    JUCE_DECLARE_NON_COPYABLE (Connection)
};
} // namespace ozm::sql
