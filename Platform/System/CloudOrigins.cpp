// Reads the local cloud's origins from the environment, falling back to the build's relay.
#include "Platform/System/CloudOrigins.h"

#include "BuildConstants.h"

namespace tavrin::CloudOrigins {

QUrl localCloud()
{
    return QUrl(qEnvironmentVariable("TAVRIN_CLOUD_ORIGIN"));
}

QUrl relay()
{
    if (localCloud().isEmpty())
        return QUrl(QString::fromUtf8(BuildConstants::relayOrigin.data(), qsizetype(BuildConstants::relayOrigin.size())));
    return QUrl(qEnvironmentVariable("TAVRIN_RELAY_ORIGIN"));
}

} // namespace tavrin::CloudOrigins
