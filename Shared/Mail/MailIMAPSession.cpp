// The mailbox commands of an IMAP session and the reading of their answers: greeting and login,
// read-only INBOX, UID search and the peeking fetch of a message's beginning with its receipt time.
#include "Shared/Mail/MailIMAPSession.h"

#include "Platform/System/Info.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/TextRules.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

#include <limits>

namespace tavrin::MailIMAPSession {

namespace {

QString appVersion()
{
    const QString version = Info::value("CFBundleShortVersionString");
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

} // namespace

QString quoted(const QString& text)
{
    if (TextRules::containsControl(text))
        throw ClipboardFailure("邮箱凭证格式无效");
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

std::optional<Date> internalDate(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral(
        "^( [1-9]|[0-9]{1,2})-([A-Za-z]{3})-([0-9]{4}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) ([+-])([0-9]{2})([0-9]{2})$"));
    const auto match = shape.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    static const QStringList months = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
    const int month = int(months.indexOf(match.captured(2).toLower())) + 1;
    const QDate day(match.captured(3).toInt(), month, match.captured(1).trimmed().toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    const int offsetHours = match.captured(8).toInt();
    const int offsetMinutes = match.captured(9).toInt();
    if (month == 0 || !day.isValid() || !time.isValid() || offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    const int offset = (match.captured(7) == u"-" ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    return Date::fromQDateTime(QDateTime(day, time, QTimeZone::utc()).addSecs(-offset));
}

void checkGreeting(const QString& greeting)
{
    if (!greeting.toUpper().startsWith(QStringLiteral("* OK")))
        throw ClipboardFailure("邮箱问候响应无效");
}

QString login(const QString& email, const QString& secret)
{
    // The address is quoted first, so a bad one is what a failure reports.
    const QString user = quoted(email);
    const QString password = quoted(secret);
    return QStringLiteral("LOGIN ") + user + u' ' + password;
}

QString identification()
{
    const QString version = quoted(appVersion());
    return QStringLiteral("ID (\"name\" \"Tavrin\" \"version\" ") + version + QStringLiteral(" \"vendor\" \"Tavrin\")");
}

QString examineInbox()
{
    return QStringLiteral("EXAMINE INBOX");
}

QString validity(const MailIMAPConnection::Reply& reply)
{
    static const QRegularExpression pattern(QStringLiteral("\\[UIDVALIDITY ([0-9]+)\\]"),
                                            QRegularExpression::CaseInsensitiveOption);
    for (const QString& current : reply.lines) {
        const auto match = pattern.match(current);
        if (match.hasMatch())
            return match.captured(1);
    }
    throw ClipboardFailure("邮箱未返回 UIDVALIDITY");
}

QString search(quint32 after, Date now)
{
    QString key;
    if (after != 0) {
        const quint32 start = after == std::numeric_limits<quint32>::max() ? after : after + 1;
        key = QStringLiteral("UID ") + QString::number(start) + QStringLiteral(":*");
    } else {
        key = QStringLiteral("SINCE ") + QLocale::c().toString(now.toQDateTime().toUTC(), QStringLiteral("dd-MMM-yyyy"));
    }
    return QStringLiteral("UID SEARCH ") + key;
}

QString fetch(quint32 uid)
{
    return QStringLiteral("UID FETCH ") + QString::number(uid) + QStringLiteral(" (UID INTERNALDATE BODY.PEEK[]<0.131072>)");
}

MailIMAPConnection::Message message(const MailIMAPConnection::Reply& reply)
{
    static const QRegularExpression date(QStringLiteral("INTERNALDATE \"[^\"]+\""),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto match = date.match(reply.lines.join(u' '));
    if (!match.hasMatch() || reply.literals.isEmpty())
        throw ClipboardFailure("邮件内容不完整");
    const QStringList pieces = match.captured(0).split(u'"', Qt::SkipEmptyParts);
    const auto receivedAt = pieces.size() > 1 ? internalDate(pieces[1]) : std::nullopt;
    if (!receivedAt)
        throw ClipboardFailure("邮件接收时间无效");
    return MailIMAPConnection::Message{reply.literals.first(), *receivedAt};
}

} // namespace tavrin::MailIMAPSession
