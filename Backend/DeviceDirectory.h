// The account's device directory: the last sealed profile per device, lastSeen and temporary expiry.
#pragma once

#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/ServerClock.h"
#include "Platform/Json/Json.h"

#include <QString>

namespace tavrin {

class DeviceDirectory {
public:
    DeviceDirectory(Database& database, ChangeBus& bus, ServerClock clock);

    // Directory entries in first-registration order: [{"id", "profile", "lastSeen"?, "temporaryExpiresAt"?}].
    // Temporary devices past their expiry are left out.
    json entries(const QString& ownerId) const;

    // Who writes an entry: an account device (no grant) or a grant's device, whose entries are its
    // grant's alone. A grant never writes over an account device's entry or another grant's.
    struct Writer {
        QString grantId;              // empty for an account device
        qint64 temporaryExpiresAt = 0; // the grant's end (ms); 0 for an account device
    };

    // Stores `envelope` as the profile of `deviceId` (id kept byte for byte), lastSeen = now, and
    // announces a "devices" change from that device. Throws RequestError ACTION_NOT_ALLOWED when a
    // grant names a device whose entry is not its own.
    void storeProfile(const QString& ownerId, const QString& deviceId, const json& envelope, const Writer& writer);
    // lastSeen = now for the writer's own entry of the device (relay socket activity, relayed devices
    // calls). No change is announced.
    void touch(const QString& ownerId, const QString& deviceId, const QString& grantId = {});
    // Clears lastSeen of the writer's own entry and keeps the profile; announces a "devices" change.
    void disconnect(const QString& ownerId, const QString& deviceId, const QString& grantId = {});
    // Drops the entry a grant made (grant revoked or expired); announces a "devices" change.
    void removeGrant(const QString& ownerId, const QString& deviceId, const QString& grantId);
    // Whether an account device (not a grant's) of the owner has this id.
    bool isPermanent(const QString& ownerId, const QString& deviceId) const;

    static QStringList schema();

private:
    Database& database_;
    ChangeBus& bus_;
    ServerClock clock_;
};

} // namespace tavrin
