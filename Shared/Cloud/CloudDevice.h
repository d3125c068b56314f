// One device of the account as the device directory lists it, with the devices screen's display rules.
#pragma once

#include "Platform/Core/Date.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace tavrin {

class CloudDevice {
public:
    CloudDevice(QString id, QString name, QString platform, QString symbol, std::optional<Date> lastSeen = std::nullopt,
                std::optional<std::int64_t> temporaryExpiresAt = std::nullopt,
                std::optional<QString> systemVersion = std::nullopt);

    const QString& id() const { return id_; }
    const QString& name() const { return name_; }
    const QString& platform() const { return platform_; }
    // Name of the symbol image that pictures the device kind.
    const QString& symbol() const { return symbol_; }
    const std::optional<Date>& lastSeen() const { return lastSeen_; }

    // Expiry in milliseconds since 1970 of a device joined by a temporary grant.
    const std::optional<std::int64_t>& temporaryExpiresAt() const { return temporaryExpiresAt_; }
    void setTemporaryExpiresAt(std::optional<std::int64_t> value) { temporaryExpiresAt_ = value; }
    const std::optional<QString>& systemVersion() const { return systemVersion_; }
    void setSystemVersion(std::optional<QString> value) { systemVersion_ = std::move(value); }

    // The local device first, then the others by id; a stable sort, so equal ids keep their order.
    static QList<CloudDevice> ordered(QList<CloudDevice> devices, const QString& localDeviceID);

    // The system line of the devices screen, e.g. "iOS 17.5.1" or "Windows Server 2022".
    QString systemDescription() const;

    bool operator==(const CloudDevice&) const = default;

private:
    QString id_;
    QString name_;
    QString platform_;
    QString symbol_;
    std::optional<Date> lastSeen_;
    std::optional<std::int64_t> temporaryExpiresAt_;
    std::optional<QString> systemVersion_;
};

} // namespace tavrin
