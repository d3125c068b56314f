// Load on a real tavrin-cloud over HTTPS/WSS on loopback, as one account grows from 1,000 to
// 100,000 events: publish throughput with 32 clients each keeping one call in flight, "part"
// latency of the oldest and the newest event, and the delay from a publish to the change frame on
// another device's relay socket. On SQLite, on PostgreSQL and on two servers sharing one PostgreSQL
// database (clients split between them, the relay socket on the other server than the publisher).
// PostgreSQL runs need TAVRIN_TEST_POSTGRES_URL (scripts/with-postgres sets it); the account sizes
// come from TAVRIN_BENCH_EVENTS ("1000,10000,100000" by default). Each run also times the same
// publishes made in this process straight on the database, one per transaction and in batches of
// one per client (the floors the servers are measured against), and on SQLite the pages a publish
// writes to the write-ahead log. The publishing clients run in processes of their own (this program
// started again with --publisher), each on a bare kept-alive TLS connection, so the load generator
// is not what a figure measures; the CPU share of every process and of its busiest thread is
// printed beside each figure. On SQLite the floor is checkpointed as the server's writer is.
#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/SideCheckpoints.h"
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
#include <QProcess>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace tavrin;
using namespace tavrin::test;

namespace {

constexpr int clientCount = 32;
// Processes the clients are spread over, clientCount / publisherProcesses each.
constexpr int publisherProcesses = 4;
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

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The publishes of one call, numbered across every publisher process: a client takes the next
// number before each publish, so the processes share the work as one client pool would.
class Tickets {
public:
    static_assert(std::atomic<int>::is_always_lock_free);

    explicit Tickets(const QString& path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, sizeof(std::atomic<int>)) != 0)
            throw std::runtime_error("cannot make the ticket file " + path.toStdString());
        void* memory = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (memory == MAP_FAILED)
            throw std::runtime_error("cannot map the ticket file " + path.toStdString());
        next_ = static_cast<std::atomic<int>*>(memory);
    }
    ~Tickets() { ::munmap(next_, sizeof(std::atomic<int>)); }
    Tickets(const Tickets&) = delete;
    Tickets& operator=(const Tickets&) = delete;

    void reset() { next_->store(0); }
    int take() { return next_->fetch_add(1); }

private:
    std::atomic<int>* next_ = nullptr;
};

// CPU time the scheduler gave each thread of a process, in nanoseconds.
std::map<qint64, qint64> threadTimes(qint64 pid)
{
    std::map<qint64, qint64> times;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            times[tid.toLongLong()] = stat.readAll().split(' ').value(0).toLongLong();
    }
    return times;
}

// CPU shares of processes over the timed windows only: a whole process's and its busiest
// thread's, as a fraction of one core.
class CpuShares {
public:
    struct Share {
        double process = 0;
        double busiestThread = 0;
        // The busiest first thread of the processes: a server's event loop, a publisher's client loop.
        double mainThread = 0;
    };

    void watch(const QString& name, qint64 pid) { watched_.push_back({name, pid, {}, {}}); }

    void begin()
    {
        for (Watched& w : watched_)
            w.start = threadTimes(w.pid);
        startNs_ = monotonicNs();
    }
    void end()
    {
        wallNs_ += monotonicNs() - startNs_;
        for (Watched& w : watched_) {
            for (const auto& [tid, ns] : threadTimes(w.pid)) {
                const auto started = w.start.find(tid);
                w.spent[tid] += ns - (started == w.start.end() ? 0 : started->second);
            }
        }
    }
    void clear()
    {
        wallNs_ = 0;
        for (Watched& w : watched_)
            w.spent.clear();
    }

    Share share(const QString& name) const
    {
        Share s;
        for (const Watched& w : watched_) {
            if (w.name != name || wallNs_ == 0)
                continue;
            for (const auto& [tid, ns] : w.spent) {
                const double part = double(ns) / double(wallNs_);
                s.process += part;
                s.busiestThread = std::max(s.busiestThread, part);
                if (tid == w.pid)
                    s.mainThread = std::max(s.mainThread, part);
            }
        }
        return s;
    }

private:
    struct Watched {
        QString name;
        qint64 pid;
        std::map<qint64, qint64> start;
        std::map<qint64, qint64> spent;
    };
    std::vector<Watched> watched_;
    qint64 startNs_ = 0;
    qint64 wallNs_ = 0;
};

// One kept-alive HTTPS connection that sends a call and reads its answer on the calling thread, as
// light as a client can be: no request objects, no thread hops. It trusts only the server's CA.
class LightConnection {
public:
    // The answer's status and body; status 0 when the connection failed.
    using Answered = std::function<void(int status, const QByteArray& body)>;

    LightConnection(const QUrl& restBase, const QString& caFile)
        : host_(restBase.host().toLatin1() + ':' + QByteArray::number(restBase.port()))
    {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromPath(caFile, QSsl::Pem));
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket_.setSslConfiguration(ssl);
        QObject::connect(&socket_, &QIODevice::readyRead, [this] { read(); });
        QObject::connect(&socket_, &QAbstractSocket::disconnected, [this] { fail(); });
        socket_.connectToHostEncrypted(restBase.host(), quint16(restBase.port()));
    }

    void setBearer(const QByteArray& bearer) { bearer_ = bearer; }

    // POST /rest/v1/rpc/clipboard_sync_v3 with {"p_action": action, "p_data": data}.
    void sync(const std::string& action, const json& data, Answered answered)
    {
        const QByteArray body = Json::dump(json{{"p_action", action}, {"p_data", data}});
        answered_ = std::move(answered);
        socket_.write("POST /rest/v1/rpc/clipboard_sync_v3 HTTP/1.1\r\nHost: " + host_ + "\r\nAuthorization: Bearer " + bearer_
                      + "\r\nAccept: application/json\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

private:
    void read()
    {
        buffer_ += socket_.readAll();
        const qsizetype head = buffer_.indexOf("\r\n\r\n");
        if (head < 0 || !answered_)
            return;
        qsizetype length = -1;
        for (const QByteArray& line : buffer_.left(head).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (length < 0) {
            fail();
            return;
        }
        if (buffer_.size() < head + 4 + length)
            return;
        const int status = buffer_.mid(9, 3).toInt();
        const QByteArray body = buffer_.mid(head + 4, length);
        buffer_.remove(0, head + 4 + length);
        std::exchange(answered_, {})(status, body);
    }

    void fail()
    {
        if (answered_)
            std::exchange(answered_, {})(0, socket_.errorString().toUtf8());
    }

    QByteArray host_;
    QByteArray bearer_;
    QSslSocket socket_;
    QByteArray buffer_;
    Answered answered_;
};

// A publisher process: its clients publish while the shared tickets last. Commands on standard
// input, one a line: "bearer <token>", "publish <count>"; each publish is answered on standard
// output with "done <first-ns> <first-id> <last-ns> <last-id> <publishes> <latency-ns>" (the first
// and the last answered publish on the monotonic clock, how many this process made and their summed
// time from send to answer) or "failed <text>". Ends at the end of its input.
int publisherMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const json config = Json::parse(QByteArray(argv[2]));
    Tickets tickets(QString::fromStdString(config["tickets"].get<std::string>()));
    const std::string device = config["device"].get<std::string>();
    std::vector<std::unique_ptr<LightConnection>> clients;
    for (const json& client : config["clients"])
        clients.push_back(std::make_unique<LightConnection>(QUrl(QString::fromStdString(client["rest"].get<std::string>())),
                                                            QString::fromStdString(client["ca"].get<std::string>())));
    int limit = 0;
    int running = 0;
    std::string failure;
    qint64 firstNs = 0, lastNs = 0, latencyNs = 0;
    int made = 0;
    std::string firstId, lastId;
    const auto report = [&] {
        const std::string line = failure.empty() ? "done " + std::to_string(firstNs) + ' ' + firstId + ' ' + std::to_string(lastNs) + ' '
                                                       + lastId + ' ' + std::to_string(made) + ' ' + std::to_string(latencyNs) + '\n'
                                                 : "failed " + QString::fromStdString(failure).simplified().toStdString() + '\n';
        if (::write(STDOUT_FILENO, line.data(), line.size()) != ssize_t(line.size()))
            app.exit(1);
    };
    std::function<void(LightConnection&)> next = [&](LightConnection& client) {
        if (!failure.empty() || tickets.take() >= limit) {
            if (--running == 0)
                report();
            return;
        }
        const std::string id = newId();
        const qint64 sentNs = monotonicNs();
        client.sync("publish", publishData(id, device), [&, id, sentNs, clientPtr = &client](int status, const QByteArray& body) {
            if (status != 200 && failure.empty())
                failure = "publish answered " + std::to_string(status) + ": " + body.toStdString();
            lastNs = monotonicNs();
            lastId = id;
            latencyNs += lastNs - sentNs;
            ++made;
            if (firstId.empty()) {
                firstNs = lastNs;
                firstId = id;
            }
            next(*clientPtr);
        });
    };
    QByteArray input;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char buffer[65536];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            notifier.setEnabled(false);
            app.quit();
            return;
        }
        input.append(buffer, got);
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QByteArray line = input.left(end);
            input.remove(0, end + 1);
            if (line.startsWith("bearer ")) {
                for (auto& client : clients)
                    client->setBearer(line.mid(7));
            } else if (line.startsWith("publish ")) {
                limit = line.mid(8).toInt();
                failure.clear();
                firstId.clear();
                made = 0;
                latencyNs = 0;
                running = int(clients.size());
                for (auto& client : clients)
                    next(*client);
            }
        }
    });
    return app.exec();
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
        cpu_.watch(QStringLiteral("server"), a_->processId());
        if (b_)
            cpu_.watch(QStringLiteral("server"), b_->processId());
        cpu_.watch(QStringLiteral("bench"), QCoreApplication::applicationPid());
        const QString ticketPath = home_.filePath(QStringLiteral("tickets"));
        tickets_ = std::make_unique<Tickets>(ticketPath);
        constexpr int perPublisher = clientCount / publisherProcesses;
        for (int p = 0; p < publisherProcesses; ++p) {
            json config{{"tickets", ticketPath.toStdString()}, {"device", publisherDevice_}, {"clients", json::array()}};
            for (int i = p * perPublisher; i < (p + 1) * perPublisher; ++i) {
                const CloudProcess& server = b_ && i % 2 ? *b_ : *a_;
                config["clients"].push_back({{"rest", server.restBase().toString().toStdString()}, {"ca", server.caFile().toStdString()}});
            }
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--publisher"), QString::fromUtf8(Json::dump(config))});
            if (!process->waitForStarted(10'000))
                throw std::runtime_error("publisher did not start: " + process->errorString().toStdString());
            cpu_.watch(QStringLiteral("publisher"), process->processId());
            publishers_.push_back(std::move(process));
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
        for (auto& publisher : publishers_) {
            publisher->closeWriteChannel();
            if (!publisher->waitForFinished(10'000))
                publisher->kill();
        }
        floorSync_.reset();
        floorCheckpoints_.reset();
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
        for (auto& publisher : publishers_)
            publisher->write("bearer " + account_->bearer().toLatin1() + '\n');
        reader_->setBearer(account_->bearer());
    }

    // Publishes `count` events, every client keeping one call in flight; returns the seconds taken.
    // With `timed`, the processes' CPU over the call counts towards cpuShares().
    double publish(int count, bool timed = false)
    {
        if (count <= 0)
            return 0;
        QEventLoop loop;
        int reported = 0;
        std::string failure;
        std::vector<QMetaObject::Connection> connections;
        for (auto& publisher : publishers_) {
            QProcess* process = publisher.get();
            connections.push_back(QObject::connect(process, &QProcess::readyReadStandardOutput, &loop, [&, process] {
                while (process->canReadLine()) {
                    const QList<QByteArray> words = process->readLine().trimmed().split(' ');
                    if (words.value(0) == "done" && words.size() == 7) {
                        if (timed) {
                            latencyNs_ += words[6].toLongLong();
                            latencyCount_ += words[5].toLongLong();
                        }
                        // The account's first publishes are those of the first call.
                        if (rounds_ == 0 && (oldestId_.empty() || words[1].toLongLong() < oldestNs_)) {
                            oldestNs_ = words[1].toLongLong();
                            oldestId_ = words[2].toStdString();
                        }
                        if (words[3].toLongLong() > newestNs_) {
                            newestNs_ = words[3].toLongLong();
                            newestId_ = words[4].toStdString();
                        }
                    } else if (failure.empty()) {
                        failure = words.join(' ').toStdString();
                    }
                    if (++reported == publisherProcesses)
                        loop.quit();
                }
            }));
            connections.push_back(QObject::connect(process, &QProcess::finished, &loop, [&] {
                failure = "a publisher process ended";
                loop.quit();
            }));
        }
        // The listener's socket must neither fall silent nor hoard a frame per event; a "state"
        // frame is activity whose answer is JSON, unlike "pong".
        QTimer listening;
        QObject::connect(&listening, &QTimer::timeout, &loop, [this] {
            listener_->sendText(QStringLiteral("state"));
            listener_->clear();
        });
        listening.start(100);
        tickets_->reset();
        if (timed)
            cpu_.begin();
        QElapsedTimer timer;
        timer.start();
        for (auto& publisher : publishers_)
            publisher->write("publish " + QByteArray::number(count) + '\n');
        loop.exec();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (timed)
            cpu_.end();
        for (const auto& connection : connections)
            QObject::disconnect(connection);
        ++rounds_;
        listener_->clear();
        if (!failure.empty())
            throw std::runtime_error(failure);
        events_ += count;
        return seconds;
    }

    CpuShares& cpuShares() { return cpu_; }
    // Mean milliseconds from a client's send to its answer, over the timed publishes since the last call.
    double takeLatencyMs()
    {
        const double ms = latencyCount_ ? double(latencyNs_) / 1e6 / double(latencyCount_) : 0;
        latencyNs_ = latencyCount_ = 0;
        return ms;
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
            // Checkpointed as the server's writer is: beside it, and by itself only past a bound.
            if (floor_->driver() == Database::Driver::Sqlite) {
                SideCheckpoints::leaveToSide(*floor_);
                floorCheckpoints_ = std::make_unique<SideCheckpoints>(floorDatabase_);
            }
            floorSync_ = std::make_unique<SyncService>(*floor_, floorBus_, systemServerClock(), 30LL * 24 * 3600 * 1000);
            floorCaller_.kind = Caller::Kind::Session;
            floorCaller_.ownerId = account_->ownerId();
        }
        // Made before the clock starts, as the server's clients make theirs.
        std::vector<json> publishes;
        for (int i = 0; i < count; ++i)
            publishes.push_back(publishData(newId(), publisherDevice_));
        QElapsedTimer timer;
        timer.start();
        for (const json& data : publishes) {
            floorSync_->call(QStringLiteral("publish"), data, floorCaller_);
            if (floorCheckpoints_)
                floorCheckpoints_->committed(1);
        }
        events_ += count;
        return count / (double(timer.nsecsElapsed()) / 1e9);
    }

    // The same publishes committed as the server's writer commits them when all clients wait at
    // once: batches of one per client, each batch one transaction (one function call on PostgreSQL),
    // on the server's database and account.
    double batchFloorPerSecond(int count, int batchSize = clientCount)
    {
        floorPerSecond(0);
        // Made before the clock starts: the server's event loop reads them while its writer commits.
        std::vector<std::vector<SyncService::Publish>> batches;
        for (int done = 0; done < count; done += batchSize) {
            std::vector<SyncService::Publish>& batch = batches.emplace_back();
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
        }
        QElapsedTimer timer;
        timer.start();
        for (const auto& batch : batches) {
            SyncService::publishBatch(*floor_, batch);
            if (floorCheckpoints_)
                floorCheckpoints_->committed(batchSize);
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
            // None beside them meanwhile, so the log's size counts every page written.
            floorCheckpoints_.reset();
            floor_->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            publishes();
            const double frames = double(QFileInfo(wal).size() - 32) / (4096 + 24);
            floorCheckpoints_ = std::make_unique<SideCheckpoints>(floorDatabase_);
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
    std::unique_ptr<Tickets> tickets_;
    std::vector<std::unique_ptr<QProcess>> publishers_;
    CpuShares cpu_;
    std::unique_ptr<CloudTestClient> reader_;
    std::unique_ptr<RelayTestClient> listener_;
    QString listenerDevice_;
    QString floorDatabase_;
    std::unique_ptr<Database> floor_;
    std::unique_ptr<SideCheckpoints> floorCheckpoints_;
    ChangeBus floorBus_;
    std::unique_ptr<SyncService> floorSync_;
    Caller floorCaller_;
    std::string publisherDevice_ = Uuid::upperText(Uuid::random()).toStdString();
    std::string oldestId_;
    std::string newestId_;
    qint64 oldestNs_ = 0;
    qint64 newestNs_ = 0;
    int rounds_ = 0;
    qint64 latencyNs_ = 0;
    qint64 latencyCount_ = 0;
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
            d.cpuShares().clear();
            d.takeLatencyMs();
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
                    const double seconds = d.publish(roundEvents, true);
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
            // Where the CPU went while the server's publishes were timed, in shares of one core: the
            // load generator has headroom while its busiest thread stays well below one core.
            const CpuShares::Share server = d.cpuShares().share(QStringLiteral("server"));
            const CpuShares::Share clients = d.cpuShares().share(QStringLiteral("publisher"));
            const CpuShares::Share bench = d.cpuShares().share(QStringLiteral("bench"));
            // A client's cycle is clientCount / rate; the part of it outside send-to-answer is the
            // client's own.
            const double latencyMs = d.takeLatencyMs();
            std::printf("  CPU while publishing (1.00 = one core): %d client processes %.2f, their busiest thread %.2f; "
                        "this process %.2f; server%s %.2f, event loop %.2f, busiest thread %.2f; a client's cycle %.2f ms, "
                        "send to answer %.2f ms\n",
                        publisherProcesses, clients.process, clients.busiestThread, bench.process, kind == Deployment::TwoServers ? "s" : "",
                        server.process, server.mainThread, server.busiestThread, clientCount * 1000.0 / rate, latencyMs);
            state.counters["publish_answer_ms"] = latencyMs;
            std::fflush(stdout);
            state.counters["client_cpu_share"] = clients.process;
            state.counters["client_busiest_thread_share"] = clients.busiestThread;
            state.counters["server_cpu_share"] = server.process;
            state.counters["server_loop_thread_share"] = server.mainThread;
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
    if (argc == 3 && std::string(argv[1]) == "--publisher")
        return publisherMain(argc, argv);
    // The floor's heap is kept as tavrin-cloud keeps its own.
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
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
