// What the cloud client adds to a remote procedure call: a token-cached CloudAPI::rpc round trip
// against a real tavrin-cloud over HTTPS on loopback, next to a bare HTTPS request of the same
// bytes to the same server on a plain QNetworkAccessManager, in the same run.
#include "Shared/Cloud/CloudAPI.h"
#include "support/FileKeychain.h"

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
#include <QTimer>
#include <benchmark/benchmark.h>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace tavrin;

namespace {

// Drives the event loop until `task` has finished; its exception is rethrown.
template<typename T>
T run(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T>& v, std::exception_ptr& e, bool& d) -> QCoro::Task<void> {
        try {
            v.emplace(co_await t);
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    }(std::move(task), value, error, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

// One server and one signed-in client for the whole run.
class Setup {
public:
    static Setup& instance()
    {
        static Setup setup;
        return setup;
    }

    CloudAPI& api() { return *api_; }
    // A client given the session: it reads no shared-session marker around its calls.
    CloudAPI& given()
    {
        if (!given_) {
            CloudAPI::Options options;
            options.endpoints = api_->endpoints();
            options.initialCredentials = api_->credentials();
            options.persistCredentials = [](const CloudCredentials&) {};
            given_ = std::make_unique<CloudAPI>(options);
        }
        return *given_;
    }
    QUrl procedure() const { return api_->endpoints().sync; }
    const QSslConfiguration& tls() const { return api_->sslConfiguration(); }
    QString token() { return run(api_->token()); }

private:
    Setup()
    {
        qputenv("TAVRIN_HOME", QFile::encodeName(home_.path()));
        process_.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/tavrin-cloud"));
        process_.setArguments({QStringLiteral("--data"), data_.path(), QStringLiteral("--port"), QStringLiteral("0"),
                               QStringLiteral("--relay-port"), QStringLiteral("0")});
        process_.setStandardErrorFile(QDir(data_.path()).filePath(QStringLiteral("cloud.log")));
        process_.start();
        QByteArray out;
        const QDeadlineTimer deadline(20'000);
        while (!out.contains('\n') && !deadline.hasExpired()) {
            process_.waitForReadyRead(100);
            out += process_.readAllStandardOutput();
        }
        QUrl rest, relay;
        QString outbox;
        for (const QString& field : QString::fromUtf8(out.left(out.indexOf('\n'))).split(QLatin1Char(' '))) {
            if (field.startsWith(QLatin1String("rest=")))
                rest = QUrl(field.mid(5));
            else if (field.startsWith(QLatin1String("relay=")))
                relay = QUrl(field.mid(6));
            else if (field.startsWith(QLatin1String("ca=")))
                qputenv("TAVRIN_CA_FILE", QFile::encodeName(field.mid(3)));
            else if (field.startsWith(QLatin1String("outbox=")))
                outbox = field.mid(7);
        }
        if (!rest.isValid())
            throw std::runtime_error("tavrin-cloud did not start");

        CloudAPI::Options options;
        options.endpoints = CloudEndpoints::at(rest, relay);
        api_ = std::make_unique<CloudAPI>(options);
        const QString email = QStringLiteral("bench@example.test");
        run([](CloudAPI& api, QString address) -> QCoro::Task<bool> {
            co_await api.sendCode(address);
            co_return true;
        }(*api_, email));
        QString code;
        for (int i = 0; i < 100 && code.isEmpty(); ++i) {
            const QStringList files = QDir(outbox).entryList({QStringLiteral("*.json")}, QDir::Files);
            if (!files.isEmpty()) {
                QFile file(QDir(outbox).filePath(files.first()));
                if (file.open(QIODevice::ReadOnly))
                    code = Json::fromStd(Json::parse(file.readAll())["code"].get<std::string>());
            }
            QThread::msleep(20);
        }
        run(api_->login(email, code));
    }

    ~Setup()
    {
        given_.reset();
        api_.reset();
        process_.terminate();
        process_.waitForFinished(5'000);
    }

    QTemporaryDir home_;
    QTemporaryDir data_;
    QProcess process_;
    std::unique_ptr<CloudAPI> api_;
    std::unique_ptr<CloudAPI> given_;
};

// The client's whole path: shared-session checks, token from its cache, request, answer rules, log line.
void BM_TokenCachedProcedure(benchmark::State& state)
{
    Setup& setup = Setup::instance();
    setup.token();
    for (auto _ : state)
        benchmark::DoNotOptimize(run(setup.api().rpc(QStringLiteral("head"))));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TokenCachedProcedure)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same without the two shared-session reads of the keychain (the verification service's clients).
void BM_TokenCachedProcedureGivenSession(benchmark::State& state)
{
    CloudAPI& api = Setup::instance().given();
    run(api.token());
    for (auto _ : state)
        benchmark::DoNotOptimize(run(api.rpc(QStringLiteral("head"))));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TokenCachedProcedureGivenSession)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same bytes (URL, headers, body) on a plain manager, read whole, nothing checked.
void BM_BareHttpsRequest(benchmark::State& state)
{
    Setup& setup = Setup::instance();
    QNetworkAccessManager network;
    QNetworkRequest request(setup.procedure());
    request.setSslConfiguration(setup.tls());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer " + setup.token().toUtf8());
    const QByteArray body = Json::dump(json{{"p_action", "head"}, {"p_data", json::object()}});
    for (auto _ : state) {
        QNetworkReply* reply = network.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            state.SkipWithError("request failed");
        benchmark::DoNotOptimize(reply->readAll());
        reply->deleteLater();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareHttpsRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    tavrin::test::chooseFileKeychain();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
