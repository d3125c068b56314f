// Change-message latency of the relay on loopback: one device of an account publishes over HTTPS,
// another connection of the same account receives the "change" frame over WSS. Runs tavrin-cloud
// (built beside this program) as a real process on ephemeral ports with a fresh data directory.
#include "Platform/Json/Json.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <cstdio>
#include <memory>
#include <optional>

using tavrin::json;
namespace Json = tavrin::Json;

namespace {

// One monotonic clock for the publisher and the listener.
const QElapsedTimer& clock()
{
    // Started on the first call and shared from then on, so a time taken when sending can be
    // subtracted from one taken in the listener.
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

// Runs the event loop until `done` holds or the time is up.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // The condition is checked before the deadline, so one that already holds returns true
    // whatever the time limit. Network replies and socket messages arrive only while events are
    // processed, which is why this loop does not simply sleep.
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Owns the server process and its data directory. The addresses, the certificate path and the
// outbox are known only after start() has returned true, so clients and listeners are made after
// that.
class Cloud {
public:
    bool start()
    {
        process_.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/tavrin-cloud"));
        // Port 0 lets the system choose free ports; the real ones are read from the line the
        // server prints.
        process_.setArguments({"--data", data_.path(), "--host", "127.0.0.1", "--port", "0", "--relay-port", "0"});
        // Keeping standard error apart stops log text from mixing with the address line.
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        if (!process_.waitForStarted(5'000))
            return false;
        QByteArray out;
        QDeadlineTimer deadline(20'000);
        // The line may arrive in pieces, so output is collected until a newline is seen or 20
        // seconds have passed.
        while (!deadline.hasExpired() && !out.contains('\n')) {
            process_.waitForReadyRead(100);
            out += process_.readAllStandardOutput();
        }
        for (const QString& field : QString::fromUtf8(out.left(out.indexOf('\n'))).split(' ')) {
            // Everything after the first equals sign is the value, further ones included:
            // "outbox=/tmp/a=b" gives the key "outbox" and the value "/tmp/a=b". Fields are split
            // at spaces, so a value cannot contain one.
            const QString key = field.section('=', 0, 0), value = field.section('=', 1);
            if (key == "rest")
                rest = QUrl(value);
            else if (key == "relay")
                relay = QUrl(value);
            else if (key == "ca")
                ca = value;
            else if (key == "outbox")
                outbox = value;
        }
        // Both addresses start out empty, and an empty URL is not valid, so a missing field makes
        // the start fail.
        return rest.isValid() && relay.isValid();
    }

    ~Cloud()
    {
        // The server gets five seconds to end by itself and is killed after that, so it is gone
        // before its data directory is removed.
        process_.terminate();
        if (!process_.waitForFinished(5'000))
            process_.kill();
    }

    // Looks through the JSON files in the server's outbox for a mail to this address, for up to
    // five seconds. An address should be used for one sign-in only, as the first file that matches
    // is taken.
    std::optional<QString> code(const QString& email) const
    {
        QDeadlineTimer deadline(5'000);
        while (!deadline.hasExpired()) {
            QDir dir(outbox);
            for (const QString& name : dir.entryList({"*.json"}, QDir::Files)) {
                QFile file(dir.filePath(name));
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                // With exceptions off, text that does not parse gives a value that is not an
                // object. A file caught half written is skipped and read again on the next round.
                const json message = json::parse(file.readAll().toStdString(), nullptr, false);
                if (message.is_object() && message.value("to", "") == email.toStdString())
                    return QString::fromStdString(message.value("code", ""));
            }
            // A plain sleep is enough here, because the files are written by another process and
            // nothing in this one has to run.
            QThread::msleep(20);
        }
        return std::nullopt;
    }

    QUrl rest, relay;
    QString ca, outbox;

private:
    // Declared before the process, so the directory is destroyed after it.
    QTemporaryDir data_;
    QProcess process_;
};

// One signed-in device that talks to the server over HTTPS. It keeps a reference to the Cloud,
// which must outlive it and must have been started, since the constructor reads the certificate
// path.
class Client {
public:
    explicit Client(const Cloud& cloud) : cloud_(cloud)
    {
        ssl_ = QSslConfiguration::defaultConfiguration();
        // This replaces the system's certificate list, so only the server's own authority is
        // accepted.
        ssl_.setCaCertificates(QSslCertificate::fromPath(cloud.ca));
    }

    // The status stays 0 when no HTTP answer came, and a body that is not JSON becomes a discarded
    // value instead of an exception.
    struct Answer {
        int status = 0;
        json body;
        QList<QNetworkReply::RawHeaderPair> headers;
    };

    // Sends a POST when there is a body and a GET when there is none, and waits up to 15 seconds.
    // Events are processed while it waits, so a listener's handler can run before this returns.
    Answer send(const QString& path, const std::optional<json>& body, const QList<QPair<QByteArray, QByteArray>>& headers)
    {
        QUrl url = cloud_.rest;
        url.setPath(path);
        QNetworkRequest request(url);
        request.setSslConfiguration(ssl_);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        for (const auto& [k, v] : headers)
            request.setRawHeader(k, v);
        QNetworkReply* reply;
        if (body) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            reply = network_.post(request, Json::dump(*body));
        } else {
            reply = network_.get(request);
        }
        waitUntil([reply] { return reply->isFinished(); }, 15'000);
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = json::parse(reply->readAll().toStdString(), nullptr, false);
        a.headers = reply->rawHeaderPairs();
        reply->deleteLater();
        return a;
    }

    // Signs in as a real client would: ask for a code, read it from the outbox, trade it for a
    // session cookie, and trade the cookie for the bearer token that publish() and the listener
    // need.
    bool signIn()
    {
        // The random part makes a new account each time, so no earlier mail in the outbox can
        // match.
        const QString email = QStringLiteral("bench-%1@example.test").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QList<QPair<QByteArray, QByteArray>> origin{{"Origin", "https://127.0.0.1"}};
        if (send("/auth/email-otp/send-verification-otp", json{{"email", email.toStdString()}, {"type", "sign-in"}}, origin).status != 200)
            return false;
        const auto otp = cloud_.code(email);
        if (!otp)
            return false;
        const Answer signedIn = send("/auth/sign-in/email-otp", json{{"email", email.toStdString()}, {"otp", otp->toStdString()}}, origin);
        QByteArray cookie;
        for (const auto& [k, v] : signedIn.headers)
            if (k.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
                for (const QNetworkCookie& c : QNetworkCookie::parseCookies(v))
                    cookie = c.name() + '=' + c.value();
        const Answer token = send("/auth/token", std::nullopt, {{"Origin", "https://127.0.0.1"}, {"Cookie", cookie}});
        bearer = QByteArray::fromStdString(token.body.value("token", ""));
        return !bearer.isEmpty();
    }

    Answer publish(const QString& device, int n)
    {
        const std::string data(512, 'A');
        // The random UUID makes the digest different for each publish, although the 512 bytes of
        // data stay the same.
        const QByteArray digest = QCryptographicHash::hash(QByteArray::number(n) + QUuid::createUuid().toByteArray(),
                                                           QCryptographicHash::Sha256).toHex();
        const json body{{"p_action", "publish"},
                        {"p_data", {{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                                    {"device", device.toStdString()}, {"parts", 1}, {"part", 0}, {"data", data},
                                    {"digest", digest.toStdString()}, {"historyOnly", false}}}};
        return send("/rest/v1/rpc/clipboard_sync_v3", body, {{"Authorization", "Bearer " + bearer}, {"x-tv-device", device.toUtf8()}});
    }

    QSslConfiguration ssl_;
    QByteArray bearer;

private:
    const Cloud& cloud_;
    QNetworkAccessManager network_;
};

// The second connection of the account. Its handler captures this object, and the counters it
// changes are read by the benchmark on the same thread, between rounds of event processing.
class Listener {
public:
    Listener(const Cloud& cloud, const QSslConfiguration& ssl)
    {
        socket_.setSslConfiguration(ssl);
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const json frame = json::parse(text.toStdString(), nullptr, false);
            if (frame.is_object() && frame.value("type", "") == "ready")
                ready = true;
            if (frame.is_object() && frame.value("type", "") == "change" && frame.value("channel", "") == "sync") {
                ++changes;
                // The time is taken in the handler itself, so the delay until the benchmark's wait
                // loop notices the frame is not measured.
                changedAtNs = clock().nsecsElapsed();
            }
        });
        // Host and port come from the server's line; the scheme and the path are set here.
        url_ = cloud.relay;
        url_.setScheme("wss");
        url_.setPath("/v1/connect");
    }

    bool open(const QByteArray& bearer, const QString& device)
    {
        QNetworkRequest request(url_);
        request.setRawHeader("Authorization", "Bearer " + bearer);
        request.setRawHeader("x-tv-device", device.toUtf8());
        socket_.open(request);
        // Waits for the server's "ready" frame and not just for the socket to connect.
        return waitUntil([this] { return ready; }, 10'000);
    }

    bool ready = false;
    int changes = 0;
    qint64 changedAtNs = 0;

private:
    QUrl url_;
    QWebSocket socket_;
};

// Brings up the server, the signed-in client and the listener in that order. Members are destroyed
// in reverse, so the client and listener go before the cloud. An early return leaves ok false.
struct Setup {
    Cloud cloud;
    std::unique_ptr<Client> client;
    std::unique_ptr<Listener> listener;
    QString publisher = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    bool ok = false;

    Setup()
    {
        if (!cloud.start())
            return;
        client = std::make_unique<Client>(cloud);
        if (!client->signIn())
            return;
        listener = std::make_unique<Listener>(cloud, client->ssl_);
        // The listener gets a device id of its own, different from the publisher's.
        ok = listener->open(client->bearer, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    }
};

void BM_PublishToChangeFrame(benchmark::State& state)
{
    Setup setup;
    if (!setup.ok) {
        state.SkipWithError("tavrin-cloud did not start or sign-in failed");
        return;
    }
    int n = 0;
    double publishMs = 0;
    for (auto _ : state) {
        // The count is read before publishing, because the change frame may arrive while publish()
        // is still waiting for its HTTP answer.
        const int before = setup.listener->changes;
        const qint64 sentNs = clock().nsecsElapsed();
        const auto answer = setup.client->publish(setup.publisher, n++);
        publishMs += double(clock().nsecsElapsed() - sentNs) / 1e6;
        // If the frame came during publish(), the condition already holds and the wait returns at
        // once.
        if (answer.status != 200 || !waitUntil([&] { return setup.listener->changes > before; }, 5'000)) {
            state.SkipWithError("publish failed or no change frame arrived");
            return;
        }
        // From the moment the publish leaves the client to the change frame on the other connection.
        state.SetIterationTime(double(setup.listener->changedAtNs - sentNs) / 1e9);
    }
    // The mean round trip of the publish request alone: 1,500 ms over 300 publishes gives 5 ms.
    // The maximum avoids a division by zero when nothing was published.
    state.counters["publish_rtt_ms"] = benchmark::Counter(publishMs / double(std::max(1, n)));
}
BENCHMARK(BM_PublishToChangeFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace

int main(int argc, char** argv)
{
    // The application object must exist before the benchmark runs: the network classes need its
    // event loop, and the server is found through its directory path.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
