// Device profiles per account, in first-registration order.
#include "Backend/DeviceDirectory.h"

#include "Backend/Counters.h"
#include "Backend/RequestError.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <QDateTime>

namespace tavrin {

DeviceDirectory::DeviceDirectory(Database& database, ChangeBus& bus, ServerClock clock)
    : database_(database)
    , bus_(bus)
    , clock_(std::move(clock))
{
    database_.addColumnIfMissing(QStringLiteral("device_profiles"), QStringLiteral("grant_id"), QStringLiteral("TEXT NOT NULL DEFAULT ''"));
}

QStringList DeviceDirectory::schema()
{
    return {QStringLiteral("CREATE TABLE IF NOT EXISTS device_profiles (owner TEXT NOT NULL, device TEXT NOT NULL, "
                           "envelope TEXT NOT NULL, registered BIGINT NOT NULL, last_seen BIGINT NOT NULL, "
                           "temporary_expires_at BIGINT NOT NULL, PRIMARY KEY (owner, device))")};
}

json DeviceDirectory::entries(const QString& ownerId) const
{
    const qint64 now = clock_();
    json list = json::array();
    const auto rows = database_.exec(
        QStringLiteral("SELECT device, envelope, last_seen, temporary_expires_at FROM device_profiles "
                       "WHERE owner = ? AND (temporary_expires_at = 0 OR temporary_expires_at > ?) ORDER BY registered"),
        {ownerId, QVariant::fromValue<qlonglong>(now)});
    for (const auto& row : rows) {
        json entry{{"id", Json::toStd(row[0].toString())}, {"profile", Json::parse(row[1].toString().toUtf8())}};
        if (const qint64 seen = row[2].toLongLong(); seen > 0)
            entry["lastSeen"] = Json::toStd(QDateTime::fromMSecsSinceEpoch(seen, Qt::UTC).toString(Qt::ISODateWithMs));
        if (const qint64 expires = row[3].toLongLong(); expires > 0)
            entry["temporaryExpiresAt"] = expires;
        list.push_back(std::move(entry));
    }
    return list;
}

void DeviceDirectory::storeProfile(const QString& ownerId, const QString& deviceId, const json& envelope, const Writer& writer)
{
    const qint64 now = clock_();
    bool stored = false;
    database_.transaction([&] {
        const qint64 order = Counters(database_).next(ownerId, "device");
        // One conditional statement, so servers sharing the database agree on whose entry it is.
        database_.exec(QStringLiteral("INSERT INTO device_profiles (owner, device, envelope, registered, last_seen, "
                                      "temporary_expires_at, grant_id) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (owner, device) "
                                      "DO UPDATE SET envelope = excluded.envelope, last_seen = excluded.last_seen, "
                                      "temporary_expires_at = excluded.temporary_expires_at, grant_id = excluded.grant_id "
                                      "WHERE excluded.grant_id = '' OR device_profiles.grant_id = excluded.grant_id"),
                       {ownerId, deviceId, QString::fromUtf8(Json::dump(envelope)), QVariant::fromValue<qlonglong>(order),
                        QVariant::fromValue<qlonglong>(now), QVariant::fromValue<qlonglong>(writer.temporaryExpiresAt),
                        writer.grantId});
        stored = database_.lastChangedRows() > 0;
    });
    if (!stored)
        throw RequestError::actionNotAllowed();
    bus_.announce({ownerId, Channel::devices, deviceId});
}

void DeviceDirectory::touch(const QString& ownerId, const QString& deviceId, const QString& grantId)
{
    database_.exec(QStringLiteral("UPDATE device_profiles SET last_seen = ? WHERE owner = ? AND device = ? AND grant_id = ?"),
                   {QVariant::fromValue<qlonglong>(clock_()), ownerId, deviceId, grantId});
}

void DeviceDirectory::disconnect(const QString& ownerId, const QString& deviceId, const QString& grantId)
{
    database_.exec(QStringLiteral("UPDATE device_profiles SET last_seen = 0 WHERE owner = ? AND device = ? AND grant_id = ?"),
                   {ownerId, deviceId, grantId});
    bus_.announce({ownerId, Channel::devices, deviceId});
}

void DeviceDirectory::removeGrant(const QString& ownerId, const QString& deviceId, const QString& grantId)
{
    database_.exec(QStringLiteral("DELETE FROM device_profiles WHERE owner = ? AND device = ? AND grant_id = ? AND grant_id <> ''"),
                   {ownerId, deviceId, grantId});
    bus_.announce({ownerId, Channel::devices, deviceId});
}

bool DeviceDirectory::isPermanent(const QString& ownerId, const QString& deviceId) const
{
    return database_.one(QStringLiteral("SELECT 1 FROM device_profiles WHERE owner = ? AND device = ? AND grant_id = ''"),
                         {ownerId, deviceId})
        .has_value();
}

} // namespace tavrin
