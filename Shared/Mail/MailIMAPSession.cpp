// The mailbox operations of an IMAP connection: greeting and login, read-only INBOX, UID search
// and the peeking fetch of a message's beginning with its receipt time.
#include "Shared/Mail/MailIMAPConnection.h"

#include "Platform/System/Info.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/TextRules.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <limits>


namespace tavrin {

namespace {

QString appVersion()
{
    const QString version = Info::value("CFBundleShortVersionString");
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

} // namespace

QString MailIMAPConnection::quoted(const QString& text)
{
    if (TextRules::containsControl(text))
        throw ClipboardFailure("邮箱凭证格式无效");
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

std::optional<Date> MailIMAPConnection::internalDate(const QString& text)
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

QCoro::Task<void> MailIMAPConnection::login(QString email, QString secret, std::stop_token stop)
{
    const QString greeting = co_await line(stop);
    if (!greeting.toUpper().startsWith(QStringLiteral("* OK")))
        throw ClipboardFailure("邮箱问候响应无效");
    const QString user = quoted(email);
    const QString password = quoted(secret);
    co_await command(QStringLiteral("LOGIN ") + user + u' ' + password, stop);
    if (netease_) {
        const QString version = quoted(appVersion());
        co_await command(QStringLiteral("ID (\"name\" \"Tavrin\" \"version\" ") + version
                             + QStringLiteral(" \"vendor\" \"Tavrin\")"),
                         stop);
    }
}

QCoro::Task<QString> MailIMAPConnection::selectInbox(std::stop_token stop)
{
    static const QRegularExpression validity(QStringLiteral("\\[UIDVALIDITY ([0-9]+)\\]"),
                                             QRegularExpression::CaseInsensitiveOption);
    const Reply reply = co_await command(QStringLiteral("EXAMINE INBOX"), stop);
    for (const QString& current : reply.lines) {
        const auto match = validity.match(current);
        if (match.hasMatch())
            co_return match.captured(1);
    }
    throw ClipboardFailure("邮箱未返回 UIDVALIDITY");
}

QCoro::Task<QList<quint32>> MailIMAPConnection::newUIDs(quint32 after, std::stop_token stop)
{
    QString key;
    if (after != 0) {
        const quint32 start = after == std::numeric_limits<quint32>::max() ? after : after + 1;
        key = QStringLiteral("UID ") + QString::number(start) + QStringLiteral(":*");
    } else {
        key = QStringLiteral("SINCE ")
              + QLocale::c().toString(clock_.now().toQDateTime().toUTC(), QStringLiteral("dd-MMM-yyyy"));
    }
    // The answer is read as a stream of UIDs, so a mailbox with many new messages stays readable.
    const Reply reply = co_await exchange(QStringLiteral("UID SEARCH ") + key, SearchKeep{after, searchLimit}, stop);
    co_return reply.searched;
}

QCoro::Task<MailIMAPConnection::Message> MailIMAPConnection::message(quint32 uid, std::stop_token stop)
{
    static const QRegularExpression date(QStringLiteral("INTERNALDATE \"[^\"]+\""),
                                         QRegularExpression::CaseInsensitiveOption);
    const Reply reply = co_await command(
        QStringLiteral("UID FETCH ") + QString::number(uid) + QStringLiteral(" (UID INTERNALDATE BODY.PEEK[]<0.131072>)"),
        stop);
    const auto match = date.match(reply.lines.join(u' '));
    if (!match.hasMatch() || reply.literals.isEmpty())
        throw ClipboardFailure("邮件内容不完整");
    const QStringList pieces = match.captured(0).split(u'"', Qt::SkipEmptyParts);
    const auto receivedAt = pieces.size() > 1 ? internalDate(pieces[1]) : std::nullopt;
    if (!receivedAt)
        throw ClipboardFailure("邮件接收时间无效");
    co_return Message{reply.literals.first(), *receivedAt};
}

} // namespace tavrin
