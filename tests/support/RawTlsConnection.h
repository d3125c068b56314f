// A raw TLS connection to one of tavrin-cloud's ports, for requests no well-behaved client sends:
// forged upgrades, endless bodies, stalled peers.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QSslSocket>
#include <QUrl>
#include <sys/socket.h>

namespace tavrin::test {

class RawTlsConnection {
public:
    RawTlsConnection(const QUrl& base, const QSslConfiguration& ssl, quint16 localPort = 0)
    {
        socket.setSslConfiguration(ssl);
        if (localPort != 0)
            socket.bind(QHostAddress::LocalHost, localPort, QAbstractSocket::ReuseAddressHint);
        socket.connectToHostEncrypted(base.host(), quint16(base.port()), QStringLiteral("127.0.0.1"));
        encrypted = socket.waitForEncrypted(10'000);
    }

    // Closes with a reset, so the local port is free again at once.
    void reset()
    {
        const linger hard{1, 0};
        ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket.abort();
    }

    void write(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    // Everything the server sends until it closes the connection or the time runs out.
    QByteArray readUntilClosed(int timeoutMs = 5'000)
    {
        QByteArray all;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs && socket.state() == QAbstractSocket::ConnectedState) {
            socket.waitForReadyRead(100);
            all += socket.readAll();
        }
        return all + socket.readAll();
    }

    // Reads until `marker` arrives (or the time runs out).
    QByteArray readUntil(const QByteArray& marker, int timeoutMs = 5'000)
    {
        QByteArray all;
        QElapsedTimer timer;
        timer.start();
        while (!all.contains(marker) && timer.elapsed() < timeoutMs && socket.state() == QAbstractSocket::ConnectedState) {
            socket.waitForReadyRead(100);
            all += socket.readAll();
        }
        return all;
    }

    QSslSocket socket;
    bool encrypted = false;
};

// A websocket opening request for /v1/connect with `headers` added.
inline QByteArray upgradeRequest(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& version = "13", const QByteArray& connection = "Upgrade")
{
    QByteArray request = "GET /v1/connect HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: " + connection
        + "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: " + version + "\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    return request + "\r\n";
}

} // namespace tavrin::test
