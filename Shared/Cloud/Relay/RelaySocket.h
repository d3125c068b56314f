// The relay's websocket as the connection awaits it: opening bounded in time, one frame at a
// time, every wait ended by a stop; inbound frames bounded before they are buffered.
#pragma once

#include "Platform/Core/Clock.h"

#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QWebSocket>
#include <coroutine>
#include <deque>
#include <memory>
#include <stdexcept>
#include <stop_token>

namespace tavrin {

// The socket closed, failed or refused a frame; the connection is over.
class RelaySocketClosed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A QObject only to receive the socket's signals and queued wake-ups; it declares none of its own.
class RelaySocket final : public QObject {
public:
    struct Frame {
        QString text;
        bool binary = false;
    };

    // Frames beyond this size are refused by the socket itself, before they are buffered whole.
    RelaySocket(const QSslConfiguration& ssl, qint64 maximumFrameBytes, Clock& clock);
    ~RelaySocket() override;

    // Completes once the handshake is done. Throws RelaySocketClosed when it fails or takes
    // longer than `timeout`, CancellationError on a stop.
    QCoro::Task<void> open(QNetworkRequest request, Clock::Duration timeout, std::stop_token stop);
    // The next frame in arrival order. Throws RelaySocketClosed once the socket is over (a frame
    // over the size limit reads "通知消息无效"), CancellationError on a stop.
    QCoro::Task<Frame> next(std::stop_token stop);
    // Queues one text frame; false when the socket is not open.
    bool send(const QString& text);
    // Closes with 1001 (going away); pending and later waits end.
    void cancel();
    bool isOpen() const;

private:
    struct Wait;
    void end(const QString& reason);
    void wake();

    QWebSocket socket_;
    Clock& clock_;
    std::deque<Frame> frames_;
    bool open_ = false;
    bool ended_ = false;
    QString reason_;
    std::coroutine_handle<> waiter_;
};

} // namespace tavrin
