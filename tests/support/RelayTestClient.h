// A websocket client for the relay written from what the real client sends: opens wss://…/v1/connect
// with the relay's headers, trusting only the server's CA, and queues every text frame it receives.
#pragma once

#include "Platform/Json/Json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>
#include <deque>
#include <functional>
#include <optional>

namespace tavrin::test {

class RelayTestClient {
public:
    RelayTestClient(const QUrl& relayBase, const QSslConfiguration& ssl);
    ~RelayTestClient();
    RelayTestClient(const RelayTestClient&) = delete;
    RelayTestClient& operator=(const RelayTestClient&) = delete;

    // An account device: "Authorization: Bearer <session JWT>" and "x-tv-device".
    bool openAccount(const QString& bearer, const QString& deviceId, int timeoutMs = 10'000);
    // A grant device: "Authorization: Bearer <anonymous JWT>" and "x-tv-notification-session".
    bool openGrant(const QString& bearer, const QString& ticket, int timeoutMs = 10'000);
    bool open(const QList<QPair<QByteArray, QByteArray>>& headers, int timeoutMs = 10'000);
    bool connected() const;
    // Waits until the relay closes the socket; true when it did.
    bool waitClosed(int timeoutMs = 5'000);
    QWebSocketProtocol::CloseCode closeCode() const { return socket_.closeCode(); }
    QString errorText() const { return socket_.errorString(); }
    void close();

    void sendText(const QString& text);
    void sendJson(const json& frame);
    void sendBinary(const QByteArray& bytes);

    // The next text frame (queued or arriving within the time-out).
    std::optional<QString> next(int timeoutMs = 5'000);
    // The next frame parsed as JSON; nothing on time-out. A frame that is not JSON fails the test.
    std::optional<json> nextJson(int timeoutMs = 5'000);
    // Skips frames until one satisfies `match`; nothing on time-out.
    std::optional<json> waitFor(const std::function<bool(const json&)>& match, int timeoutMs = 5'000);
    // The next "change" frame of `channel`.
    std::optional<json> waitForChange(const std::string& channel, int timeoutMs = 5'000);
    // True when no frame arrives within the time.
    bool quietFor(int ms);
    void clear() { frames_.clear(); }
    // Every text frame received so far, in order (also those already taken).
    const QStringList& history() const { return history_; }
    int binaryFrames() const { return binary_; }

private:
    bool wait(const std::function<bool()>& done, int timeoutMs);

    QUrl url_;
    QWebSocket socket_;
    std::deque<QString> frames_;
    QStringList history_;
    int binary_ = 0;
    bool closed_ = false;
};

} // namespace tavrin::test
