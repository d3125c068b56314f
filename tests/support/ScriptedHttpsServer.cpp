// Reads one request per connection (head and Content-Length body) and writes the scripted answer.
#include "ScriptedHttpsServer.h"

#include "Backend/Certificates.h"

#include <QHostAddress>
#include <QSslSocket>

namespace tavrin::test {

// Serves scripted answers over TLS on a loopback port and records what clients asked. Each new
// connection goes to serve(), which gathers bytes until one full request is there, stores it, asks
// the script for an answer and then writes it, stays silent or hangs up. The script is looked up
// per request, so it can be replaced between requests. Everything runs from signals, so the
// thread's event loop must be running.
QByteArray ScriptedHttpsServer::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// directory_ is declared before certificates_, so its path exists when an empty argument falls
// back to it.
ScriptedHttpsServer::ScriptedHttpsServer(const QString& certificates)
    : certificates_(certificates.isEmpty() ? directory_.path() : certificates)
{
    const Certificates loaded = Certificates::loadOrCreate(certificates_);
    caFile_ = loaded.caFile();
    server_.setSslConfiguration(loaded.serverConfiguration());
    QObject::connect(&server_, &QSslServer::pendingConnectionAvailable, &server_, [this] {
        while (server_.hasPendingConnections()) {
            auto* socket = static_cast<QSslSocket*>(server_.nextPendingConnection());
            serve(socket);
        }
    });
    // Port 0 lets the system pick a free port, which base() reads back.
    server_.listen(QHostAddress::LocalHost, 0);
}

ScriptedHttpsServer::~ScriptedHttpsServer() = default;

QUrl ScriptedHttpsServer::base() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server_.serverPort()));
}

void ScriptedHttpsServer::serve(QSslSocket* socket)
{
    // Shared by all reads of this connection, since a request may arrive in several pieces.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        // Until the blank line arrives the head is incomplete, and parsing starts over on the next
        // read.
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        // value() gives an empty array for a missing part, so a malformed first line leaves method
        // or path empty.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray key = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({key, value});
            if (key.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The 4 is the blank line's CR LF CR LF: a head ending at 100 with a 20-byte body needs
        // 124 bytes.
        if (buffer->size() < end + 4 + length)
            return;
        request.body = buffer->mid(end + 4, length);
        buffer->clear();
        // Recorded before the script runs, so stalled and dropped requests are listed as well.
        requests_.append(request);
        const Answer answer = script_ ? script_(request) : Answer{};
        if (answer.stall)
            return;
        if (answer.drop) {
            socket->disconnectFromHost();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
        for (const auto& [key, value] : answer.headers)
            out += key + ": " + value + "\r\n";
        // Declaring 100 for a 10-byte body makes the client see the connection end 90 bytes short.
        out += "Content-Length: " + QByteArray::number(answer.declaredLength.value_or(answer.body.size()))
            + "\r\nConnection: close\r\n\r\n";
        out += answer.body;
        socket->write(out);
        // Closes only after the pending bytes are written.
        socket->disconnectFromHost();
    });
}

} // namespace tavrin::test
