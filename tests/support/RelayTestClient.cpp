// Websocket client for relay tests.
#include "RelayTestClient.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkRequest>
#include <QTimer>
#include <gtest/gtest.h>

namespace tavrin::test {

// Drives a QWebSocket through blocking calls that run a local event loop, so a test reads top to
// bottom while signals still arrive. The constructor's handlers queue text frames, copy them to a
// history, count binary frames and note a disconnect; wait() then tests that shared state. One of
// the open calls has to succeed before frames can arrive. next() takes frames off the queue, and
// nextJson(), waitFor() and waitForChange() build on it, so a frame skipped by one is gone for the
// others and remains only in the history.
RelayTestClient::RelayTestClient(const QUrl& relayBase, const QSslConfiguration& ssl)
{
    url_ = relayBase;
    url_.setScheme(QStringLiteral("wss"));
    url_.setPath(QStringLiteral("/v1/connect"));
    // The socket ignores the request's TLS settings: the CA goes on the socket itself.
    socket_.setSslConfiguration(ssl);
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
        frames_.push_back(text);
        history_ << text;
    });
    QObject::connect(&socket_, &QWebSocket::binaryMessageReceived, [this](const QByteArray&) { ++binary_; });
    QObject::connect(&socket_, &QWebSocket::disconnected, [this] { closed_ = true; });
}

RelayTestClient::~RelayTestClient()
{
    // Cuts the signal connections first, so the abort cannot run handlers that use members of an
    // object being destroyed.
    socket_.disconnect();
    socket_.abort();
}

bool RelayTestClient::wait(const std::function<bool()>& done, int timeoutMs)
{
    // A condition that already holds, such as a queued frame, returns without running the event
    // loop.
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Catches conditions that turn true without one of the three signals below, at most about 20
    // ms late.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    auto quitIfDone = [&] {
        if (done())
            loop.quit();
    };
    // Slots run in the order they were connected, so the constructor's handlers have already
    // stored the frame or set closed_ when this check looks.
    const auto a = QObject::connect(&socket_, &QWebSocket::textMessageReceived, &loop, quitIfDone);
    const auto b = QObject::connect(&socket_, &QWebSocket::disconnected, &loop, quitIfDone);
    const auto c = QObject::connect(&socket_, &QWebSocket::connected, &loop, quitIfDone);
    timer.start(timeoutMs);
    poll.start(20);
    loop.exec();
    QObject::disconnect(a);
    QObject::disconnect(b);
    QObject::disconnect(c);
    // The loop also ends on the time-out, so only a fresh check tells success from expiry.
    return done();
}

bool RelayTestClient::openAccount(const QString& bearer, const QString& deviceId, int timeoutMs)
{
    return open({{"Authorization", "Bearer " + bearer.toLatin1()}, {"x-tv-device", deviceId.toUtf8()}}, timeoutMs);
}

bool RelayTestClient::openGrant(const QString& bearer, const QString& ticket, int timeoutMs)
{
    return open({{"Authorization", "Bearer " + bearer.toLatin1()}, {"x-tv-notification-session", ticket.toLatin1()}},
                timeoutMs);
}

bool RelayTestClient::open(const QList<QPair<QByteArray, QByteArray>>& headers, int timeoutMs)
{
    QNetworkRequest request(url_);
    for (const auto& [key, value] : headers)
        request.setRawHeader(key, value);
    // A disconnect noted on an earlier connection would otherwise end the wait below at once.
    closed_ = false;
    socket_.open(request);
    // A noted disconnect ends the wait early; the second state check then turns it into false.
    return wait([this] { return socket_.state() == QAbstractSocket::ConnectedState || closed_; }, timeoutMs) &&
           socket_.state() == QAbstractSocket::ConnectedState;
}

bool RelayTestClient::connected() const
{
    return socket_.state() == QAbstractSocket::ConnectedState;
}

bool RelayTestClient::waitClosed(int timeoutMs)
{
    return wait([this] { return closed_ || socket_.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

void RelayTestClient::close()
{
    socket_.close(QWebSocketProtocol::CloseCodeGoingAway);
    waitClosed(2'000);
}

void RelayTestClient::sendText(const QString& text)
{
    socket_.sendTextMessage(text);
    socket_.flush();
}

void RelayTestClient::sendJson(const json& frame)
{
    sendText(QString::fromStdString(frame.dump()));
}

void RelayTestClient::sendBinary(const QByteArray& bytes)
{
    socket_.sendBinaryMessage(bytes);
    socket_.flush();
}

std::optional<QString> RelayTestClient::next(int timeoutMs)
{
    if (!wait([this] { return !frames_.empty(); }, timeoutMs))
        return std::nullopt;
    QString frame = frames_.front();
    frames_.pop_front();
    return frame;
}

std::optional<json> RelayTestClient::nextJson(int timeoutMs)
{
    const auto text = next(timeoutMs);
    if (!text)
        return std::nullopt;
    try {
        return Json::parse(text->toUtf8());
    } catch (const DecodeError&) {
        ADD_FAILURE() << "relay sent a frame that is not JSON: " << text->toStdString();
        return std::nullopt;
    }
}

std::optional<json> RelayTestClient::waitFor(const std::function<bool(const json&)>& match, int timeoutMs)
{
    // One deadline covers all skipped frames: with 5000 ms and a non-matching frame after 1200 ms,
    // the next wait gets 3800 ms.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const auto frame = nextJson(int(std::max<qint64>(1, deadline.remainingTime())));
        // Also reached for a frame that is not JSON, which therefore ends the search.
        if (!frame)
            return std::nullopt;
        if (match(*frame))
            return frame;
    }
    return std::nullopt;
}

std::optional<json> RelayTestClient::waitForChange(const std::string& channel, int timeoutMs)
{
    return waitFor([&](const json& f) { return f.value("type", "") == "change" && f.value("channel", "") == channel; },
                   timeoutMs);
}

bool RelayTestClient::quietFor(int ms)
{
    // A frame already queued counts as noise and gives false at once; it stays queued for next().
    return !wait([this] { return !frames_.empty(); }, ms);
}

} // namespace tavrin::test
