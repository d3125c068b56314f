// tavrin-cloud's resource bounds: bodies and frames refused at the limit without buffering, with
// the server's resident memory watched while it happens; stalled and idle connections cut off; a
// connection cap that turns the next peer away while the server keeps serving.
#include "support/CloudBackendFixture.h"
#include "support/RawTlsConnection.h"
#include "support/RelayTestClient.h"

#include <QTcpSocket>
#include <QThread>

namespace tavrin::test {
namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The server may grow this much above its resident size before an attack.
constexpr qint64 memoryAllowance = 64LL * 1024 * 1024;
constexpr int requestTimeoutMs = 1'500;
constexpr int idleTimeoutMs = 2'000;
constexpr int maxConnections = 24;
constexpr int relaySilenceMs = 2'000;

class ServerLimitsIntegrationTest : public CloudBackendTest {
protected:
    void configure(CloudProcess::Options& options) override
    {
        options.environment << QStringLiteral("TAVRIN_CLOUD_REQUEST_TIMEOUT_MS=%1").arg(requestTimeoutMs)
                            << QStringLiteral("TAVRIN_CLOUD_IDLE_TIMEOUT_MS=%1").arg(idleTimeoutMs)
                            << QStringLiteral("TAVRIN_CLOUD_MAX_CONNECTIONS=%1").arg(maxConnections)
                            << QStringLiteral("TAVRIN_CLOUD_RELAY_SILENCE_MS=%1").arg(relaySilenceMs);
    }

    void SetUp() override
    {
        CloudBackendTest::SetUp();
        if (!cloud)
            return;
        http = client();
    }

    QUrl relayUrl(const QString& path) const
    {
        QUrl url = cloud->relayBase();
        url.setPath(path);
        return url;
    }

    // Writes `total` bytes of `fill` in 1 MiB pieces while the server keeps the connection open,
    // sampling the server's resident memory; returns the largest sample and how much was written.
    std::pair<qint64, qint64> flood(RawTlsConnection& raw, qint64 total, char fill = 'a')
    {
        received.clear();
        const QByteArray piece(1024 * 1024, fill);
        qint64 written = 0;
        qint64 peak = cloud->residentBytes();
        while (written < total && raw.socket.state() == QAbstractSocket::ConnectedState) {
            raw.socket.write(piece);
            while (raw.socket.bytesToWrite() > 4 * piece.size() && raw.socket.state() == QAbstractSocket::ConnectedState)
                raw.socket.waitForBytesWritten(200);
            written += piece.size();
            received += raw.socket.readAll();
            if (written % (16 * piece.size()) == 0)
                peak = std::max(peak, cloud->residentBytes());
        }
        raw.socket.waitForBytesWritten(1'000);
        return {std::max(peak, cloud->residentBytes()), written};
    }

    void expectServing()
    {
        ASSERT_TRUE(cloud->running()) << cloud->logText().toStdString();
        EXPECT_EQ(http->fetchAnonymousToken().status, 200) << "the server goes on serving";
    }

    std::unique_ptr<CloudTestClient> http;
    // What the server sent during the last flood().
    QByteArray received;
};

TEST_P(ServerLimitsIntegrationTest, OversizedBodiesAreRefusedBeforeTheyAreBuffered)
{
    const qint64 baseline = cloud->residentBytes();
    ASSERT_GT(baseline, 0);
    const QByteArray signIn = "POST /auth/sign-in/email-otp HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://127.0.0.1\r\n"
                              "Content-Type: application/json\r\n";
    struct Case {
        const char* what;
        QByteArray head;
        const char* status;
    };
    const std::vector<Case> cases{
        {"a 300 MB body announced", signIn + "Content-Length: 300000000\r\n\r\n{\"email\":\"", "HTTP/1.1 413"},
        {"one byte over the limit", signIn + "Content-Length: 2097153\r\n\r\n{\"email\":\"", "HTTP/1.1 413"},
        {"an endless chunked body", signIn + "Transfer-Encoding: chunked\r\n\r\n100000\r\n", "HTTP/1.1 411"},
        {"a short length followed by endless bytes", signIn + "Content-Length: 2\r\n\r\n{}", "HTTP/1.1 431"},
        {"an endless header", signIn + "X-Filler: ", "HTTP/1.1 431"},
    };
    for (const Case& k : cases) {
        RawTlsConnection raw(cloud->restBase(), http->sslConfiguration());
        ASSERT_TRUE(raw.encrypted) << k.what;
        raw.write(k.head);
        const auto [peak, written] = flood(raw, 300LL * 1024 * 1024);
        const QByteArray answer = received + raw.readUntilClosed(5'000);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 4") && answer.contains(k.status)) << k.what << ": " << answer.left(200).toStdString();
        EXPECT_TRUE(answer.contains("{\"error\":\"INVALID_REQUEST\"}")) << k.what;
        EXPECT_LT(peak - baseline, memoryAllowance) << k.what << ": resident " << peak << " after " << written << " bytes";
        std::cout << "[ figures  ] " << k.what << ": " << written / (1024 * 1024) << " MiB sent, resident grew by "
                  << (peak - baseline) / 1024 << " KiB" << std::endl;
    }

    // A body right at the limit is still read and answered.
    const QByteArray largest = "{\"email\":\"x@example.test\",\"otp\":\"" + QByteArray(2 * 1024 * 1024 - 64, '1') + "\"}";
    QUrl url = cloud->restBase();
    url.setPath(QStringLiteral("/auth/sign-in/email-otp"));
    EXPECT_EQ(http->send(url, largest, {{"Origin", "https://127.0.0.1"}}).status, 400);
    expectServing();
}

TEST_P(ServerLimitsIntegrationTest, RelayFramesLargerThanAMessageCloseTheSocket)
{
    auto a = account();
    const QByteArray device = QByteArray::fromStdString(upperUuid());
    const qint64 baseline = cloud->residentBytes();
    RawTlsConnection raw(cloud->relayBase(), http->sslConfiguration());
    ASSERT_TRUE(raw.encrypted);
    raw.write(upgradeRequest({{"Authorization", "Bearer " + a->bearer().toLatin1()}, {"x-tv-device", device}}));
    ASSERT_TRUE(raw.readUntil("\r\n\r\n").startsWith("HTTP/1.1 101"));
    // One masked binary frame announcing 400 MiB, then its payload.
    QByteArray header("\x82\xff", 2);
    const quint64 length = 400ULL * 1024 * 1024;
    for (int shift = 56; shift >= 0; shift -= 8)
        header.append(char((length >> shift) & 0xff));
    header.append("\x01\x02\x03\x04", 4);
    raw.write(header);
    const auto [peak, written] = flood(raw, qint64(length));
    raw.readUntilClosed(5'000);
    EXPECT_NE(raw.socket.state(), QAbstractSocket::ConnectedState) << "the relay closes the socket";
    EXPECT_LT(peak - baseline, memoryAllowance) << "resident " << peak << " after " << written << " bytes";
    std::cout << "[ figures  ] 400 MiB frame: " << written / (1024 * 1024) << " MiB sent, resident grew by "
              << (peak - baseline) / 1024 << " KiB" << std::endl;

    // A message at the contract's size still arrives.
    RelayTestClient relay(cloud->relayBase(), http->sslConfiguration());
    ASSERT_TRUE(relay.openAccount(a->bearer(), QString::fromLatin1(device)));
    ASSERT_TRUE(relay.nextJson());
    relay.sendText(QString(32'000, QLatin1Char('x')));
    relay.sendText(QStringLiteral("ping"));
    std::optional<QString> frame;
    do
        frame = relay.next();
    while (frame && *frame != QLatin1String("pong"));
    EXPECT_TRUE(frame) << "a 32,000-byte frame is no reason to close";
    expectServing();
}

TEST_P(ServerLimitsIntegrationTest, StalledAndIdleConnectionsAreCutOff)
{
    const auto closedWithin = [](QAbstractSocket& socket, int ms) {
        QElapsedTimer timer;
        timer.start();
        while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < ms) {
            socket.waitForReadyRead(100);
            socket.readAll();
        }
        return socket.state() == QAbstractSocket::UnconnectedState;
    };
    const int margin = 15'000; // generous: a loaded machine

    const qint64 baseline = cloud->residentBytes();
    // A TCP connection that never starts TLS.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, quint16(cloud->restBase().port()));
    ASSERT_TRUE(silent.waitForConnected(5'000));
    EXPECT_TRUE(closedWithin(silent, requestTimeoutMs + margin)) << "no TLS handshake";

    // Half a request, on both servers.
    for (const QUrl& base : {cloud->restBase(), cloud->relayBase()}) {
        RawTlsConnection half(base, http->sslConfiguration());
        ASSERT_TRUE(half.encrypted);
        half.write("POST /auth/token HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"email\":");
        // Trickling bytes does not extend the request's time.
        QElapsedTimer timer;
        timer.start();
        QByteArray answer;
        while (half.socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < requestTimeoutMs + margin) {
            half.write(" ");
            half.socket.waitForReadyRead(200);
            answer += half.socket.readAll();
        }
        EXPECT_NE(half.socket.state(), QAbstractSocket::ConnectedState) << base.toString().toStdString();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 408")) << answer.toStdString();
    }

    // A kept-alive connection after a complete request.
    RawTlsConnection idle(cloud->restBase(), http->sslConfiguration());
    ASSERT_TRUE(idle.encrypted);
    idle.write("GET /auth/token/anonymous HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(idle.readUntil("}").startsWith("HTTP/1.1 200"));
    QElapsedTimer idleTimer;
    idleTimer.start();
    EXPECT_TRUE(closedWithin(idle.socket, idleTimeoutMs + margin)) << "idle after its answer";
    EXPECT_GE(idleTimer.elapsed(), idleTimeoutMs / 2) << "but not before its idle time";
    EXPECT_LT(cloud->residentBytes() - baseline, memoryAllowance);
    std::cout << "[ figures  ] stalled and idle connections: resident grew by " << (cloud->residentBytes() - baseline) / 1024
              << " KiB" << std::endl;
    expectServing();
}

TEST_P(ServerLimitsIntegrationTest, TheConnectionCapTurnsAwayTheNextPeerOnly)
{
    // The REST port's own cap; each server counts its connections.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < maxConnections; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, quint16(cloud->restBase().port()));
        ASSERT_TRUE(s->waitForConnected(5'000));
        held.push_back(std::move(s));
    }
    // Let the server accept them all before the next one knocks.
    QThread::msleep(300);
    for (auto& s : held)
        s->waitForReadyRead(10);
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, quint16(cloud->restBase().port()));
    ASSERT_TRUE(extra.waitForConnected(5'000));
    QElapsedTimer timer;
    timer.start();
    while (extra.state() == QAbstractSocket::ConnectedState && timer.elapsed() < requestTimeoutMs - 300)
        extra.waitForReadyRead(50);
    EXPECT_EQ(extra.state(), QAbstractSocket::UnconnectedState) << "closed at once, before any time-out";
    int stillOpen = 0;
    for (auto& s : held)
        stillOpen += s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    EXPECT_EQ(stillOpen, maxConnections) << "the connections already held are kept";
    EXPECT_EQ(http->send(relayUrl("/v1/nowhere"), "{}").status, 404) << "the relay has a cap of its own";

    // A crowd of peers knocking while the cap is reached costs the server nothing it keeps.
    const qint64 baseline = cloud->residentBytes();
    qint64 peak = baseline;
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 400; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, quint16(cloud->restBase().port()));
        s->write(QByteArray(4096, 'x'));
        crowd.push_back(std::move(s));
        if (i % 50 == 49) {
            for (auto& c : crowd)
                c->waitForReadyRead(1);
            peak = std::max(peak, cloud->residentBytes());
            crowd.clear();
        }
    }
    EXPECT_LT(peak - baseline, memoryAllowance) << "resident " << peak;
    std::cout << "[ figures  ] 400 connections over the cap: resident grew by " << (peak - baseline) / 1024 << " KiB" << std::endl;

    held.clear();
    QElapsedTimer again;
    again.start();
    int status = 0;
    while (status != 200 && again.elapsed() < 10'000)
        status = http->fetchAnonymousToken().status;
    EXPECT_EQ(status, 200) << "served again once connections end";
}

TEST_P(ServerLimitsIntegrationTest, SilentRelaySocketsExpireAndLeavePresence)
{
    auto a = account();
    const QString silentDevice = QString::fromStdString(upperUuid());
    const QString talkingDevice = QString::fromStdString(upperUuid());
    RelayTestClient talking(cloud->relayBase(), http->sslConfiguration());
    ASSERT_TRUE(talking.openAccount(a->bearer(), talkingDevice));
    ASSERT_TRUE(talking.nextJson());
    RelayTestClient silent(cloud->relayBase(), http->sslConfiguration());
    ASSERT_TRUE(silent.openAccount(a->bearer(), silentDevice));
    ASSERT_TRUE(silent.nextJson());
    const auto lists = [](const json& frame, const QString& device) {
        const auto& devices = frame.value("devices", json::array());
        return std::find(devices.begin(), devices.end(), device.toStdString()) != devices.end();
    };
    ASSERT_TRUE(talking.waitFor([&](const json& f) { return f["type"] == "presence" && lists(f, silentDevice); }));

    // The talking client pings more often than the limit; the silent one has lost its network.
    QElapsedTimer timer;
    timer.start();
    std::optional<json> left;
    while (!left && timer.elapsed() < relaySilenceMs + 20'000) {
        talking.sendText(QStringLiteral("ping"));
        QElapsedTimer beat;
        beat.start();
        while (!left && beat.elapsed() < 500) {
            const auto text = talking.next(100);
            if (!text || *text == QLatin1String("pong"))
                continue;
            const json frame = Json::parse(text->toUtf8());
            if (frame["type"] == "presence" && !lists(frame, silentDevice))
                left = frame;
        }
    }
    ASSERT_TRUE(left) << "the silent device leaves presence";
    EXPECT_TRUE(lists(*left, talkingDevice));
    EXPECT_GE(timer.elapsed(), relaySilenceMs / 2) << "not before its time";
    EXPECT_TRUE(silent.waitClosed(5'000)) << "the silent socket is closed";
    EXPECT_TRUE(talking.connected()) << "a socket that talks stays";
}

TAVRIN_CLOUD_BACKENDS(ServerLimitsIntegrationTest);

} // namespace
} // namespace tavrin::test
