// The account's device directory: the last sealed profile per device, lastSeen and temporary expiry.
#pragma once

#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/ServerClock.h"
#include "Platform/Json.h"

#include <QString>

namespace tavrin {

class DeviceDirectory {
public:
    DeviceDirectory(Database& database, ChangeBus& bus, ServerClock clock);

    // Directory entries in first-registration order: [{"id", "profile", "lastSeen"?, "temporaryExpiresAt"?}].
    // Temporary devices past their expiry are left out.
    json entries(const QString& ownerId) const;

    // Stores `envelope` as the profile of `deviceId` (id kept byte for byte), lastSeen = now, and
    // announces a "devices" change from that device. temporaryExpiresAt (ms) marks a grant device; 0 = none.
    void storeProfile(const QString& ownerId, const QString& deviceId, const json& envelope, qint64 temporaryExpiresAt = 0);
    // lastSeen = now for a device that has a profile (relay socket activity, relayed devices calls). No change is announced.
    void touch(const QString& ownerId, const QString& deviceId);
    // Clears lastSeen and keeps the profile; announces a "devices" change.
    void disconnect(const QString& ownerId, const QString& deviceId);
    // Drops a temporary device's profile (grant revoked or expired); announces a "devices" change.
    void removeTemporary(const QString& ownerId, const QString& deviceId);

    static QStringList schema();

private:
    Database& database_;
    ChangeBus& bus_;
    ServerClock clock_;
};

} // namespace tavrin
