// A real Dovecot IMAP server for tests: private configuration in a temporary directory, implicit
// TLS on a free loopback port with its own CA, test accounts in a password file, delivery through
// its local delivery agent.
#pragma once

#include "Shared/Mail/MailIMAPConnection.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace tavrin::test {

class DovecotServer {
public:
    // False when Dovecot is not installed here (the tests then skip).
    static bool available();

    DovecotServer();
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // Starts the server; false with errorText() when it did not come up.
    bool start();
    void stop();

    // Adds a login, known to the server from its next login on; once per address.
    void addAccount(const QString& email, const QString& password);
    // Delivers one message to the account's INBOX; false when the delivery agent refused it.
    bool deliver(const QString& email, const QByteArray& message);
    // Writes `count` messages (`message(1)` … `message(count)`) straight into the account's new
    // maildir, received now; only before the account's first login, when Dovecot has not indexed it.
    bool fillMaildir(const QString& email, int count, const std::function<QByteArray(int)>& message);

    MailIMAPConnection::Server server() const;
    QString caFile() const { return caFile_; }
    quint16 port() const { return port_; }
    QString errorText() const { return error_; }
    QString logText() const;

private:
    QString path(const QString& name) const;
    void writeConfiguration();

    QTemporaryDir dir_;
    QString caFile_;
    QList<QSslCertificate> authorities_;
    quint16 port_ = 0;
    unsigned mailUid_ = 0;
    unsigned mailGid_ = 0;
    bool running_ = false;
    QString error_;
};

} // namespace tavrin::test
