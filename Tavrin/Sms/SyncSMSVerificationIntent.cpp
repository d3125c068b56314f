// The SMS code action and its command form.
#include "Tavrin/Sms/SyncSMSVerificationIntent.h"

#include "Platform/Core/Log.h"
#include "Platform/System/DesktopNotification.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/CodeExchange/VerificationCloudService.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "Shared/Cloud/CloudEndpoints.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <cstdio>
#include <iostream>

namespace tavrin {

// The code is stored first, then exchanged, and the inbox is read again to see how that went. This
// is a coroutine on a const member, so the intent must outlive the returned task; performThenQuit
// ensures it by holding its own copy.
QCoro::Task<QString> SyncSMSVerificationIntent::perform(CloudEndpoints endpoints) const
{
    const Date received = receivedAt.value_or(Date::now());
    VerificationCode code = VerificationCode::extract(message, received, Date::now());
    // Only an item that reads as UTF-8 text names the source device.
    if (const std::optional<QByteArray> device = SecureKeychain::get(VerificationCloudService::deviceAccount, false)) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoder call is lazy: bytes are converted when the result becomes a QString. Keep
        // the explicit type, since with auto the hasError check below would run before any
        // decoding.
        const QString text = utf8(*device);
        if (!utf8.hasError())
            code.sourceDeviceID = text;
    }
    // Stored before any network work, so a failed exchange still leaves the code in the inbox.
    VerificationInboxStore::capture(code, std::nullopt, std::nullopt);
    {
        // A throw-away service of its own, beside the app's; its failures end up in the inbox's status.
        VerificationCloudService::Options options;
        options.endpoints = std::move(endpoints);
        VerificationCloudService service(std::nullopt, options);
        co_await service.synchronize(false, false);
    }
    // Checked after the exchange, which takes time of its own. A code whose expiry equals the
    // current time already counts as expired.
    if (!(code.expiresAt > Date::now()))
        throw ClipboardFailure(expiredFailure);
    const VerificationInboxStore::State state = VerificationInboxStore::read();
    for (const VerificationCode& record : state.records) {
        // The stored record is found by fingerprint, and it is that record's own id that is looked
        // up among the pending ones. Still pending means saved only; otherwise it was synced.
        if (record.fingerprint == code.fingerprint)
            co_return state.pendingIDs.contains(record.id) ? savedDialog : syncedDialog;
    }
    // With no matching record there is no proof of a sync, so the weaker answer is given.
    co_return savedDialog;
}

namespace SmsCommand {

namespace {

const QString usage = QStringLiteral(
    "usage: tavrin sms [--text <message> | --clipboard] [--received-at <ISO 8601 | Unix seconds>]\n"
    "  Without --text or --clipboard the message is read from standard input.");

// Problems go to standard error, leaving standard output to the answer. The status is returned so
// that callers can report and leave in one statement.
int usageError(const QString& problem)
{
    std::cerr << problem.toStdString() << '\n' << usage.toStdString() << std::endl;
    return usageStatus;
}

QByteArray readStandardInput()
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return {};
    // One byte over the limit is enough to refuse an over-long message. A pipe hands its bytes
    // over in pieces, so read until the end or past the limit.
    QByteArray bytes;
    // The first read asks for 65537 bytes; if a pipe delivers 4096, the next asks for 61441. Input
    // of exactly 65536 bytes passes, while 65537 ends the loop and is refused by messageFrom.
    while (bytes.size() <= maximumInputBytes) {
        const QByteArray piece = input.read(maximumInputBytes + 1 - bytes.size());
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    return bytes;
}

struct Outcome {
    QString text;
    // Starts as a failure, so an event loop that ends before the action finishes is not reported
    // as success.
    int status = failureStatus;
};

// Run from the desktop entry there is no terminal: the answer also goes to the desktop.
void notify(const QString& text)
{
    QString why;
    if (!DesktopNotification::post(QStringLiteral("Tavrin"), QStringLiteral("tavrin"), SyncSMSVerificationIntent::title, text, &why))
        qCWarning(lcVerification).noquote() << Log::line("sms_notification", {{"shown", Log::flag(false)}, {"reason", why}});
}

// The answer on standard output for scripts, and as a notification when asked.
int answer(const QString& text, int status, bool notifying)
{
    // Printed and flushed before the notification, so a script has its answer whether or not the
    // desktop accepts the post.
    std::cout << text.toStdString() << std::endl;
    if (notifying)
        notify(text);
    return status;
}

// The intent is taken by value, so it lives in the coroutine frame across the awaits. The outcome
// belongs to run, which keeps it alive by blocking in exec.
QCoro::Task<void> performThenQuit(SyncSMSVerificationIntent intent, Outcome* outcome)
{
    try {
        outcome->text = co_await intent.perform(CloudEndpoints::configured());
        outcome->status = dialogStatus;
    } catch (...) {
        outcome->text = failureText(std::current_exception());
        outcome->status = failureStatus;
    }
    // Reached after success and failure alike, or exec would not return. The 0 only ends the loop;
    // the command's status travels in the outcome.
    QCoreApplication::exit(0);
}

} // namespace

QString messageFrom(const QByteArray& bytes)
{
    // The recogniser refuses long texts itself, with its own message; a huge one is cut here first.
    if (bytes.size() > maximumInputBytes)
        throw ClipboardFailure(QStringLiteral("短信正文过长，未保存"));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        throw ClipboardFailure(QStringLiteral("短信正文不是有效的 UTF-8 文本，未保存"));
    // NUL is valid UTF-8, so the decoder does not report it and it needs its own test.
    if (text.contains(QChar(u'\0')))
        throw ClipboardFailure(QStringLiteral("短信正文包含空字符，未保存"));
    return text;
}

std::optional<Date> parseReceivedAt(const QString& text)
{
    // Tried before ISO 8601, so a bare run of up to 12 digits is read as seconds. A sign and a
    // fraction are allowed, as in -1.5.
    static const QRegularExpression seconds(QStringLiteral("^-?[0-9]{1,12}(\\.[0-9]{1,9})?$"));
    if (seconds.match(text).hasMatch())
        return Date::fromUnixSeconds(text.toDouble());
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return Date::fromQDateTime(parsed);
}

int run(const QList<QByteArray>& arguments)
{
    // Optional rather than merely empty: an empty --text still counts as given, and standard input
    // is then not read.
    std::optional<QByteArray> given;
    bool fromClipboard = false;
    std::optional<Date> receivedAt;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray& argument = arguments.at(i);
        if (argument == "--text" || argument == "--received-at") {
            if (i + 1 >= arguments.size())
                return usageError(QString::fromLatin1(argument) + QStringLiteral(" needs a value"));
            // Advancing i consumes the value, so a message that looks like an option, such as
            // --clipboard after --text, is taken as text. A repeated option overwrites the earlier
            // value.
            const QByteArray& value = arguments.at(++i);
            if (argument == "--text") {
                given = value;
            } else if (!(receivedAt = parseReceivedAt(QString::fromUtf8(value)))) {
                return usageError(QStringLiteral("--received-at: not an ISO 8601 time or Unix seconds: ")
                                  + QString::fromUtf8(value));
            }
        } else if (argument == "--clipboard") {
            fromClipboard = true;
        } else {
            return usageError(QStringLiteral("unknown argument: ") + QString::fromUtf8(argument));
        }
    }
    if (given && fromClipboard)
        return usageError(QStringLiteral("--text and --clipboard exclude each other"));

    SyncSMSVerificationIntent intent;
    intent.receivedAt = receivedAt;
    try {
        if (fromClipboard) {
            if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
                return usageError(QStringLiteral("--clipboard needs a display"));
            // Encoded back to UTF-8 so that clipboard text passes the same size and NUL checks as
            // the other sources.
            intent.message = messageFrom(QGuiApplication::clipboard()->text().toUtf8());
        } else {
            intent.message = messageFrom(given ? *given : readStandardInput());
        }
    } catch (...) {
        return answer(failureText(std::current_exception()), failureStatus, fromClipboard);
    }

    Outcome outcome;
    // Started from the event loop, so its end can stop the loop.
    QTimer::singleShot(0, [&] { (void)performThenQuit(intent, &outcome); });
    // Blocks until performThenQuit calls exit; the lambda refers to locals of this function, so
    // they must not go out of scope earlier.
    QCoreApplication::exec();
    return answer(outcome.text, outcome.status, fromClipboard);
}

} // namespace SmsCommand

} // namespace tavrin
