// The bus allows everything to everyone: only this test and the programs it starts are on it.
#include "support/NotificationService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QUuid>

namespace tavrin::test {

// Runs a private dbus-daemon, answers on it as the notification service and records what arrives
// in shown. start() writes the bus configuration, launches the daemon, takes its address from the
// line it prints, connects, and then registers the object and the name. environment() and
// withdraw() reuse that address, so they need a successful start() first. Qt delivers the bus
// calls to the slots through this object's thread, whose event loop must run.
NotificationService::NotificationService()
    : connection_(QStringLiteral("notifications-") + QUuid::createUuid().toString(QUuid::Id128))
{
}

NotificationService::~NotificationService()
{
    QDBusConnection::disconnectFromBus(connection_);
}

bool NotificationService::start()
{
    const QString config = configuration_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)
        || file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig>\n  <type>session</type>\n  <listen>unix:tmpdir=/tmp</listen>\n  <auth>EXTERNAL</auth>\n"
                      "  <policy context=\"default\">\n    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n    <allow own=\"*\"/>\n"
                      "  </policy>\n</busconfig>\n")
               < 0) {
        error_ = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    // Closing flushes QFile's buffer. The daemon opens the file by path and could otherwise read
    // it incomplete.
    file.close();
    // --print-address=1 puts the address on standard output, and --nofork keeps the daemon in the
    // process started here.
    if (!bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1")})) {
        error_ = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(bus_.line(), connection_);
    if (!bus.isConnected()) {
        error_ = QStringLiteral("cannot connect to the private bus: ") + bus.lastError().message();
        return false;
    }
    // The object goes first, so a client that sees the name on the bus finds the object already
    // there.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        error_ = QStringLiteral("cannot serve the notification name: ") + bus.lastError().message();
        return false;
    }
    return true;
}

QProcessEnvironment NotificationService::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.line());
    return base;
}

void NotificationService::withdraw()
{
    // For a connection name already in use, connectToBus returns the existing connection. The
    // service name belongs to that connection, so only it can release it.
    QDBusConnection::connectToBus(bus_.line(), connection_).unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}

uint NotificationService::Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                                 const QStringList&, const QVariantMap& hints, int)
{
    shown.push_back({appName, summary, body, hints});
    // The id is the new count: the first notification gets 1, the second 2, never 0. A replacement
    // is recorded as a further entry.
    return uint(shown.size());
}

QStringList NotificationService::GetCapabilities() const
{
    return {QStringLiteral("body")};
}

} // namespace tavrin::test
