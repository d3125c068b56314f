// One synchronous Notify call: the commands that post wait for the answer and then end.
#include "Platform/System/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace tavrin::DesktopNotification {

bool post(const QString& appName, const QString& desktopEntry, const QString& summary, const QString& body, QString* why)
{
    const auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return fail(QStringLiteral("no session bus"));
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // No replaced notification, no icon of its own (the entry names one), no actions, the
    // service's own display time.
    call << appName << 0u << QString() << summary << body << QStringList()
         << QVariantMap{{QStringLiteral("desktop-entry"), desktopEntry}} << -1;
    const QDBusMessage answer =
        bus.call(call, QDBus::Block, int(std::chrono::milliseconds(answerTimeout).count()));
    if (answer.type() != QDBusMessage::ReplyMessage)
        return fail(answer.errorName().isEmpty() ? QStringLiteral("no answer") : answer.errorName());
    return true;
}

} // namespace tavrin::DesktopNotification
