// Load on a real tavrin-cloud over HTTPS/WSS on loopback, as one account grows from 1,000 to
// 100,000 events: publish throughput with 32 clients each keeping one call in flight, "part"
// latency of the oldest and the newest event, and the delay from a publish to the change frame on
// another device's relay socket. On SQLite, on PostgreSQL and on two servers sharing one PostgreSQL
// database (clients split between them, the relay socket on the other server than the publisher).
// PostgreSQL runs need TAVRIN_TEST_POSTGRES_URL (scripts/with-postgres sets it); the account sizes
// come from TAVRIN_BENCH_EVENTS ("1000,10000,100000" by default). Each run also times the same
// publishes made in this process straight on the database, one per transaction and in batches of
// one per client (the floors the servers are measured against), and on SQLite the pages a publish
// writes to the write-ahead log.
#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/SyncService.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Json/Json.h"
#include "Platform/Core/Uuid.h"
#include "support/CloudProcess.h"
#include "support/CloudTestClient.h"
#include "support/RelayTestClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace tavrin;
using namespace tavrin::test;

namespace {

constexpr int clientCount = 32;
// Publishes timed at each account size, in rounds of the server's publishes and the floor's taken
// turn about, until the rates of both hold within ±5 % (95 % confidence over their rounds) or the
// rounds run out; the account is filled so that the rounds centre on its size.
constexpr int minRounds = 4;
constexpr int maxRounds = 16;
constexpr double holdPercent = 5;
int roundEventsFor(int events)
{
    return std::clamp(events / 64, 256, 4'096);
}
// The smallest account a size can be measured at: the events of eight rounds of each kind.
constexpr int windowEvents = 2 * 8 * 256;
constexpr int partSamples = 100;
constexpr int delaySamples = 30;

std::string newId()
{
    return Uuid::lowerText(Uuid::random()).toStdString();
}

json publishData(const std::string& id, const std::string& device)
{
    // A typical text clip: a few hundred bytes of sealed Base64, content unique per call.
    return json{{"id", id}, {"device", device}, {"parts", 1}, {"part", 0}, {"data", std::string(600, 'Q')},
                {"digest", Crypto::sha256(QByteArray::fromStdString(id)).toHex().toStdString()}, {"historyOnly", false}};
}

// One account on one or two server processes, with its publishing clients and a listening socket.
class Deployment {
public:
    enum Kind { Sqlite, Postgres, TwoServers };

    explicit Deployment(Kind kind)
    {
        const QString admin = qEnvironmentVariable("TAVRIN_TEST_POSTGRES_URL");
        CloudProcess::Options options;
        options.dataDirectory = home_.filePath(QStringLiteral("a"));
        if (kind == TwoServers) {
            admin_ = admin;
            shared_ = QStringLiteral("tavrin_load_%1").arg(QString::fromLatin1(Crypto::randomBytes(8).toHex()));
            Database::open(admin)->exec(QStringLiteral("CREATE DATABASE %1").arg(shared_));
            QUrl url(admin);
            url.setPath(QLatin1Char('/') + shared_);
            options.database = url.toString();
            options.sharedDatabase = true;
        } else if (kind == Postgres) {
            options.database = admin;
        }
        a_ = std::make_unique<CloudProcess>(options);
        floorDatabase_ = a_->databaseLocation();
        if (!a_->start())
            throw std::runtime_error("tavrin-cloud did not start: " + a_->errorText().toStdString());
        if (kind == TwoServers) {
            // One installation: the second server signs with the first one's token secret.
            options.dataDirectory = home_.filePath(QStringLiteral("b"));
            QDir().mkpath(options.dataDirectory);
            QFile::copy(QDir(a_->dataDirectory()).filePath(QStringLiteral("jwt-secret")),
                        QDir(options.dataDirectory).filePath(QStringLiteral("jwt-secret")));
            b_ = std::make_unique<CloudProcess>(options);
            if (!b_->start())
                throw std::runtime_error("second tavrin-cloud did not start: " + b_->errorText().toStdString());
        }
        account_ = std::make_unique<CloudTestClient>(*a_);
        if (account_->signInNewAccount(*a_, QStringLiteral("load@example.test")).isEmpty())
            throw std::runtime_error("sign-in failed");
        for (int i = 0; i < clientCount; ++i) {
            const CloudProcess& server = b_ && i % 2 ? *b_ : *a_;
            clients_.push_back(std::make_unique<CloudTestClient>(server));
        }
        reader_ = std::make_unique<CloudTestClient>(*a_);
        const CloudProcess& listening = b_ ? *b_ : *a_;
        listenerDevice_ = Uuid::upperText(Uuid::random());
        // Each server has a CA of its own.
        listener_ = std::make_unique<RelayTestClient>(listening.relayBase(), CloudTestClient(listening).sslConfiguration());
        refreshBearer();
        if (!listener_->openAccount(account_->bearer(), listenerDevice_) || !listener_->nextJson())
            throw std::runtime_error("relay socket did not open: " + listener_->errorText().toStdString());
        // Every client's connection is open before anything is timed.
        publish(2 * clientCount);
    }

    ~Deployment()
    {
        floorSync_.reset();
        floor_.reset();
        listener_.reset();
        a_.reset();
        b_.reset();
        if (!shared_.isEmpty()) {
            try {
                Database::open(admin_)->exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(shared_));
            } catch (const std::exception&) {
            }
        }
    }

    int events() const { return events_; }

    void refreshBearer()
    {
        if (!account_->fetchToken().ok())
            throw std::runtime_error("token refresh failed");
        for (auto& client : clients_)
            client->setBearer(account_->bearer());
        reader_->setBearer(account_->bearer());
    }

    // Publishes `count` events, every client keeping one call in flight; returns the seconds taken.
    double publish(int count)
    {
        QEventLoop loop;
        int started = 0;
        int finished = 0;
        std::string failure;
        std::function<void(CloudTestClient&)> next = [&](CloudTestClient& client) {
            if (started == count || !failure.empty())
                return;
            ++started;
            const std::string id = newId();
            QNetworkReply* reply = client.beginSync("publish", publishData(id, publisherDevice_)).reply;
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, id, clientPtr = &client] {
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (status != 200 && failure.empty())
                    failure = "publish answered " + std::to_string(status) + ": " + reply->readAll().toStdString();
                reply->deleteLater();
                if (oldestId_.empty())
                    oldestId_ = id;
                newestId_ = id;
                ++events_;
                // The listener's socket must neither fall silent nor hoard a frame per event; a
                // "state" frame is activity whose answer is JSON, unlike "pong".
                if (++finished % 500 == 0) {
                    listener_->sendText(QStringLiteral("state"));
                    listener_->clear();
                }
                if (finished == count || !failure.empty())
                    loop.quit();
                else
                    next(*clientPtr);
            });
        };
        QElapsedTimer timer;
        timer.start();
        for (auto& client : clients_)
            next(*client);
        if (count > 0)
            loop.exec();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!failure.empty())
            throw std::runtime_error(failure);
        return seconds;
    }

    // Mean milliseconds of a "part" call for event `id`.
    double partLatency(const std::string& id)
    {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < partSamples; ++i) {
            const auto r = reader_->sync("part", json{{"id", id}, {"part", 0}});
            if (r.status != 200 || !r.object.contains("data"))
                throw std::runtime_error("part answered " + std::to_string(r.status) + ": " + r.body.toStdString());
        }
        return double(timer.nsecsElapsed()) / 1e6 / partSamples;
    }

    // Median milliseconds from sending a publish to the change frame on the listener's socket.
    double changeDelay()
    {
        listener_->sendText(QStringLiteral("state"));
        listener_->quietFor(300);
        listener_->clear();
        std::vector<double> samples;
        for (int i = 0; i < delaySamples; ++i) {
            QElapsedTimer timer;
            timer.start();
            const auto pending = reader_->beginSync("publish", publishData(newId(), publisherDevice_));
            if (!listener_->waitForChange("sync", 10'000))
                throw std::runtime_error("no change frame arrived");
            samples.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!reader_->finish(pending).ok())
                throw std::runtime_error("publish failed");
            ++events_;
            listener_->clear();
        }
        std::sort(samples.begin(), samples.end());
        return samples[samples.size() / 2];
    }

    // Publishes per second of one caller running the same procedure in this process on the server's
    // own database and account, with no HTTP, TLS or event loop in between, one per transaction.
    double floorPerSecond(int count)
    {
        if (!floor_) {
            floor_ = Database::open(floorDatabase_);
            floorSync_ = std::make_unique<SyncService>(*floor_, floorBus_, systemServerClock(), 30LL * 24 * 3600 * 1000);
            floorCaller_.kind = Caller::Kind::Session;
            floorCaller_.ownerId = account_->ownerId();
        }
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i)
            floorSync_->call(QStringLiteral("publish"), publishData(newId(), publisherDevice_), floorCaller_);
        events_ += count;
        return count / (double(timer.nsecsElapsed()) / 1e9);
    }

    // The same publishes committed as the server's writer commits them when all clients wait at
    // once: batches of one per client, each batch one transaction (one function call on PostgreSQL),
    // on the server's database and account.
    double batchFloorPerSecond(int count, int batchSize = clientCount)
    {
        floorPerSecond(0);
        QElapsedTimer timer;
        timer.start();
        for (int done = 0; done < count; done += batchSize) {
            std::vector<SyncService::Publish> batch;
            for (int i = 0; i < batchSize; ++i) {
                SyncService::Publish publish;
                publish.ownerId = floorCaller_.ownerId;
                publish.now = QDateTime::currentMSecsSinceEpoch();
                const json data = publishData(newId(), publisherDevice_);
                publish.upload.id = Json::fromStd(data["id"].get<std::string>());
                publish.upload.device = Json::fromStd(publisherDevice_);
                publish.upload.data = Json::fromStd(data["data"].get<std::string>());
                publish.upload.digest = Json::fromStd(data["digest"].get<std::string>());
                batch.push_back(std::move(publish));
            }
            SyncService::publishBatch(*floor_, batch);
        }
        events_ += count;
        return count / (double(timer.nsecsElapsed()) / 1e9);
    }

    // SQLite: pages one publish writes to the write-ahead log, committed alone or in a batch of one
    // per client (the b-trees it touches, and how far a batch shares their pages); 0 on PostgreSQL.
    std::pair<double, double> walPagesPerPublish()
    {
        if (floorDatabase_.contains(QLatin1String("://")))
            return {0, 0};
        floorPerSecond(0);
        const QString wal = floorDatabase_ + QStringLiteral("-wal");
        const auto pages = [&](const std::function<void()>& publishes, int count) {
            floor_->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            floor_->exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
            publishes();
            const double frames = double(QFileInfo(wal).size() - 32) / (4096 + 24);
            floor_->exec(QStringLiteral("PRAGMA wal_autocheckpoint=1000"));
            return frames / count;
        };
        const double alone = pages([&] { floorPerSecond(100); }, 100);
        const double batched = pages([&] { batchFloorPerSecond(4 * clientCount); }, 4 * clientCount);
        return {alone, batched};
    }

    double residentMiB() const
    {
        return double(a_->residentBytes() + (b_ ? b_->residentBytes() : 0)) / (1024.0 * 1024.0);
    }

    const std::string& oldestId() const { return oldestId_; }
    const std::string& newestId() const { return newestId_; }

private:
    QTemporaryDir home_;
    QString admin_;
    QString shared_;
    std::unique_ptr<CloudProcess> a_;
    std::unique_ptr<CloudProcess> b_;
    std::unique_ptr<CloudTestClient> account_;
    std::vector<std::unique_ptr<CloudTestClient>> clients_;
    std::unique_ptr<CloudTestClient> reader_;
    std::unique_ptr<RelayTestClient> listener_;
    QString listenerDevice_;
    QString floorDatabase_;
    std::unique_ptr<Database> floor_;
    ChangeBus floorBus_;
    std::unique_ptr<SyncService> floorSync_;
    Caller floorCaller_;
    std::string publisherDevice_ = Uuid::upperText(Uuid::random()).toStdString();
    std::string oldestId_;
    std::string newestId_;
    int events_ = 0;
};

// The deployment of the kind being measured; the previous kind's servers stop when the next begins.
std::unique_ptr<Deployment> current;

Deployment& deployment(Deployment::Kind kind)
{
    static int currentKind = -1;
    if (currentKind != kind) {
        current.reset();
        current = std::make_unique<Deployment>(kind);
        currentKind = kind;
    }
    return *current;
}

void BM_Load(benchmark::State& state, Deployment::Kind kind, int events, std::string label)
{
    for (auto _ : state) {
        try {
            Deployment& d = deployment(kind);
            d.refreshBearer();
            const int roundEvents = roundEventsFor(events);
            d.publish(std::max(0, events - 8 * roundEvents - d.events()));
            // The server's publishes and the batched floor's in rounds turn about, on the same
            // account and database as it grows through the size; each figure is its whole window's
            // rate, and the rounds' spread says how far it holds.
            std::vector<double> served, floored;
            double servedSeconds = 0, flooredSeconds = 0;
            // Half the 95 % confidence interval of the mean of the rounds' rates, in percent of it.
            const auto within = [](const std::vector<double>& rates) {
                const double n = double(rates.size());
                double mean = 0, square = 0;
                for (double r : rates)
                    mean += r / n;
                for (double r : rates)
                    square += (r - mean) * (r - mean) / (n - 1);
                return 1.96 * std::sqrt(square / n) / mean * 100;
            };
            for (int round = 0; round < maxRounds; ++round) {
                if (round >= minRounds && within(served) <= holdPercent && within(floored) <= holdPercent)
                    break;
                const auto serve = [&] {
                    d.refreshBearer();
                    const double seconds = d.publish(roundEvents);
                    servedSeconds += seconds;
                    served.push_back(roundEvents / seconds);
                };
                const auto floorRound = [&] {
                    const double rate = d.batchFloorPerSecond(roundEvents);
                    flooredSeconds += roundEvents / rate;
                    floored.push_back(rate);
                };
                if (round % 2) {
                    floorRound();
                    serve();
                } else {
                    serve();
                    floorRound();
                }
            }
            const double timed = double(served.size()) * roundEvents;
            const double rate = timed / servedSeconds, batchFloor = timed / flooredSeconds;
            state.SetIterationTime(servedSeconds);
            state.counters["events_per_s"] = rate;
            state.counters["events_per_s_within_pct"] = within(served);
            state.counters["batch_floor_events_per_s"] = batchFloor;
            state.counters["batch_floor_within_pct"] = within(floored);
            state.counters["rounds"] = double(served.size());
            state.counters["publish_vs_batch_floor"] = rate / batchFloor;
            const double floor = d.floorPerSecond(roundEvents);
            state.counters["floor_events_per_s"] = floor;
            // Batches of half as many: what the server commits if its clients fall into two groups,
            // one sending while the other's batch commits.
            const double halfBatchFloor = d.batchFloorPerSecond(roundEvents, clientCount / 2);
            state.counters["half_batch_floor_events_per_s"] = halfBatchFloor;
            state.counters["publish_vs_floor"] = rate / floor;
            std::printf("%s at %d events (%zu rounds of %d each): publish %.0f/s ±%.1f%% / batched floor %.0f/s ±%.1f%% = "
                        "%.2fx (goal >= 0.8x and >= 5000/s); batches of %d %.0f/s; one per transaction %.0f/s\n",
                        label.c_str(), d.events(), served.size(), roundEvents, rate, within(served), batchFloor,
                        within(floored), rate / batchFloor, clientCount / 2, halfBatchFloor, floor);
            if (kind == Deployment::Sqlite) {
                const auto [alone, batched] = d.walPagesPerPublish();
                state.counters["wal_pages_per_publish"] = alone;
                state.counters["wal_pages_per_batched_publish"] = batched;
            }
            state.counters["part_oldest_ms"] = d.partLatency(d.oldestId());
            state.counters["part_newest_ms"] = d.partLatency(d.newestId());
            state.counters["change_delay_ms"] = d.changeDelay();
            state.counters["resident_MiB"] = d.residentMiB();
            state.counters["account_events"] = d.events();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    }
}

std::vector<int> accountSizes()
{
    std::vector<int> sizes;
    const QString text = qEnvironmentVariable("TAVRIN_BENCH_EVENTS", QStringLiteral("1000,10000,100000"));
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        sizes.push_back(std::max(windowEvents, part.trimmed().toInt()));
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::vector<std::pair<Deployment::Kind, const char*>> kinds{{Deployment::Sqlite, "sqlite"}};
    if (!qEnvironmentVariableIsEmpty("TAVRIN_TEST_POSTGRES_URL")) {
        kinds.push_back({Deployment::Postgres, "postgresql"});
        kinds.push_back({Deployment::TwoServers, "two_servers"});
    }
    for (const auto& [kind, name] : kinds) {
        for (const int events : accountSizes()) {
            benchmark::RegisterBenchmark((std::string("Load/") + name + "/" + std::to_string(events)).c_str(), BM_Load, kind, events,
                                         std::string(name))
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    current.reset(); // while the application still exists
    benchmark::Shutdown();
    return 0;
}
