// Qt reads the distribution's os-release itself; only a missing or empty name falls back.
#include "Platform/System/OperatingSystem.h"

#include <QSysInfo>

namespace tavrin::OperatingSystem {

QString prettyName()
{
    const QString pretty = QSysInfo::prettyProductName().trimmed();
    if (!pretty.isEmpty() && pretty != QLatin1String("unknown"))
        return pretty;
    return family() + u' ' + QSysInfo::kernelVersion();
}

QString family()
{
    return QStringLiteral("Linux");
}

} // namespace tavrin::OperatingSystem
