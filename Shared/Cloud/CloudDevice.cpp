// Ordering and system description of directory devices.
#include "Shared/Cloud/CloudDevice.h"

#include <QRegularExpression>
#include <algorithm>

namespace tavrin {

namespace {

// The first match in the subject's own letter case, or empty.
QString firstMatch(const QString& subject, const char* pattern)
{
    const QRegularExpression expression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption
                                                                          | QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = expression.match(subject);
    return match.hasMatch() ? match.captured(0) : QString();
}

} // namespace

CloudDevice::CloudDevice(QString id, QString name, QString platform, QString symbol, std::optional<Date> lastSeen,
                         std::optional<std::int64_t> temporaryExpiresAt, std::optional<QString> systemVersion)
    : id_(std::move(id))
    , name_(std::move(name))
    , platform_(std::move(platform))
    , symbol_(std::move(symbol))
    , lastSeen_(lastSeen)
    , temporaryExpiresAt_(temporaryExpiresAt)
    , systemVersion_(std::move(systemVersion))
{
}

QList<CloudDevice> CloudDevice::ordered(QList<CloudDevice> devices, const QString& localDeviceID)
{
    std::stable_sort(devices.begin(), devices.end(), [&](const CloudDevice& a, const CloudDevice& b) {
        const bool aLocal = a.id() == localDeviceID;
        const bool bLocal = b.id() == localDeviceID;
        if (aLocal != bLocal)
            return aLocal;
        return a.id() < b.id();
    });
    return devices;
}

QString CloudDevice::systemDescription() const
{
    const QString version = systemVersion_.value_or(QString()).trimmed();
    const QString subject = platform_ + u' ' + version;

    if (subject.contains(QLatin1String("windows"), Qt::CaseInsensitive)) {
        if (subject.contains(QLatin1String("server"), Qt::CaseInsensitive)) {
            const QString server = firstMatch(subject, "Windows Server(?: [0-9]{4})?");
            return server.isEmpty() ? QStringLiteral("Windows Server") : server;
        }
        const QString windows = firstMatch(subject, "Windows (?:11|10|8[.]1|8|7)\\b");
        return windows.isEmpty() ? QStringLiteral("Windows") : windows;
    }

    const QString lower = platform_.toLower();
    QString name = platform_;
    if (lower.contains(QLatin1String("ipad")))
        name = QStringLiteral("iPadOS");
    else if (lower.contains(QLatin1String("ios")) || lower.contains(QLatin1String("iphone")))
        name = QStringLiteral("iOS");
    else if (lower.contains(QLatin1String("mac")))
        name = QStringLiteral("macOS");

    const QString number = firstMatch(subject, "[0-9]+(?:[.][0-9]+){0,2}");
    if (!number.isEmpty())
        return name + u' ' + number;
    return name.isEmpty() ? QStringLiteral("未知系统") : name;
}

} // namespace tavrin
