// Byte forwarding in both directions; each side stops at its threshold while held.
#include "ThrottledLink.h"

#include <QHostAddress>

#include <algorithm>

namespace tavrin::test {

ThrottledLink::ThrottledLink(const QUrl& target) : target_(target)
{
    QObject::connect(&listener_, &QTcpServer::newConnection, &listener_, [this] {
        while (QTcpSocket* accepted = listener_.nextPendingConnection()) {
            // The listener is the parent of each accepted socket. Clearing that leaves the pipe as
            // sole owner, so the socket is not deleted twice.
            accepted->setParent(nullptr);
            auto pipe = std::make_unique<Pipe>();
            // The callbacks can keep this pointer: the pipe is on the heap, and a growing pipes_
            // moves only the owning pointers.
            Pipe* p = pipe.get();
            p->client.reset(accepted);
            p->server = std::make_unique<QTcpSocket>();
            QObject::connect(p->client.get(), &QTcpSocket::readyRead, p->client.get(), [this, p] { forwardUp(*p); });
            QObject::connect(p->server.get(), &QTcpSocket::readyRead, p->server.get(), [this, p] { forward(*p); });
            QObject::connect(p->client.get(), &QTcpSocket::disconnected, p->client.get(),
                             [p] { p->server->disconnectFromHost(); });
            // Marking the close first lets forward() pass on the server's last bytes and then
            // close the client, or put that off while bytes are held.
            QObject::connect(p->server.get(), &QTcpSocket::disconnected, p->server.get(), [this, p] {
                p->serverClosed = true;
                forward(*p);
            });
            // Only the port of the target counts; the host is always loopback.
            p->server->connectToHost(QHostAddress::LocalHost, quint16(target_.port()));
            pipes_.push_back(std::move(pipe));
        }
    });
    // Port 0 lets the system pick a free port, which base() reads back.
    listener_.listen(QHostAddress::LocalHost, 0);
}

ThrottledLink::~ThrottledLink()
{
    listener_.close();
    for (const auto& pipe : pipes_) {
        // abort() can emit disconnected, so the callbacks are cut off first and none runs during
        // teardown.
        QObject::disconnect(pipe->client.get(), nullptr, nullptr, nullptr);
        QObject::disconnect(pipe->server.get(), nullptr, nullptr, nullptr);
        pipe->client->abort();
        pipe->server->abort();
    }
}

QUrl ThrottledLink::base() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(listener_.serverPort()));
}

void ThrottledLink::hold(qint64 threshold)
{
    // Zeroing the counts makes the threshold apply from this call on, for open connections too.
    holding_ = true;
    threshold_ = threshold;
    for (const auto& pipe : pipes_)
        pipe->forwarded = 0;
}

void ThrottledLink::holdUploads(qint64 threshold)
{
    holdingUploads_ = true;
    uploadThreshold_ = threshold;
    for (const auto& pipe : pipes_)
        pipe->uploaded = 0;
}

void ThrottledLink::release()
{
    // The flags must drop first, or the forwarding below would still be clamped.
    holding_ = false;
    holdingUploads_ = false;
    for (const auto& pipe : pipes_) {
        forwardUp(*pipe);
        forward(*pipe);
    }
}

int ThrottledLink::heldUploads() const
{
    int n = 0;
    for (const auto& pipe : pipes_)
        n += pipe->heldUp.isEmpty() ? 0 : 1;
    return n;
}

void ThrottledLink::forwardUp(Pipe& pipe)
{
    pipe.heldUp += pipe.client->readAll();
    qint64 allowed = pipe.heldUp.size();
    // With a threshold of 65536, 60000 bytes already passed and 10000 waiting, 5536 go out and
    // 4464 stay. Once the threshold is reached, the clamp gives 0.
    if (holdingUploads_)
        allowed = std::clamp<qint64>(uploadThreshold_ - pipe.uploaded, 0, pipe.heldUp.size());
    if (allowed > 0) {
        pipe.server->write(pipe.heldUp.left(allowed));
        pipe.heldUp.remove(0, allowed);
        pipe.uploaded += allowed;
        bytesUp_ += allowed;
    }
}

int ThrottledLink::heldConnections() const
{
    int n = 0;
    for (const auto& pipe : pipes_)
        n += pipe->held.isEmpty() ? 0 : 1;
    return n;
}

void ThrottledLink::forward(Pipe& pipe)
{
    // New bytes join the end of the held ones, so order is kept. Calls from release() or the close
    // callback may add nothing and just drain.
    pipe.held += pipe.server->readAll();
    qint64 allowed = pipe.held.size();
    if (holding_)
        allowed = std::clamp<qint64>(threshold_ - pipe.forwarded, 0, pipe.held.size());
    if (allowed > 0) {
        pipe.client->write(pipe.held.left(allowed));
        pipe.held.remove(0, allowed);
        pipe.forwarded += allowed;
        bytesDown_ += allowed;
    }
    // Closing waits until nothing is held, otherwise the client would lose the end of the answer;
    // release() gets here again.
    if (pipe.held.isEmpty() && pipe.serverClosed)
        pipe.client->disconnectFromHost();
}

} // namespace tavrin::test
