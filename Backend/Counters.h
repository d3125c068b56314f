// Per-owner named counters (event cursor, metadata cursor, verification sequence, …) kept in one table.
#pragma once

#include "Backend/Database.h"

#include <QString>
#include <QStringList>

namespace tavrin {

class Counters {
public:
    explicit Counters(Database& database) : database_(database) {}

    // 0 when never set.
    qint64 value(const QString& ownerId, const char* name);
    // Increments and returns the new value; call inside the write's transaction so values are never reused.
    qint64 next(const QString& ownerId, const char* name);
    void set(const QString& ownerId, const char* name, qint64 value);

    static QStringList schema();

private:
    Database& database_;
};

} // namespace tavrin
