// The scripted IMAP peer: the local cloud's certificate maker gives it a CA and a 127.0.0.1 certificate.
#include "support/ScriptedImapServer.h"

#include "Backend/Certificates.h"

#include <QSslSocket>
#include <QTimer>

namespace tavrin::test {

// Plays the server side of an IMAP conversation over TLS on a loopback port. Each accepted
// connection gets the greeting, then its bytes are cut into lines, which are recorded and passed
// to `respond`, whose pieces send() writes with pauses. The line list and the counters are shared
// by all connections. Work is driven by signals and timers, so an event loop must run, and
// greeting and `respond` are read at the moment of use.
ScriptedImapServer::ScriptedImapServer()
{
    const Certificates certificates = Certificates::loadOrCreate(dir_.path());
    caFile_ = certificates.caFile();
    authorities_ = {certificates.caCertificate()};
    server_.setSslConfiguration(certificates.serverConfiguration());
    // QSslServer offers a connection only once its handshake is done.
    connect(&server_, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (auto* socket = static_cast<QSslSocket*>(server_.nextPendingConnection())) {
            ++connections;
            clients_.append(socket);
            // Kept per connection, so a line cut in two by separate reads is joined again.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                qsizetype end;
                // One read may hold several lines: "a\r\nb" records "a" and leaves "b" until its
                // CR LF arrives.
                while ((end = buffer->indexOf("\r\n")) >= 0) {
                    const QByteArray line = buffer->left(end);
                    buffer->remove(0, end + 2);
                    received.append(line);
                    if (respond)
                        send(socket, respond(line));
                }
            });
            connect(socket, &QSslSocket::disconnected, this, [this] { ++disconnections; });
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            send(socket, greeting);
        }
    });
    server_.listen(QHostAddress::LocalHost, 0);
}

ScriptedImapServer::~ScriptedImapServer()
{
    dropClients();
}

MailIMAPConnection::Server ScriptedImapServer::server() const
{
    return {QStringLiteral("127.0.0.1"), server_.serverPort(), authorities_};
}

QString ScriptedImapServer::caFile() const
{
    return caFile_;
}

void ScriptedImapServer::dropClients()
{
    // Entries are QPointers, which turn null once a closed socket has been deleted.
    for (const auto& socket : clients_) {
        if (socket)
            socket->disconnectFromHost();
    }
    clients_.clear();
}

void ScriptedImapServer::send(QSslSocket* socket, QList<QByteArray> pieces)
{
    if (pieces.isEmpty())
        return;
    const QByteArray first = pieces.takeFirst();
    socket->write(first);
    socket->flush();
    if (pieces.isEmpty())
        return;
    // A pause between pieces makes them separate TLS records and separate reads.
    QPointer<QSslSocket> guard(socket);
    // Each round writes one piece and hands on the rest, so three pieces take two pauses; the
    // guard ends the chain if the socket is deleted meanwhile.
    QTimer::singleShot(15, this, [this, guard, pieces] {
        if (guard)
            send(guard, pieces);
    });
}

} // namespace tavrin::test
