// Awaitable websocket for the relay.
#include "Shared/Cloud/Relay/RelaySocket.h"

#include "Platform/Core/CancellationError.h"

#include <QMetaObject>
#include <optional>

namespace tavrin {

// Suspends until the socket has something for the waiter (it says so by waking it), it ends or
// the stop is requested. Kept as a named local: the stop callback must not move with it.
struct RelaySocket::Wait {
    RelaySocket& socket;
    bool (*ready)(const RelaySocket&);
    std::stop_token stop;
    std::shared_ptr<std::stop_callback<std::function<void()>>> onStop;

    bool await_ready() const { return ready(socket) || socket.ended_ || stop.stop_requested(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        socket.waiter_ = waiter;
        RelaySocket* owner = &socket;
        onStop = std::make_shared<std::stop_callback<std::function<void()>>>(stop, std::function<void()>([owner] {
            // A stop resumes the wait at once, inside request_stop(), as every stoppable wait does.
            if (auto w = std::exchange(owner->waiter_, {}))
                w.resume();
        }));
    }
    void await_resume()
    {
        onStop.reset();
        socket.waiter_ = {};
        if (stop.stop_requested())
            throw CancellationError();
    }
};

RelaySocket::RelaySocket(const QSslConfiguration& ssl, qint64 maximumFrameBytes, Clock& clock) : clock_(clock)
{
    socket_.setSslConfiguration(ssl);
    socket_.setMaxAllowedIncomingMessageSize(quint64(maximumFrameBytes));
    socket_.setMaxAllowedIncomingFrameSize(quint64(maximumFrameBytes));
    connect(&socket_, &QWebSocket::connected, this, [this] {
        open_ = true;
        wake();
    });
    connect(&socket_, &QWebSocket::disconnected, this, [this] {
        if (socket_.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            end(QStringLiteral("通知消息无效"));
        else
            end(QStringLiteral("closed code=%1").arg(int(socket_.closeCode())));
    });
    connect(&socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) { end(socket_.errorString()); });
    connect(&socket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        frames_.push_back(Frame{text, false});
        wake();
    });
    connect(&socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray&) {
        frames_.push_back(Frame{QString(), true});
        wake();
    });
}

RelaySocket::~RelaySocket()
{
    socket_.disconnect(this);
    socket_.abort();
}

void RelaySocket::end(const QString& reason)
{
    if (ended_)
        return;
    ended_ = true;
    open_ = false;
    reason_ = reason;
    wake();
}

void RelaySocket::wake()
{
    // Resumed from the event loop, never from inside a socket signal: the resumed connection
    // may close or drop this socket.
    if (!waiter_)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (auto w = std::exchange(waiter_, {}))
                w.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> RelaySocket::open(QNetworkRequest request, Clock::Duration timeout, std::stop_token stop)
{
    const auto limit = clock_.schedule(timeout, [this] {
        end(QStringLiteral("opening timed out"));
        socket_.abort();
    });
    socket_.open(request);
    // A wake-up may be left over from an earlier wait, so the condition is tested again.
    while (!open_ && !ended_) {
        Wait wait{*this, [](const RelaySocket& s) { return s.open_; }, stop, {}};
        co_await wait;
    }
    if (!open_)
        throw RelaySocketClosed(reason_.toStdString());
}

QCoro::Task<RelaySocket::Frame> RelaySocket::next(std::stop_token stop)
{
    while (frames_.empty() && !ended_) {
        Wait wait{*this, [](const RelaySocket& s) { return !s.frames_.empty(); }, stop, {}};
        co_await wait;
    }
    // Frames that arrived before the end are still read, in order.
    if (frames_.empty())
        throw RelaySocketClosed(reason_.toStdString());
    Frame frame = std::move(frames_.front());
    frames_.pop_front();
    co_return frame;
}

bool RelaySocket::send(const QString& text)
{
    if (!open_ || ended_)
        return false;
    return socket_.sendTextMessage(text) == text.toUtf8().size();
}

void RelaySocket::cancel()
{
    if (!ended_ && socket_.state() != QAbstractSocket::UnconnectedState)
        socket_.close(QWebSocketProtocol::CloseCodeGoingAway);
    end(QStringLiteral("cancelled"));
}

bool RelaySocket::isOpen() const
{
    return open_ && !ended_;
}

} // namespace tavrin
