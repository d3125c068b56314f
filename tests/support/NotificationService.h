// A desktop notification service of the test's own: a private session bus (dbus-daemon, with no
// service files, so no installed notification daemon is started on it) on which this process
// serves org.freedesktop.Notifications and keeps every notification it is given. Programs reach it
// through environment().
#pragma once

#include "support/VirtualDisplay.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <vector>

namespace tavrin::test {

class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        QString appName;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    NotificationService();
    ~NotificationService() override;

    // Starts the bus and takes the service's name on it; false, with error(), when it did not.
    bool start();
    QString error() const { return error_; }
    // The process environment with this bus as the session bus.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // Gives the name up, so the bus has no notification service.
    void withdraw();

    std::vector<Shown> shown;

public slots:
    // The notification interface as a desktop's service offers it (the parts a client calls).
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities() const;

private:
    QTemporaryDir configuration_;
    LineDaemon bus_;
    QString connection_;
    QString error_;
};

} // namespace tavrin::test
