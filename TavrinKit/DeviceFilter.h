// The history list's source-device filter: device keys, the sheet's rows of devices with their
// counts, and the filter-row button's symbol and title.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Model/Clip.h"
#include "Shared/Verification/VerificationCode.h"

#include <QString>
#include <optional>
#include <vector>

namespace tavrin::DeviceFilter {

inline const QString localKey = QStringLiteral("local");

struct Option {
    QString name;
    QString symbol;
    std::optional<QString> key; // none: all devices
    int count = 0;
    bool local = false;
    bool selected = false;
};

struct Button {
    QString symbol;
    QString title;
    bool active = false; // a device is chosen: drawn in the tint
};

// The label of a remote record's device, trimmed; blank and generic labels are "未命名设备".
QString deviceName(const Clip& clip);
// One record per other device (its first in list order), stably sorted by device label with
// numbers compared by value.
std::vector<Clip> remoteDevices(const std::vector<Clip>& clips);
// Codes visible under the filter for the device, plus (except under "验证码") every record of
// that device whatever the filter and search.
int deviceCount(const std::optional<QString>& key, const QString& filter, const std::vector<Clip>& clips,
                const std::vector<VerificationCode>& codes, const QString& localDeviceID, Date now);
// The sheet's rows: all devices, this machine, then the remote devices.
std::vector<Option> options(const std::optional<QString>& selected, const QString& filter,
                            const std::vector<Clip>& clips, const std::vector<VerificationCode>& codes,
                            const QString& localDeviceID, Date now);
Button button(const std::optional<QString>& selected, const std::vector<Clip>& clips);

} // namespace tavrin::DeviceFilter
