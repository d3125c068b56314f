// Connection cap, time-outs and request framing ahead of the HTTP server.
#include "Backend/GuardedTlsServer.h"

#include "Platform/Core/Log.h"

#include <QPointer>
#include <QSslSocket>
#include <QTimer>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrin {

namespace {

int environmentNumber(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

QByteArray refusal(int status, const char* reason)
{
    static const QByteArray body = R"({"error":"INVALID_REQUEST"})";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

bool hasToken(const QByteArray& list, const char* token)
{
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

// Follows the requests of one connection as they arrive, before the HTTP server reads them: it
// connects to readyRead first, so it sees every byte first. It lives as the socket's child.
class ConnectionGuard : public QObject {
public:
    ConnectionGuard(GuardedTlsServer& server, QSslSocket* socket)
        : QObject(socket), server_(&server), socket_(socket), limits_(server.limits_)
    {
        ++server.connections_;
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &ConnectionGuard::expired);
        connect(socket, &QIODevice::readyRead, this, &ConnectionGuard::read);
        timer_.start(limits_.requestTimeoutMs);
    }

    ~ConnectionGuard() override
    {
        if (server_)
            --server_->connections_;
    }

private:
    enum class Stage { Head, Body, Upgraded, Refused };
    static constexpr int drainMs = 2'000;

    void read()
    {
        if (stage_ == Stage::Upgraded)
            return;
        if (stage_ == Stage::Refused) {
            discard();
            return;
        }
        acknowledgeAtOnce();
        const qint64 fresh = socket_->bytesAvailable();
        if (stage_ == Stage::Body && fresh <= remaining_) {
            // The body is only counted here; the HTTP server keeps it.
            remaining_ -= fresh;
            if (remaining_ == 0)
                finished();
            return;
        }
        const QByteArray chunk = socket_->peek(fresh);
        qsizetype at = 0;
        while (at < chunk.size() && stage_ != Stage::Upgraded && stage_ != Stage::Refused) {
            if (stage_ == Stage::Body) {
                const qsizetype take = qsizetype(qMin<qint64>(remaining_, chunk.size() - at));
                remaining_ -= take;
                at += take;
                if (remaining_ == 0)
                    finished();
                continue;
            }
            at = readHead(chunk, at);
        }
    }

    // A client sends the last small segment of a request only once the ones before it are
    // acknowledged (Nagle); a delayed acknowledgement would hold every large body back 40 ms. The
    // system leaves quick acknowledgement on its own, so it is asked for again on every read.
    void acknowledgeAtOnce()
    {
        const int one = 1;
        ::setsockopt(int(socket_->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }

    // Collects header bytes from `chunk` at `at`; returns where the request's body starts.
    qsizetype readHead(const QByteArray& chunk, qsizetype at)
    {
        if (!inRequest_) {
            inRequest_ = true;
            timer_.start(limits_.requestTimeoutMs);
        }
        const qsizetype before = head_.size();
        head_.append(chunk.constData() + at, qMin(chunk.size() - at, limits_.maxHeaderBytes + 4 - before));
        const qsizetype end = head_.indexOf("\r\n\r\n", qMax<qsizetype>(0, before - 3));
        if (end < 0) {
            if (head_.size() > limits_.maxHeaderBytes)
                refuse(431, "Request Header Fields Too Large", "header");
            return chunk.size();
        }
        const qsizetype bodyStart = at + (end + 4 - before);
        const QList<QByteArray> lines = head_.left(end).split('\n');
        head_.clear();
        const QByteArray method = lines.value(0).split(' ').value(0);
        qint64 length = 0;
        QByteArray upgrade;
        QByteArray connection;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok);
                if (!ok || n < 0 || (length != 0 && n != length)) {
                    refuse(400, "Bad Request", "length");
                    return chunk.size();
                }
                length = n;
            } else if (name == "transfer-encoding") {
                // Every client of this server sends a length; a chunked body could never be bounded up front.
                refuse(411, "Length Required", "chunked");
                return chunk.size();
            } else if (name == "upgrade") {
                upgrade = value;
            } else if (name == "connection") {
                connection = value;
            }
        }
        if (method == "CONNECT") {
            refuse(405, "Method Not Allowed", "connect");
            return chunk.size();
        }
        if (upgrade.compare("websocket", Qt::CaseInsensitive) == 0 && hasToken(connection, "upgrade")) {
            // From here the websocket reads the connection under its own frame limits.
            stage_ = Stage::Upgraded;
            timer_.stop();
            return chunk.size();
        }
        if (length > limits_.maxBodyBytes) {
            refuse(413, "Payload Too Large", "body");
            return chunk.size();
        }
        remaining_ = length;
        if (remaining_ == 0)
            finished();
        else
            stage_ = Stage::Body;
        return bodyStart;
    }

    void finished()
    {
        stage_ = Stage::Head;
        inRequest_ = false;
        timer_.start(limits_.idleTimeoutMs);
    }

    // Answers and closes. What the client sends meanwhile is dropped unread: for a short while, so
    // a client still sending its body gets to read the answer, then the connection closes.
    void refuse(int status, const char* reason, const char* what)
    {
        qCInfo(lcBackend).noquote() << Log::line("connection_refused", {{"status", QString::number(status)}, {"reason", what}});
        stage_ = Stage::Refused;
        discard();
        if (socket_->isEncrypted()) {
            socket_->write(refusal(status, reason));
            draining_ = true;
            timer_.start(drainMs);
        } else {
            close();
        }
    }

    void close()
    {
        draining_ = false;
        socket_->disconnectFromHost();
        // A peer that never reads its answer is cut off.
        timer_.start(5'000);
    }

    void discard()
    {
        if (socket_->isTransactionStarted())
            socket_->commitTransaction();
        socket_->skip(socket_->bytesAvailable());
    }

    void expired()
    {
        if (stage_ == Stage::Refused) {
            if (draining_)
                close();
            else
                socket_->abort();
            return;
        }
        if (inRequest_ || !socket_->isEncrypted()) {
            refuse(408, "Request Timeout", "time-out");
            return;
        }
        // Idle between requests: a plain close.
        stage_ = Stage::Refused;
        discard();
        close();
    }

    QPointer<GuardedTlsServer> server_;
    QSslSocket* socket_;
    GuardedTlsServer::Limits limits_;
    QTimer timer_;
    Stage stage_ = Stage::Head;
    bool inRequest_ = false;
    bool draining_ = false;
    QByteArray head_;
    qint64 remaining_ = 0;
};

GuardedTlsServer::Limits GuardedTlsServer::Limits::fromEnvironment()
{
    Limits limits;
    limits.maxConnections = environmentNumber("TAVRIN_CLOUD_MAX_CONNECTIONS", limits.maxConnections);
    limits.requestTimeoutMs = environmentNumber("TAVRIN_CLOUD_REQUEST_TIMEOUT_MS", limits.requestTimeoutMs);
    limits.idleTimeoutMs = environmentNumber("TAVRIN_CLOUD_IDLE_TIMEOUT_MS", limits.idleTimeoutMs);
    return limits;
}

GuardedTlsServer::GuardedTlsServer(const QSslConfiguration& tls, Limits limits, QObject* parent)
    : QSslServer(parent), limits_(limits)
{
    setSslConfiguration(tls);
}

void GuardedTlsServer::incomingConnection(qintptr handle)
{
    if (connections_ >= limits_.maxConnections) {
        qCWarning(lcBackend).noquote() << Log::line("connection_refused", {{"reason", "connection cap"},
                                                                          {"connections", QString::number(connections_)}});
        ::close(int(handle));
        return;
    }
    // Accepted here rather than by QSslServer, so the guard counts and times the connection from
    // its first moment and reads ahead of everyone.
    auto* socket = new QSslSocket(this);
    socket->setSslConfiguration(sslConfiguration());
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        ::close(int(handle));
        return;
    }
    new ConnectionGuard(*this, socket);
    // Dead peers of long-lived connections (relay sockets) are noticed by the system: probed after
    // 30 s of silence, given up after three unanswered probes 10 s apart.
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int fd = int(socket->socketDescriptor());
    for (const auto& [option, value] : {std::pair{TCP_KEEPIDLE, 30}, std::pair{TCP_KEEPINTVL, 10}, std::pair{TCP_KEEPCNT, 3}})
        ::setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value);
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        socket->disconnect(this);
        addPendingConnection(socket);
        emit newConnection();
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [socket] {
        if (!socket->isEncrypted())
            socket->deleteLater();
    });
    connect(socket, &QAbstractSocket::disconnected, this, [socket] {
        if (!socket->isEncrypted())
            socket->deleteLater();
    });
    socket->startServerEncryption();
}

} // namespace tavrin
