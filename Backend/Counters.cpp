// Counters as upserted rows, valid on SQLite and PostgreSQL.
#include "Backend/Counters.h"

namespace tavrin {

QStringList Counters::schema()
{
    return {QStringLiteral("CREATE TABLE IF NOT EXISTS counters (owner TEXT NOT NULL, name TEXT NOT NULL, "
                           "value BIGINT NOT NULL, PRIMARY KEY (owner, name))")};
}

qint64 Counters::value(const QString& ownerId, const char* name)
{
    const auto row = database_.one(QStringLiteral("SELECT value FROM counters WHERE owner = ? AND name = ?"),
                                   {ownerId, QString::fromLatin1(name)});
    return row ? row->at(0).toLongLong() : 0;
}

qint64 Counters::next(const QString& ownerId, const char* name)
{
    // One statement: the row stays locked until the caller's transaction ends, so values are handed
    // out once each and in commit order, on every server sharing the database.
    const auto row = database_.one(QStringLiteral("INSERT INTO counters (owner, name, value) VALUES (?, ?, 1) "
                                                  "ON CONFLICT (owner, name) DO UPDATE SET value = counters.value + 1 RETURNING value"),
                                   {ownerId, QString::fromLatin1(name)});
    if (!row)
        throw DatabaseError("counter not returned");
    return row->at(0).toLongLong();
}

void Counters::set(const QString& ownerId, const char* name, qint64 value)
{
    database_.exec(QStringLiteral("INSERT INTO counters (owner, name, value) VALUES (?, ?, ?) "
                                  "ON CONFLICT (owner, name) DO UPDATE SET value = excluded.value"),
                   {ownerId, QString::fromLatin1(name), QVariant::fromValue<qlonglong>(value)});
}

} // namespace tavrin
