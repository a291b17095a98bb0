/*
 * Wraps SQLiteCpp so that its exceptions come out as SQLite result codes. Connection::query hands
 * out a Query over a prepared statement, kept for reuse or its own; the caller binds, steps until
 * SQLITE_DONE and reads columns after each SQLITE_ROW. The Query's destructor makes a kept
 * statement free again. Query and Transaction share ownership of the Connection, so the database
 * stays open while either lives.
 */
#include "analysis/SqlConnection.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <sqlite3.h>

namespace ozm::sql
{
namespace
{
int codeOf (const SQLite::Exception& e) noexcept
{
    // Falls from the extended code to the plain one to SQLITE_ERROR, so a caught exception can't
    // come back as SQLITE_OK, which is 0.
    const int code = e.getExtendedErrorCode();
    return code > 0 ? code : (e.getErrorCode() > 0 ? e.getErrorCode() : SQLITE_ERROR);
}
} // namespace

//==============================================================================
Query::Query (std::shared_ptr<Connection> c, Prepared* p, std::unique_ptr<SQLite::Statement> o, int result)
    : connection (std::move (c)), cached (p), own (std::move (o)), rc (result)
{
    // A Query built with no statement and no error becomes SQLITE_MISUSE, because bindWith and
    // step test only rc before they use the statement.
    statement = own != nullptr ? own.get() : (cached != nullptr ? cached->statement.get() : nullptr);
    if (statement == nullptr && rc == SQLITE_OK)
        rc = SQLITE_MISUSE;
}

Query::Query (Query&& other) noexcept
    : connection (std::move (other.connection)), cached (other.cached), own (std::move (other.own)),
      statement (other.statement), rc (other.rc)
{
    // Emptied so that the source's destructor neither resets the statement nor frees the kept
    // entry while this Query uses them.
    other.cached = nullptr;
    other.statement = nullptr;
}

Query::~Query()
{
    if (statement != nullptr)
    {
        // The reset ends a half-read result and its hold on the database; clearing keeps this
        // use's values from the next. Only then is the entry marked free.
        statement->tryReset();
        try
        {
            statement->clearBindings();
        }
        catch (const SQLite::Exception&)
        {
        }
    }
    if (cached != nullptr)
        cached->inUse = false;
}

template <typename Bind>
Query& Query::bindWith (Bind&& bind)
{
    // The first failure sticks: after a bind to a parameter that doesn't exist, later binds do
    // nothing and step returns SQLITE_RANGE without running the statement.
    if (rc != SQLITE_OK)
        return *this;
    try
    {
        bind (*statement);
    }
    catch (const SQLite::Exception& e)
    {
        rc = codeOf (e);
    }
    return *this;
}

Query& Query::bind (int index, juce::int64 value)
{
    return bindWith ([&] (SQLite::Statement& s) { s.bind (index, (int64_t) value); });
}

Query& Query::bind (int index, double value)
{
    return bindWith ([&] (SQLite::Statement& s) { s.bind (index, value); });
}

Query& Query::bind (int index, const juce::String& text)
{
    return bindWith ([&] (SQLite::Statement& s) { s.bind (index, text.toRawUTF8()); });
}

Query& Query::bindBlob (int index, const void* data, int numBytes)
{
    return bindWith ([&] (SQLite::Statement& s) { s.bind (index, data, numBytes); });
}

Query& Query::bindNull (int index)
{
    return bindWith ([&] (SQLite::Statement& s) { s.bind (index); });
}

int Query::step()
{
    if (rc != SQLITE_OK)
        return rc;
    const int result = statement->tryExecuteStep();
    if (result == SQLITE_ROW || result == SQLITE_DONE)
        return result;
    // A failed step's own code is the plain one; the connection knows the extended one.
    const int extended = statement->getExtendedErrorCode();
    // An extended code carries the plain one in its low byte: 2067 & 0xff is 19,
    // SQLITE_CONSTRAINT. If the low bytes differ, the connection's code belongs to some other call
    // and the step's own is returned.
    return (extended & 0xff) == (result & 0xff) ? extended : result;
}

template <typename Read, typename Value>
Value Query::column (int index, Value otherwise, Read&& read) const
{
    // No statement, no current row and a column out of range all give the caller's fallback, so a
    // failed read looks like an ordinary default.
    if (statement == nullptr)
        return otherwise;
    try
    {
        return read (statement->getColumn (index));
    }
    catch (const SQLite::Exception&)
    {
        return otherwise;
    }
}

bool Query::isNull (int index) const
{
    return column (index, true, [] (const SQLite::Column& c) { return c.isNull(); });
}

bool Query::isNumber (int index) const
{
    // Goes by how the value is stored: the text '12' is not a number here.
    return column (index, false, [] (const SQLite::Column& c) { return c.isInteger() || c.isFloat(); });
}

juce::int64 Query::int64 (int index) const
{
    return column (index, (juce::int64) 0, [] (const SQLite::Column& c) { return (juce::int64) c.getInt64(); });
}

double Query::real (int index) const
{
    return column (index, 0.0, [] (const SQLite::Column& c) { return c.getDouble(); });
}

juce::String Query::text (int index, int maxBytes, bool* tooLong) const
{
    if (tooLong != nullptr)
        *tooLong = false;
    return column (index, juce::String(), [&] (const SQLite::Column& c)
    {
        if (c.isNull())
            return juce::String();
        // The text is fetched before its size, since fetching may convert the value and the byte
        // count must be that of the converted text.
        const auto* chars = c.getText (nullptr);
        const int numBytes = c.getBytes();
        if (chars == nullptr || numBytes > maxBytes)
        {
            // Tells over-long text from NULL or a failed read, which also return an empty string.
            // With maxBytes 4, four bytes are returned and five set the flag.
            if (tooLong != nullptr)
                *tooLong = chars != nullptr;
            return juce::String();
        }
        return juce::String::fromUTF8 (chars, numBytes);
    });
}

std::pair<const void*, int> Query::blob (int index) const
{
    return column (index, std::pair<const void*, int> { nullptr, 0 }, [] (const SQLite::Column& c)
    {
        // The pointer is SQLite's own and holds only until the next step or the end of the Query;
        // copy what must outlive them.
        return c.isBlob() ? std::pair<const void*, int> { c.getBlob(), c.getBytes() } : std::pair<const void*, int> { nullptr, 0 };
    });
}

//==============================================================================
Transaction::Transaction (const std::shared_ptr<Connection>& c) : connection (c)
{
    try
    {
        // IMMEDIATE takes the write lock now, so a busy database shows in rc here and not at the
        // first write.
        transaction = std::make_unique<SQLite::Transaction> (*connection->database, SQLite::TransactionBehavior::IMMEDIATE);
        rc = SQLITE_OK;
    }
    catch (const SQLite::Exception& e)
    {
        rc = codeOf (e);
    }
}

// SQLiteCpp's own rolls back unless committed (and minds a transaction a failure already ended).
Transaction::~Transaction() = default;

int Transaction::commit()
{
    // A commit ends the transaction whether it works or fails, so a second call gets
    // SQLITE_MISUSE; if the begin failed, its code is returned.
    if (transaction == nullptr)
        return rc != SQLITE_OK ? rc : SQLITE_MISUSE;
    try
    {
        transaction->commit();
        transaction.reset();
        return SQLITE_OK;
    }
    catch (const SQLite::Exception& e)
    {
        transaction.reset(); // rolls back what is left
        return codeOf (e);
    }
}

//==============================================================================
Connection::Connection (std::unique_ptr<SQLite::Database> db) : database (std::move (db)) {}

Connection::~Connection()
{
    // Statements must be finalized before their database is closed.
    statements.clear();
}

Connection::Opened Connection::open (const juce::String& pathOrUri, int flags, int busyTimeoutMs)
{
    std::unique_ptr<SQLite::Database> db;
    try
    {
        db = std::make_unique<SQLite::Database> (pathOrUri.toStdString(), flags, busyTimeoutMs);
    }
    catch (const SQLite::Exception& e)
    {
        return { nullptr, codeOf (e) };
    }

    auto* h = db->getHandle();
    sqlite3_extended_result_codes (h, 1);
    sqlite3_db_config (h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config (h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Triggers and views stored in the file are switched off for this connection, so the schema
    // can't rely on them.
    sqlite3_db_config (h, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config (h, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config (h, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // Held by a shared_ptr from the start, because query calls shared_from_this.
    return { std::shared_ptr<Connection> (new Connection (std::move (db))), SQLITE_OK };
}

Query Connection::query (const char* sql)
{
    auto& p = statements[sql];
    if (p.statement != nullptr && ! p.inUse)
    {
        p.inUse = true;
        return Query (shared_from_this(), &p, nullptr, SQLITE_OK);
    }

    std::unique_ptr<SQLite::Statement> made;
    try
    {
        made = std::make_unique<SQLite::Statement> (*database, sql);
    }
    catch (const SQLite::Exception& e)
    {
        // The lookup above made an empty entry, which is dropped again. An entry with a statement
        // is in use by another Query that points to it, so it stays.
        if (p.statement == nullptr)
            statements.erase (sql);
        return Query (shared_from_this(), nullptr, nullptr, codeOf (e));
    }

    // Kept for next time unless the kept one is in use now (a statement asked for inside its own use).
    if (p.statement == nullptr)
    {
        // The Query keeps the address of this entry, so entries must not move when others are
        // added.
        p.statement = std::move (made);
        p.inUse = true;
        return Query (shared_from_this(), &p, nullptr, SQLITE_OK);
    }
    return Query (shared_from_this(), nullptr, std::move (made), SQLITE_OK);
}

int Connection::exec (const char* sql)
{
    // The text may hold several statements; they run up to the first failure, and outside a
    // transaction the earlier ones stay done.
    const int rc = database->tryExec (sql);
    return rc == SQLITE_OK ? rc : sqlite3_extended_errcode (database->getHandle());
}

int Connection::changes() const noexcept
{
    // Counts the rows of the latest INSERT, UPDATE or DELETE; other statements leave the number as
    // it was, so read it straight after the step.
    return sqlite3_changes (database->getHandle());
}

bool Connection::isReadOnly() const noexcept
{
    return sqlite3_db_readonly (database->getHandle(), "main") == 1;
}

bool Connection::inTransaction() const noexcept
{
    // Autocommit is off from BEGIN to the end of the transaction, so this also sees one begun
    // through exec.
    return sqlite3_get_autocommit (database->getHandle()) == 0;
}

sqlite3* Connection::handle() const noexcept
{
    return database->getHandle();
}
} // namespace ozm::sql
