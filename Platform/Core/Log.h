// Logging categories; messages are single "event key=value ..." lines and never carry secrets.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <initializer_list>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcCloudSync)
Q_DECLARE_LOGGING_CATEGORY(lcCloudAPI)
Q_DECLARE_LOGGING_CATEGORY(lcCloudTransport)
Q_DECLARE_LOGGING_CATEGORY(lcHistory)
Q_DECLARE_LOGGING_CATEGORY(lcPairing)
Q_DECLARE_LOGGING_CATEGORY(lcVerification)
Q_DECLARE_LOGGING_CATEGORY(lcMail)
Q_DECLARE_LOGGING_CATEGORY(lcBackend)
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
Q_DECLARE_LOGGING_CATEGORY(lcKeychain)

namespace tavrin::Log {

// "event k1=v1 k2=v2". A value is written as given unless it is empty or holds blanks, quotes,
// "=", backslashes or control characters: then it stands in double quotes, escaped.
QString line(const char* event, std::initializer_list<std::pair<const char*, QString>> fields);

// A flag as log lines write it.
inline QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace tavrin::Log
