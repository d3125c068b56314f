// A TLS IMAP peer on 127.0.0.1 whose answers each test scripts: a greeting, then a reply for every
// line the client sends, each reply a list of pieces written separately so they arrive in several reads.
#pragma once

#include "Shared/Mail/MailIMAPConnection.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslServer>
#include <QTemporaryDir>

#include <functional>

namespace tavrin::test {

class ScriptedImapServer : public QObject {
public:
    ScriptedImapServer();
    ~ScriptedImapServer() override;

    // Where the connection should go instead of the provider, trusting this server's own CA.
    MailIMAPConnection::Server server() const;
    QString caFile() const;
    quint16 port() const { return server_.serverPort(); }

    // Sent once the handshake is done; empty sends nothing (a silent server).
    QList<QByteArray> greeting = {"* OK scripted\r\n"};
    // The pieces answering one client line (without CR LF); nothing answers nothing.
    std::function<QList<QByteArray>(const QByteArray& line)> respond;
    // Lines the client sent, in order, without CR LF.
    QList<QByteArray> received;
    int connections = 0;
    // Client connections that have ended, from either side.
    int disconnections = 0;

    // Closes every client connection from the server's side.
    void dropClients();

private:
    void send(QSslSocket* socket, QList<QByteArray> pieces);

    QTemporaryDir dir_;
    QString caFile_;
    QList<QSslCertificate> authorities_;
    QSslServer server_;
    QList<QPointer<QSslSocket>> clients_;
};

} // namespace tavrin::test
