// The client's HTTP session never follows a redirect: a loopback server answers 3xx and counts
// what reaches it.
#include "Shared/Cloud/NoRedirect.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace tavrin {
namespace {

// Answers "/start" with the given redirect to "/next", and "/next" with 200; records each request line.
class RedirectingServer {
public:
    // The connection handlers capture `this`, so a server object has to stay where it was built
    // for as long as requests can arrive.
    explicit RedirectingServer(int status) : status_(status)
    {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the queue is drained until
            // it returns null.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // ASSERT_TRUE returns from the enclosing function with an expression, which a constructor
        // can't do, hence the lambda. Port 0 lets the system pick a free port, which `url` reads
        // back.
        [&] { ASSERT_TRUE(server_.listen(QHostAddress::LocalHost, 0)); }();
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }

    QStringList requests;

private:
    // Runs on each readyRead and may see only part of a request, so bytes collect per socket until
    // the header and the whole body are there.
    void answer(QTcpSocket* socket)
    {
        QByteArray& pending = buffers_[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = pending.left(end);
        const qsizetype lengthAt = head.toLower().indexOf("content-length:");
        // 15 is the length of "content-length:". Lowercasing keeps positions, so the offset also
        // fits `head`. Without the header, as for a GET, the body counts as 0 bytes. For the POST
        // below it is 17, so the answer waits for end + 4 + 17 bytes.
        const qsizetype bodyLength = lengthAt < 0 ? 0 : head.mid(lengthAt + 15).split('\r').first().trimmed().toLongLong();
        if (pending.size() < end + 4 + bodyLength)
            return;
        const QByteArray requestLine = head.split('\r').first();
        // Cuts the HTTP version off: "GET /start HTTP/1.1" is recorded as "GET /start".
        requests << QString::fromLatin1(requestLine.left(requestLine.lastIndexOf(' ')));
        pending.clear();
        if (requestLine.contains(" /start ")) {
            socket->write(QStringLiteral("HTTP/1.1 %1 Moved\r\nLocation: %2\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                              .arg(status_)
                              .arg(url(QStringLiteral("/next")).toString())
                              .toLatin1());
        } else {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        }
        // Closes only after the written answer has been sent.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    int status_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

int finalStatus(QNetworkAccessManager& manager, const QUrl& url, bool post)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(post ? manager.post(request, QByteArray("{\"action\":\"head\"}"))
                                              : manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // The server lives in this same thread, so it can answer only while this loop runs. The timer
    // ends the wait after 10 seconds, and the check below then reports the unfinished reply.
    loop.exec();
    EXPECT_TRUE(reply->isFinished());
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

TEST(NoRedirect, EveryRedirectReachesTheCallerAsTheAnswer)
{
    const struct {
        int status;
        bool post;
    } cases[] = {{301, false}, {302, false}, {303, true}, {307, true}, {308, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const QString method = c.post ? QStringLiteral("POST") : QStringLiteral("GET");

        RedirectingServer server(c.status);
        QNetworkAccessManager manager;
        // Keeps a configured proxy from taking the loopback requests.
        manager.setProxy(QNetworkProxy::NoProxy);
        NoRedirect::apply(manager);
        EXPECT_EQ(finalStatus(manager, server.url("/start"), c.post), c.status);
        EXPECT_EQ(server.requests, QStringList{method + " /start"}) << "the redirect was not followed";

        // Without it Qt follows the same answer, so the server above would have seen a second request.
        RedirectingServer control(c.status);
        QNetworkAccessManager following;
        following.setProxy(QNetworkProxy::NoProxy);
        EXPECT_EQ(finalStatus(following, control.url("/start"), c.post), 200);
        // Only the count is compared, because the method of the second request may differ: after a
        // 303 a POST is followed by a GET.
        EXPECT_EQ(control.requests.size(), 2);
    }
}

} // namespace
} // namespace tavrin
