// replyFinished against a loopback server: a stop aborts a request nobody answers.
#include "Platform/Core/Async.h"
#include "support/TaskProbe.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

namespace tavrin {
namespace {

using test::runUntilFinished;
using test::watch;

// Accepts connections on 127.0.0.1; answers each request only if given an answer.
class LoopbackServer {
public:
    // An empty answer makes a silent server: it accepts the connection and reads the request, but
    // writes nothing back, so the client's reply stays pending until something aborts it.
    explicit LoopbackServer(QByteArray answer = {}) : answer_(std::move(answer))
    {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One signal may stand for several queued connections, so the loop takes sockets until
            // none is left.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, [this] { ++disconnects; });
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                    socket->readAll();
                    if (!answer_.isEmpty())
                        socket->write(answer_);
                });
            }
        });
        // ASSERT_TRUE contains a return statement, which a constructor can't hold, so it runs
        // inside a void lambda. A failure is recorded but ends only the lambda. Port 0 lets the
        // system pick a free port, which url() reads back.
        [&] { ASSERT_TRUE(server_.listen(QHostAddress::LocalHost, 0)); }();
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort())); }

    int disconnects = 0;

private:
    QTcpServer server_;
    QByteArray answer_;
};

class ReplyFinishedTest : public ::testing::Test {
protected:
    // Without this a proxy configured on the machine could take the loopback requests.
    ReplyFinishedTest() { manager.setProxy(QNetworkProxy::NoProxy); }
    QNetworkAccessManager manager;
};

TEST_F(ReplyFinishedTest, StopAbortsAReplyThatNeverAnswers)
{
    LoopbackServer server;
    std::stop_source stop;
    // The timer needs a running event loop, so the stop comes while the task below is already
    // waiting on its reply.
    QTimer::singleShot(100ms, [&] { stop.request_stop(); });

    QNetworkReply::NetworkError errorSeen = QNetworkReply::NoError;
    bool finishedSeen = false;
    auto request = [&]() -> QCoro::Task<void> {
        // Deleted as soon as the wait ends, as callers do.
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url())));
        try {
            co_await replyFinished(reply.get(), stop.get_token());
        } catch (const CancellationError&) {
            // The reply belongs to the coroutine and is destroyed as the exception leaves it, so
            // its state is copied out here. The rethrow lets the task still end in
            // CancellationError.
            errorSeen = reply->error();
            finishedSeen = reply->isFinished();
            throw;
        }
    };
    const auto settled = runUntilFinished(request(), 5s);
    ASSERT_TRUE(settled.threw<CancellationError>());
    EXPECT_EQ(errorSeen, QNetworkReply::OperationCanceledError);
    EXPECT_TRUE(finishedSeen);

    // The abort closed the connection.
    runUntilFinished(watch([&]() -> QCoro::Task<void> {
        // The server's socket notices the close only when the event loop delivers it, some time
        // after the client's abort, so the count is polled.
        while (server.disconnects == 0)
            co_await sleepFor(10ms, {}, Clock::system());
    }()), 2s);
    EXPECT_EQ(server.disconnects, 1);
}

TEST_F(ReplyFinishedTest, AlreadyStoppedTokenAbortsAtOnce)
{
    LoopbackServer server;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url())));
    std::stop_source stop;
    stop.request_stop();
    // No event loop runs between this call and the checks, so both the abort and the exception
    // have to happen inside the call.
    auto settled = watch(replyFinished(reply.get(), stop.get_token()));
    EXPECT_TRUE(settled->threw<CancellationError>());
    EXPECT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
}

TEST_F(ReplyFinishedTest, AnsweredReplyCompletesAndALaterStopChangesNothing)
{
    // Content-Length matches the two bytes of the body, so the client can tell that the answer is
    // complete.
    LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(server.url())));
    std::stop_source stop;
    const auto settled = runUntilFinished(replyFinished(reply.get(), stop.get_token()), 5s);
    ASSERT_TRUE(settled.value.has_value());
    // The wait is over by now, so this stop must leave both the result and the still unread body
    // as they are.
    stop.request_stop();
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(reply->readAll(), "ok");
}

} // namespace
} // namespace tavrin
