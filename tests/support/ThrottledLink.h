// A TCP relay between a client and a server on loopback that can hold back large answers or large
// requests, so a test can keep one HTTPS exchange in flight (the bytes stay encrypted end to end)
// while others pass.
#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <memory>
#include <vector>

namespace tavrin::test {

class ThrottledLink {
public:
    // Forwards connections made to base() to `target` ("https://127.0.0.1:PORT").
    explicit ThrottledLink(const QUrl& target);
    ~ThrottledLink();

    QUrl base() const;
    // While on, a connection that has passed `threshold` bytes towards the client passes no more.
    void hold(qint64 threshold = 65536);
    // While on, a connection that has passed `threshold` bytes towards the server since this call
    // passes no more in that direction.
    void holdUploads(qint64 threshold = 65536);
    // Lets everything through again, held bytes first.
    void release();
    // Connections currently holding bytes back.
    int heldConnections() const;
    // Connections currently holding request bytes back.
    int heldUploads() const;
    // Bytes passed on so far, all connections together, towards the server and towards the client.
    qint64 bytesUp() const { return bytesUp_; }
    qint64 bytesDown() const { return bytesDown_; }

private:
    // Both sockets live until the link goes, so no callback ever meets a deleted one.
    struct Pipe {
        std::unique_ptr<QTcpSocket> client;
        std::unique_ptr<QTcpSocket> server;
        qint64 forwarded = 0;
        QByteArray held;
        qint64 uploaded = 0;
        QByteArray heldUp;
        bool serverClosed = false;
    };
    void forward(Pipe& pipe);
    void forwardUp(Pipe& pipe);

    QUrl target_;
    QTcpServer listener_;
    std::vector<std::unique_ptr<Pipe>> pipes_;
    bool holding_ = false;
    qint64 threshold_ = 0;
    bool holdingUploads_ = false;
    qint64 uploadThreshold_ = 0;
    qint64 bytesUp_ = 0;
    qint64 bytesDown_ = 0;
};

} // namespace tavrin::test
