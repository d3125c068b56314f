// The local cloud's storage on Qt Sql: one connection, SQLite (a file) or PostgreSQL (a URL),
// statements only with bound values, and transactions that nest by joining the outermost one.
#pragma once

#include "Backend/DatabaseError.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tavrin {

// A 64-bit value to bind (a plain qint64 QVariant may bind as a 32-bit int).
inline QVariant bigint(qint64 value)
{
    return QVariant::fromValue<qlonglong>(value);
}

class Database {
public:
    enum class Driver { Sqlite, Postgres };

    // "postgresql://user[:password]@host[:port]/db" opens PostgreSQL; anything else is a
    // SQLite file path (created with its directory). Throws DatabaseError.
    static std::unique_ptr<Database> open(const QString& urlOrPath);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Driver driver() const { return driver_; }
    // What open() was given, to open more connections to the same database.
    const QString& location() const { return location_; }

    // Runs each statement once, in order, in one transaction. Use statements valid on both
    // drivers: CREATE TABLE/INDEX IF NOT EXISTS, TEXT, BIGINT, INTEGER (0/1 for booleans),
    // no AUTOINCREMENT/SERIAL, no BLOB/BYTEA. Components call it at start-up for their tables.
    void ensureSchema(const QStringList& statements);
    // Inside a transaction: waits for and holds, until the transaction ends, a lock named `key` that
    // every server on the database shares, so check-then-write work for one account runs one at a
    // time across servers. SQLite has a single writer already.
    void serialize(const QString& key);
    // PostgreSQL notifications on `channel` sent by other connections (other servers); false on SQLite.
    bool listen(const QString& channel, std::function<void(const QString& payload)> received);
    // Sends a notification on `channel` (nothing on SQLite); delivered when the current transaction commits.
    void notify(const QString& channel, const QString& payload);
    // Adds a column that tables made by an earlier version lack.
    void addColumnIfMissing(const QString& table, const QString& column, const QString& definition);

    // One statement with "?" placeholders bound in order; a null QString binds as '' (bind QVariant() for NULL). Returns the rows it produced (each row
    // its columns in select order); empty for statements without results. Throws DatabaseError.
    using Row = QVariantList;
    // A string to be kept byte for byte, in the form both drivers' text columns hold (a JSON string
    // literal, so U+0000 survives PostgreSQL), and back. Texts stored before this form read as they are.
    static QString verbatimText(const QString& text);
    static QString fromVerbatimText(const QString& stored);
    std::vector<Row> exec(const QString& sql, const QVariantList& values = {});
    // The first row, or nothing.
    std::optional<Row> one(const QString& sql, const QVariantList& values = {});
    // Deletes at most `limit` rows of `table` matching `condition` (keyed by `keys`, its primary key
    // columns); returns how many went.
    int deleteBatch(const QString& table, const QString& keys, const QString& condition, QVariantList values, int limit);
    // Rows changed by the last INSERT/UPDATE/DELETE run through exec.
    int lastChangedRows() const { return changedRows_; }

    // Runs `work` inside a transaction: committed when it returns, rolled back when it throws
    // (the exception is rethrown). A call made inside another transaction joins it. On SQLite the
    // transactions of this process's connections to one file run one at a time: a transaction that
    // reads and then writes would otherwise fail at once, without waiting, whenever another of
    // them committed in between.
    void transaction(const std::function<void()>& work);
    bool inTransaction() const { return depth_ > 0; }

private:
    struct Statements;

    Database(Driver driver, QString connectionName, QString location);
    void begin();
    // After a failure outside a transaction: when the server connection itself is gone (a
    // PostgreSQL restart), opens it again and says so; the failed work may then be retried once.
    bool reopenIfLost();
    std::vector<Row> run(const QString& sql, const QVariantList& values);
    void commit();
    void rollback();

    Driver driver_;
    QString connectionName_;
    QString location_;
    int depth_ = 0;
    int changedRows_ = 0;
    std::map<QString, std::function<void(const QString&)>> listeners_;
    void subscribe();
    // Prepared statements by SQL text, so each is parsed (and on PostgreSQL, prepared) once.
    std::unique_ptr<Statements> statements_;
    // SQLite: the turn this process's connections to the file take for a transaction.
    std::shared_ptr<std::mutex> fileTurn_;
};

} // namespace tavrin
