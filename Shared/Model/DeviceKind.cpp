// Device symbols, named as the system's symbol set names them.
#include "Shared/Model/DeviceKind.h"

#include "Platform/System/OperatingSystem.h"

namespace tavrin::DeviceKind {

namespace {

// Must stay different from the "iphone.gen3" given to other phones: isLocal tells this device's
// records apart by this exact text alone.
const QString localSymbol = QStringLiteral("iphone");

} // namespace

QString local()
{
    return localSymbol;
}

bool isLocal(const QString& device)
{
    return device == localSymbol;
}

// The local flag is tested before the name, so this device keeps its own symbol whatever it is
// called. For others the order matters: "iPad beside MacBook" gives "ipad".
QString ofSender(const QString& name, bool local)
{
    if (local)
        return localSymbol;
    const QString lower = name.toLower();
    if (lower.contains(QLatin1String("iphone")))
        return QStringLiteral("iphone.gen3");
    if (lower.contains(QLatin1String("ipad")))
        return QStringLiteral("ipad");
    if (lower.contains(QLatin1String("macbook")) || lower.contains(QLatin1String("laptop")))
        return QStringLiteral("laptopcomputer");
    return QStringLiteral("desktopcomputer");
}

// Unlike the name search in ofSender, this compares whole texts with their case: "Tablet" falls
// through to the desktop symbol.
QString ofType(const QString& deviceType)
{
    if (deviceType == QLatin1String("smartphone"))
        return QStringLiteral("iphone.gen3");
    if (deviceType == QLatin1String("tablet"))
        return QStringLiteral("ipad");
    if (deviceType == QLatin1String("laptop"))
        return QStringLiteral("laptopcomputer");
    return QStringLiteral("desktopcomputer");
}

QString platform(bool local)
{
    return local ? QStringLiteral("iOS · 本机") : QStringLiteral("云端设备");
}

QString shownPlatform(const QString& stored)
{
    // Comparing with platform(true) ties this to the stored words; if those change, records
    // already stored show their old text unchanged.
    if (stored == platform(true))
        return OperatingSystem::prettyName() + QStringLiteral(" · 本机");
    return stored;
}

} // namespace tavrin::DeviceKind
