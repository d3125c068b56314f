// What the cloud client adds to a remote procedure call: a token-cached CloudAPI::rpc round trip
// against a real tavrin-cloud over HTTPS on loopback, next to a bare HTTPS request of the same
// bytes to the same server on a plain QNetworkAccessManager, interleaved; the run ends with the ratio.
// Twice: with the session in the file keychain (tests, headless runs) and in the Secret Service of a
// private gnome-keyring, where the programs keep it on a desktop.
#include "Platform/Keychain/FileKeychainBackend.h"
#include "Platform/Keychain/KeychainBackend.h"
#include "Platform/Keychain/SecretServiceKeychainBackend.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "support/FileKeychain.h"
#include "support/SecretServiceSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <map>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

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

// A bare HTTPS request of the procedure's bytes (URL, headers, body) on a plain manager, read whole,
// nothing checked.
class BareRequest {
public:
    explicit BareRequest(Setup& setup)
        : request_(setup.procedure()), body_(Json::dump(json{{"p_action", "head"}, {"p_data", json::object()}}))
    {
        request_.setSslConfiguration(setup.tls());
        request_.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request_.setRawHeader("Accept", "application/json");
        request_.setRawHeader("Content-Type", "application/json");
        request_.setRawHeader("Authorization", "Bearer " + setup.token().toUtf8());
    }

    bool send()
    {
        QNetworkReply* reply = network_.post(request_, body_);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const bool ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        benchmark::DoNotOptimize(reply->readAll());
        reply->deleteLater();
        return ok;
    }

private:
    QNetworkAccessManager network_;
    QNetworkRequest request_;
    QByteArray body_;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
    double procedure = 0, given = 0, bare = 0;
};
Figures last;
Figures secretService;

// Each iteration makes every call once, in an order that turns every iteration, so load on the
// shared machine falls on all alike; one of each goes first, so every connection is open. The
// medians of each call's times in microseconds, or nothing when a call failed.
std::optional<std::vector<double>> interleaved(benchmark::State& state, const std::vector<std::function<bool()>>& calls)
{
    const std::size_t n = calls.size();
    std::vector<std::vector<double>> samples(n);
    for (const auto& call : calls)
        call();
    std::size_t turn = 0;
    for (auto _ : state) {
        double iteration = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t which = (turn + k) % n;
            QElapsedTimer timer;
            timer.start();
            if (!calls[which]()) {
                state.SkipWithError("a call failed");
                return std::nullopt;
            }
            const double us = double(timer.nsecsElapsed()) / 1e3;
            samples[which].push_back(us);
            iteration += us;
        }
        state.SetIterationTime(iteration / 1e6);
        turn = (turn + 1) % n;
    }
    std::vector<double> medians;
    for (auto& s : samples)
        medians.push_back(median(std::move(s)));
    return medians;
}

// The client's whole path (shared-session checks, token from its cache, request, answer rules, log
// line), the same without the two shared-session reads of the keychain (the verification service's
// clients), and the bare request. The ratios are of medians.
void BM_ProcedureVsBareHttps(benchmark::State& state)
{
    Setup& setup = Setup::instance();
    setup.token();
    CloudAPI& given = setup.given();
    run(given.token());
    BareRequest bare(setup);
    const auto medians = interleaved(state, {
        [&] { return !run(setup.api().rpc(QStringLiteral("head"))).is_discarded(); },
        [&] { return !run(given.rpc(QStringLiteral("head"))).is_discarded(); },
        [&] { return bare.send(); },
    });
    if (!medians)
        return;
    last = {(*medians)[0], (*medians)[1], (*medians)[2]};
    state.counters["procedure_us"] = last.procedure;
    state.counters["given_session_us"] = last.given;
    state.counters["bare_https_us"] = last.bare;
    state.counters["procedure_vs_bare"] = last.procedure / last.bare;
    state.counters["given_vs_bare"] = last.given / last.bare;
}
BENCHMARK(BM_ProcedureVsBareHttps)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);

// The same call with the session and its marker in the Secret Service, against the bare request.
void BM_ProcedureVsBareHttpsSecretService(benchmark::State& state)
{
    Setup& setup = Setup::instance();
    QString why;
    if (!test::SecretServiceSession::get(why)) {
        state.SkipWithError(("no Secret Service: " + why).toStdString().c_str());
        return;
    }
    const std::shared_ptr<KeychainBackend> files = KeychainBackend::system();
    std::map<QString, std::optional<QByteArray>> items;
    for (const QString& account : {QStringLiteral("cloud-session"), QStringLiteral("cloud-session-generation")})
        items[account] = SecureKeychain::get(account, true);
    // Its file keychain is an empty one: the container's items stay where the other benchmarks read them.
    const QTemporaryDir noFiles;
    KeychainBackend::setSystem(
        std::make_shared<SecretServiceKeychainBackend>(std::make_shared<FileKeychainBackend>(noFiles.path())));
    for (const auto& [account, value] : items)
        SecureKeychain::set(value, account, true);
    {
        CloudAPI::Options options;
        options.endpoints = setup.api().endpoints();
        CloudAPI api(options);
        run(api.token());
        BareRequest bare(setup);
        const auto medians = interleaved(state, {
            [&] { return !run(api.rpc(QStringLiteral("head"))).is_discarded(); },
            [&] { return bare.send(); },
        });
        if (medians)
            secretService = {(*medians)[0], 0, (*medians)[1]};
        state.counters["procedure_us"] = secretService.procedure;
        state.counters["bare_https_us"] = secretService.bare;
        state.counters["procedure_vs_bare"] = secretService.bare > 0 ? secretService.procedure / secretService.bare : 0;
    }
    KeychainBackend::setSystem(files);
}
BENCHMARK(BM_ProcedureVsBareHttpsSecretService)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

// One read of the shared session's marker, as the client makes before and after each call.
void BM_SharedSessionMarkerRead(benchmark::State& state)
{
    Setup::instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(SecureKeychain::get(QStringLiteral("cloud-session-generation"), true));
}
BENCHMARK(BM_SharedSessionMarkerRead)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    tavrin::test::chooseFileKeychain();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (last.bare > 0)
        std::printf("remote call %.0f us (given the session %.0f us) / bare HTTPS %.0f us = %.2fx (%.2fx), medians, "
                    "interleaved\n",
                    last.procedure, last.given, last.bare, last.procedure / last.bare, last.given / last.bare);
    if (secretService.bare > 0)
        std::printf("with the session in the Secret Service: remote call %.0f us / bare HTTPS %.0f us = %.2fx, medians, "
                    "interleaved\n",
                    secretService.procedure, secretService.bare, secretService.procedure / secretService.bare);
    benchmark::Shutdown();
    return 0;
}
