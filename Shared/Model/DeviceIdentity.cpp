// Reads the machine's user-visible name.
#include "Shared/Model/DeviceIdentity.h"

#include <QSysInfo>

namespace tavrin::DeviceIdentity {

QString name()
{
    if (qEnvironmentVariableIsSet("TAVRIN_DEVICE_NAME"))
        return qEnvironmentVariable("TAVRIN_DEVICE_NAME");
    return QSysInfo::machineHostName();
}

} // namespace tavrin::DeviceIdentity
