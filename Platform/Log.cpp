// Logging categories of the whole system.
#include "Platform/Log.h"

// Declares the logging categories and builds log text as an event name followed by its fields.
Q_LOGGING_CATEGORY(lcCloudSync, "CloudSync")
Q_LOGGING_CATEGORY(lcCloudAPI, "CloudAPI")
Q_LOGGING_CATEGORY(lcHistory, "History")
Q_LOGGING_CATEGORY(lcPairing, "Pairing")
Q_LOGGING_CATEGORY(lcVerification, "Verification")
Q_LOGGING_CATEGORY(lcMail, "Mail")
Q_LOGGING_CATEGORY(lcBackend, "Backend")

namespace tavrin::Log {

QString line(const char* event, std::initializer_list<std::pair<const char*, QString>> fields)
{
    QString out = QString::fromUtf8(event);
    // Fields keep the caller's order: event "sync" with {"n", "3"} gives "sync n=3", and no fields
    // leave the bare event.
    for (const auto& [key, value] : fields) {
        out += QLatin1Char(' ');
        out += QString::fromUtf8(key);
        out += QLatin1Char('=');
        out += value;
    }
    return out;
}

} // namespace tavrin::Log
