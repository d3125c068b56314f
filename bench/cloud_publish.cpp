// Publishes per second against a real tavrin-cloud over HTTPS on loopback (SQLite in a temporary
// directory, or PostgreSQL when TAVRIN_TEST_POSTGRES_URL is set): one caller at a time, and many in flight.
#include "Platform/Crypto/Crypto.h"
#include "Platform/Json/Json.h"
#include "Platform/Core/Uuid.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace tavrin;

namespace {

// One server process for the whole run, with one signed-in account.
class Cloud {
public:
    // The server starts on the first call, not at load, so it can use the QCoreApplication built
    // in main. Later calls return the same signed-in object. If the constructor throws, the next
    // call tries again.
    static Cloud& instance()
    {
        static Cloud cloud;
        return cloud;
    }

    // A null `body` makes a GET, anything else a POST. The sign-in steps pass `authorized` as
    // false because `token_` is still empty then. The caller must hand the reply to wait(), which
    // disposes of it.
    QNetworkReply* post(QNetworkAccessManager& network, const QString& path, const json& body, bool authorized = true)
    {
        QUrl url = base_;
        url.setPath(path);
        QNetworkRequest request(url);
        request.setSslConfiguration(ssl_);
        // Over HTTP/1.1 a connection carries one request at a time, so publishes in flight
        // together need several connections.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (authorized)
            request.setRawHeader("Authorization", "Bearer " + token_);
        if (!cookie_.isEmpty())
            request.setRawHeader("Cookie", cookie_);
        return body.is_null() ? network.get(request) : network.post(request, Json::dump(body));
    }

    QByteArray wait(QNetworkReply* reply)
    {
        // A reply may have finished while an earlier one was being waited for. Its signal would
        // not come again, and the loop would never quit.
        if (!reply->isFinished()) {
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        const QByteArray cookie = reply->rawHeader("Set-Cookie");
        reply->deleteLater();
        // A request that got no HTTP response has status 0, so it throws here too.
        if (status != 200)
            throw std::runtime_error("HTTP " + std::to_string(status) + ": " + body.toStdString());
        // Keeps only the name and value: "a=b; Path=/" becomes "a=b". post() sends it back from
        // then on, which is how the token request carries the session.
        if (!cookie.isEmpty())
            cookie_ = cookie.left(cookie.indexOf(';'));
        return body;
    }

    static json publishBody(const std::string& device)
    {
        // Only the id and the digest made from it differ between calls; the 600 bytes of data stay
        // the same.
        const std::string id = Uuid::lowerText(Uuid::random()).toStdString();
        // A typical text clip: a few hundred bytes of sealed Base64, content unique per call.
        return json{{"p_action", "publish"},
                    {"p_data", json{{"id", id}, {"device", device}, {"parts", 1}, {"part", 0},
                                    {"data", std::string(600, 'Q')}, {"digest", Crypto::sha256(QByteArray::fromStdString(id)).toHex().toStdString()},
                                    {"historyOnly", false}}}};
    }

private:
    Cloud()
    {
        process_.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/tavrin-cloud"));
        // The server is given port 0, and the address actually used is read from its first output
        // line below.
        QStringList arguments{QStringLiteral("--data"), dir_.path(), QStringLiteral("--port"), QStringLiteral("0"),
                              QStringLiteral("--relay-port"), QStringLiteral("0")};
        if (const QString pg = qEnvironmentVariable("TAVRIN_TEST_POSTGRES_URL"); !pg.isEmpty())
            arguments << QStringLiteral("--database") << pg;
        process_.setArguments(arguments);
        process_.setStandardErrorFile(QDir(dir_.path()).filePath(QStringLiteral("cloud.log")));
        process_.start();
        QByteArray out;
        const QDeadlineTimer deadline(20'000);
        // Output can arrive in pieces, so it is gathered until a full line is there, for at most
        // 20 seconds.
        while (!out.contains('\n') && !deadline.hasExpired()) {
            process_.waitForReadyRead(100);
            out += process_.readAllStandardOutput();
        }
        QString ca, outbox;
        // The line holds space-separated key=value fields in any order; mid() cuts off the key,
        // five characters for "rest=".
        for (const QString& field : QString::fromUtf8(out.left(out.indexOf('\n'))).split(QLatin1Char(' '))) {
            if (field.startsWith(QLatin1String("rest=")))
                base_ = QUrl(field.mid(5));
            else if (field.startsWith(QLatin1String("ca=")))
                ca = field.mid(3);
            else if (field.startsWith(QLatin1String("outbox=")))
                outbox = field.mid(7);
        }
        if (!base_.isValid())
            throw std::runtime_error("tavrin-cloud did not start");
        // Must come before the first post(), which copies this configuration into its request. The
        // server's own CA replaces the default list.
        ssl_ = QSslConfiguration::defaultConfiguration();
        ssl_.setCaCertificates(QSslCertificate::fromPath(ca));

        QNetworkAccessManager network;
        const std::string email = "bench@example.test";
        wait(post(network, QStringLiteral("/auth/email-otp/send-verification-otp"), json{{"email", email}, {"type", "sign-in"}}, false));
        QThread::msleep(50);
        const QStringList files = QDir(outbox).entryList({QStringLiteral("*.json")}, QDir::Files);
        QFile file(QDir(outbox).filePath(files.value(0)));
        file.open(QIODevice::ReadOnly);
        const std::string code = Json::parse(file.readAll())["code"];
        wait(post(network, QStringLiteral("/auth/sign-in/email-otp"), json{{"email", email}, {"otp", code}}, false));
        token_ = QByteArray::fromStdString(Json::parse(wait(post(network, QStringLiteral("/auth/token"), nullptr, false)))["token"]);
    }

    ~Cloud()
    {
        process_.terminate();
        process_.waitForFinished(5'000);
    }

    // Declared before `process_`, so it is destroyed after it and the directory outlives the
    // server's process object.
    QTemporaryDir dir_;
    QProcess process_;
    QUrl base_;
    QSslConfiguration ssl_;
    QByteArray token_;
    QByteArray cookie_;
};

// Building the server falls outside the timed loop, but the new manager has no open connection, so
// the first iteration also pays for the TLS handshake.
void BM_PublishOneAtATime(benchmark::State& state)
{
    Cloud& cloud = Cloud::instance();
    QNetworkAccessManager network;
    const std::string device = Uuid::upperText(Uuid::random()).toStdString();
    for (auto _ : state)
        cloud.wait(cloud.post(network, QStringLiteral("/rest/v1/rpc/clipboard_sync_v3"), Cloud::publishBody(device)));
    state.SetItemsProcessed(state.iterations());
}
// Real time is needed because the work is mostly waiting for another process, which this thread's
// CPU time would miss.
BENCHMARK(BM_PublishOneAtATime)->UseRealTime()->Unit(benchmark::kMicrosecond);

// `range(0)` publishes in flight at once, spread over connections of four clients.
void BM_PublishInFlight(benchmark::State& state)
{
    Cloud& cloud = Cloud::instance();
    std::vector<std::unique_ptr<QNetworkAccessManager>> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(std::make_unique<QNetworkAccessManager>());
    const std::string device = Uuid::upperText(Uuid::random()).toStdString();
    const int inFlight = int(state.range(0));
    for (auto _ : state) {
        std::vector<QNetworkReply*> replies;
        // Requests go round the clients in turn: 8 in flight gives each client 2, and 24 gives
        // each 6, the number of parallel HTTP/1.1 connections Qt opens to one host.
        for (int i = 0; i < inFlight; ++i)
            replies.push_back(cloud.post(*clients[size_t(i % 4)], QStringLiteral("/rest/v1/rpc/clipboard_sync_v3"), Cloud::publishBody(device)));
        // Each wait runs the event loop for all replies, so the order doesn't hold the others
        // back. An iteration lasts until the slowest publish is done.
        for (QNetworkReply* reply : replies)
            cloud.wait(reply);
    }
    // An iteration is a whole batch: 100 iterations at 24 in flight count as 2400 publishes.
    state.SetItemsProcessed(state.iterations() * inFlight);
}
BENCHMARK(BM_PublishInFlight)->Arg(8)->Arg(24)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must exist before any benchmark runs, since the event loops, the network managers and
    // applicationDirPath() depend on it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
