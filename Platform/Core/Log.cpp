// Logging categories of the whole system.
#include "Platform/Core/Log.h"

Q_LOGGING_CATEGORY(lcCloudSync, "CloudSync")
Q_LOGGING_CATEGORY(lcCloudAPI, "CloudAPI")
Q_LOGGING_CATEGORY(lcCloudTransport, "CloudTransport")
Q_LOGGING_CATEGORY(lcHistory, "History")
Q_LOGGING_CATEGORY(lcPairing, "Pairing")
Q_LOGGING_CATEGORY(lcVerification, "Verification")
Q_LOGGING_CATEGORY(lcMail, "Mail")
Q_LOGGING_CATEGORY(lcBackend, "Backend")
Q_LOGGING_CATEGORY(lcStorage, "Storage")
Q_LOGGING_CATEGORY(lcKeychain, "Keychain")

namespace tavrin::Log {

namespace {

bool needsQuotes(const QString& value)
{
    if (value.isEmpty())
        return true;
    for (const QChar c : value) {
        if (c.isSpace() || c == u'"' || c == u'=' || c == u'\\' || c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// Values often carry outside text (error reasons, names): quoted and escaped where needed, so a
// value can neither split the line into fields nor start a forged line of its own.
void appendValue(QString& out, const QString& value)
{
    if (!needsQuotes(value)) {
        out += value;
        return;
    }
    out += u'"';
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
}

} // namespace

QString line(const char* event, std::initializer_list<std::pair<const char*, QString>> fields)
{
    QString out = QString::fromUtf8(event);
    for (const auto& [key, value] : fields) {
        out += QLatin1Char(' ');
        out += QString::fromUtf8(key);
        out += QLatin1Char('=');
        appendValue(out, value);
    }
    return out;
}

} // namespace tavrin::Log
