// Sync delay and cost over the local cloud: two devices of one account, each with its own history
// and cloud client, synced by their CloudControllers through tavrin-cloud on loopback.
//   BM_IdleSignedIn: a device with 10,000 records, signed in and idle for 10 s, alone on its
//     account (/0), with a second, empty device of the account in the same process (/1), or
//     alone without a relay, so that every cycle is a full one with its requests (/2): the
//     process's CPU share, the history writes, durable writes and fsync calls, the bytes read, and
//     the history file's size before and after sign-in.
//   BM_CopyToOtherClipboard: from a capture on device A to the record on device B's clipboard,
//     median and p90, with the durable writes and fsync calls of both devices per copy.
//   BM_HeadRoundTrip: one token-cached remote procedure call ("head").
//   BM_RelayChangeDelivery: the relay alone, from a publish of a third account to the "change"
//     frame on another connection of that account; the floor under the copy delay.
//   The quiet cycle (one sync cycle with nothing to send or receive, from the cycle log) is
//   reported next to the head round trip as a ratio.
// Needs tavrin-cloud beside the program (it is built into the same directory).
#include "Platform/Files/FileProtection.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/History/HistoryRevision.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Sync/CloudController.h"
#include "Platform/Crypto/Crypto.h"
#include "support/CloudProcess.h"
#include "support/EventLoopWait.h"
#include "support/RelayTestClient.h"
#include "support/FileKeychain.h"

#include <benchmark/benchmark.h>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <memory>
#include <vector>

// Each fsync of the process is timed and each file put in place by a rename is named, whichever part
// of the program makes them: a copy's delay is set beside the disk waits it made on the way.
namespace {
std::atomic<long long> fsyncNs{0};
std::atomic<long long> slowestFsyncNs{0};
std::mutex renamedLock;
std::vector<std::string> renamed;
// While a copy is on its way, every log line and rename of the process with its time since the copy
// began (under renamedLock).
QElapsedTimer* copyClock = nullptr;
std::vector<std::string> copyTimeline;
void addToTimeline(const QString& line)
{
    if (copyClock)
        copyTimeline.push_back(QStringLiteral("%1 ms %2").arg(double(copyClock->nsecsElapsed()) / 1e6, 0, 'f', 1).arg(line).toStdString());
}
template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {
int fsync(int fd)
{
    static auto real = next<int (*)(int)>("fsync");
    QElapsedTimer timer;
    timer.start();
    const int rc = real(fd);
    const long long ns = timer.nsecsElapsed();
    fsyncNs += ns;
    long long slowest = slowestFsyncNs;
    while (ns > slowest && !slowestFsyncNs.compare_exchange_weak(slowest, ns)) {
    }
    return rc;
}
int rename(const char* from, const char* to) noexcept
{
    static auto real = next<int (*)(const char*, const char*)>("rename");
    const int rc = real(from, to);
    std::lock_guard lock(renamedLock);
    const QString name = QFileInfo(QString::fromLocal8Bit(to)).fileName();
    renamed.emplace_back(name.toStdString());
    addToTimeline(QStringLiteral("put in place: ") + QString::fromLocal8Bit(to).section(u'/', -3));
    return rc;
}
}

using namespace tavrin;

namespace {

// A real event loop that sleeps between events, so the process's CPU figures are the controllers' own.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    return test::runEventLoopUntil(done, std::chrono::milliseconds(timeoutMs));
}

// Lets the controllers run for `ms`; no check timer wakes the process meanwhile.
void idleFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs a task on the event loop; false when it failed or did not end in time.
template<typename T>
bool settle(QCoro::Task<T> task, T* out = nullptr)
{
    bool done = false, ok = false;
    [](QCoro::Task<T> t, bool& done, bool& ok, T* out) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(t);
            else if (out)
                *out = co_await std::move(t);
            else
                co_await std::move(t);
            ok = true;
        } catch (...) {
        }
        done = true;
    }(std::move(task), done, ok, out);
    waitUntil([&] { return done; }, 30'000);
    return ok;
}

// The cycle log of the process: elapsed milliseconds of every quiet successful cycle.
std::vector<double> quietCycles;
QtMessageHandler previousHandler = nullptr;
void collectCycles(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard lock(renamedLock);
        addToTimeline(QLatin1String(context.category ? context.category : "") + QStringLiteral(": ") + message);
    }
    static const QRegularExpression ok(QStringLiteral("^sync_cycle result=ok elapsed_ms=(\\d+) .* received=0 scanned=0$"));
    if (const auto m = ok.match(message); m.hasMatch())
        quietCycles.push_back(m.captured(1).toDouble());
    if (type >= QtWarningMsg && previousHandler)
        previousHandler(type, context, message);
}

struct Device {
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<CloudController> controller;
};

// CPU seconds this process has used, user and system.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Bytes this process has read through read() and its kin, from any file or socket.
double bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return 0;
}

std::uint64_t historyWrites(const HistoryStore& history)
{
    const auto revision = HistoryRevision::read(history.root());
    return revision ? revision->writes : 0;
}

struct World {
    test::CloudProcess cloud;
    QTemporaryDir home;
    bool cloudReady = false;
    Device a;
    Device b;
    std::unique_ptr<CloudAPI> probe;
    // A third account that only publishes, watched by a bare relay connection.
    std::unique_ptr<CloudAPI> publisher;
    QString publisherDevice;
    std::unique_ptr<test::RelayTestClient> listener;
    // The listener pings as a real client does: the relay closes a socket silent for 75 s, and the
    // copy benchmarks before the delivery one take longer than that.
    QTimer listenerPing;
    bool ready = false;

    // Without `relay` the device reaches the procedures only, so every cycle is a full one.
    Device device(const QString& name, bool relay = true)
    {
        Device d;
        d.history = HistoryStore::open(QDir(home.path()).filePath(name + QStringLiteral("/History-v1")));
        CloudAPI::Options options;
        options.initialCredentials = CloudCredentials();
        options.persistCredentials = [](const CloudCredentials&) {};
        options.endpoints = CloudEndpoints::at(cloud.restBase(), relay ? cloud.relayBase() : QUrl());
        CloudController::Environment environment;
        environment.api = std::make_unique<CloudAPI>(std::move(options));
        HistoryStore* history = d.history.get();
        environment.store = [history]() -> HistoryStore& { return *history; };
        d.controller = std::make_unique<CloudController>(false, std::move(environment));
        settle(d.controller->bootstrap());
        return d;
    }

    void skipCooldown()
    {
        const QString name = QStringLiteral("bench-%1").arg(Uuid::lowerText(Uuid::random()));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QDir(cloud.dataDirectory()).filePath(QStringLiteral("cloud.sqlite")));
            if (db.open())
                QSqlQuery(db).exec(QStringLiteral("UPDATE auth_codes SET sent_at = sent_at - 600000"));
        }
        QSqlDatabase::removeDatabase(name);
    }

    bool join(Device& d, const QString& email, std::optional<QString> key)
    {
        skipCooldown();
        if (!settle(d.controller->sendCode(email)))
            return false;
        const auto code = cloud.latestCode(email);
        if (!code || !settle(d.controller->login(email, *code)) || !settle(d.controller->enable(key)))
            return false;
        d.controller->setForeground(true);
        return waitUntil([&] { return d.controller->status() == QStringLiteral("已连接"); }, 30'000);
    }

    bool startCloud()
    {
        if (!home.isValid() || !cloud.start())
            return false;
        qputenv("TAVRIN_HOME", QFile::encodeName(home.path()));
        qputenv("TAVRIN_CA_FILE", QFile::encodeName(cloud.caFile()));
        // The controllers wake on the local cloud's relay: the programs are pointed at it so.
        qputenv("TAVRIN_CLOUD_ORIGIN", cloud.restBase().toString().toUtf8());
        qputenv("TAVRIN_RELAY_ORIGIN", cloud.relayBase().toString().toUtf8());
        CloudPreferences::set(true, QStringLiteral("autoReceiveClipboard"));
        cloudReady = true;
        return true;
    }

    bool start()
    {
        if (!cloudReady)
            return false;
        a = device(QStringLiteral("a"));
        b = device(QStringLiteral("b"));
        const QString email = QStringLiteral("bench-%1@example.test").arg(Uuid::lowerText(Uuid::random()));
        if (!join(a, email, std::nullopt) || !a.controller->generatedRecoveryKey()
            || !join(b, email, a.controller->generatedRecoveryKey()))
            return false;
        CloudAPI::Options options;
        options.initialCredentials = a.controller->credentials();
        options.persistCredentials = [](const CloudCredentials&) {};
        options.endpoints = CloudEndpoints::at(cloud.restBase(), cloud.relayBase());
        probe = std::make_unique<CloudAPI>(std::move(options));

        CloudAPI::Options third;
        third.initialCredentials = CloudCredentials();
        third.persistCredentials = [](const CloudCredentials&) {};
        third.endpoints = CloudEndpoints::at(cloud.restBase(), cloud.relayBase());
        publisher = std::make_unique<CloudAPI>(std::move(third));
        const QString thirdEmail = QStringLiteral("relay-%1@example.test").arg(Uuid::lowerText(Uuid::random()));
        skipCooldown();
        if (!settle(publisher->sendCode(thirdEmail)))
            return false;
        const auto code = cloud.latestCode(thirdEmail);
        CloudCredentials signedIn;
        if (!code || !settle(publisher->login(thirdEmail, *code), &signedIn))
            return false;
        QString bearer;
        if (!settle(publisher->token(), &bearer))
            return false;
        publisherDevice = Uuid::upperText(Uuid::random());
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromPath(cloud.caFile()));
        listener = std::make_unique<test::RelayTestClient>(cloud.relayBase(), ssl);
        if (!listener->openAccount(bearer, Uuid::upperText(Uuid::random())))
            return false;
        listenerPing.callOnTimeout([this] { listener->sendText(QStringLiteral("ping")); });
        listenerPing.start(20'000);
        ready = true;
        return true;
    }
};

// Made on first use and destroyed before the application, so the controllers shut down on it.
std::unique_ptr<World> theWorld;
// The local cloud alone.
World& cloudWorld()
{
    if (!theWorld) {
        theWorld = std::make_unique<World>();
        theWorld->startCloud();
    }
    return *theWorld;
}

// The cloud and the two devices A and B of one account.
World& world()
{
    World& w = cloudWorld();
    if (w.cloudReady && !w.ready && !w.a.controller)
        w.start();
    return w;
}

// Nearest-rank percentiles: with 200 samples the p99 is the third largest, not the maximum.
void report(benchmark::State& state, const char* figure, std::vector<double> ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        const auto rank = std::size_t(std::ceil(q * double(ms.size())));
        return ms[std::clamp<std::size_t>(rank, 1, ms.size()) - 1];
    };
    state.counters["samples"] = double(ms.size());
    state.counters["median_ms"] = at(0.5);
    state.counters["p90_ms"] = at(0.9);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.back();
    std::printf("%s: %zu samples, median %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms\n", figure, ms.size(),
                at(0.5), at(0.9), at(0.99), ms.back());
}

void BM_IdleSignedIn(benchmark::State& state)
{
    World& w = cloudWorld();
    if (!w.cloudReady) {
        state.SkipWithError("local cloud failed");
        return;
    }
    constexpr int records = 10'000;
    constexpr int idleMs = 10'000;
    for (auto _ : state) {
        Device d = w.device(QStringLiteral("idle-%1").arg(Uuid::lowerText(Uuid::random())), state.range(0) != 2);
        d.history->transaction([&](HistoryState& s) {
            for (int i = 0; i < records; ++i) {
                const QString text = QStringLiteral("第 %1 条记录：%2").arg(i).arg(Uuid::lowerText(Uuid::random()));
                Clip clip(text, text, Clip::Kind::text, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"),
                          QStringLiteral("iphone"));
                clip.fingerprint = ImageImport::textFingerprint(text);
                clip.capturedAt = Date::fromUnixSeconds(Date::now().unixSeconds() - i);
                s.records.push_back(clip);
            }
            HistoryStore::sortRecords(s);
        });
        const double sizeBefore = double(QFileInfo(d.history->historyPath()).size());
        const QString email = QStringLiteral("idle-%1@example.test").arg(Uuid::lowerText(Uuid::random()));
        bool joined = w.join(d, email, std::nullopt);
        Device peer;
        if (joined && state.range(0) == 1) {
            peer = w.device(QStringLiteral("peer-%1").arg(Uuid::lowerText(Uuid::random())));
            joined = w.join(peer, email, d.controller->generatedRecoveryKey());
        }
        if (!joined) {
            state.SkipWithError("sign-in failed");
            return;
        }
        // The first cycles adopt the account's metadata; idle is what follows.
        idleFor(3000);
        const double sizeAfter = double(QFileInfo(d.history->historyPath()).size());
        double backups = 0;
        const HistoryState signedIn = d.history->snapshot();
        for (const auto& [owner, bytes] : signedIn.metadataBackups)
            backups += double(bytes.size());
        // Where the file's bytes are, field by field.
        const json fields = signedIn.toJson();
        for (const auto& [key, value] : fields.items())
            std::fprintf(stderr, "history field %s: %.3f MB\n", key.c_str(), double(value.dump().size()) / 1e6);

        const std::uint64_t writes = historyWrites(*d.history);
        const FileProtection::Counts disk = FileProtection::counts();
        const double read = bytesRead();
        const double cpu = cpuSeconds();
        QElapsedTimer elapsed;
        elapsed.start();
        idleFor(idleMs);
        const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
        const FileProtection::Counts after = FileProtection::counts();
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = (cpuSeconds() - cpu) / seconds * 100;
        state.counters["history_writes"] = double(historyWrites(*d.history) - writes);
        state.counters["durable_writes"] = double(after.durableWrites - disk.durableWrites);
        state.counters["fsyncs"] = double(after.fsyncs - disk.fsyncs);
        state.counters["read_MB"] = (bytesRead() - read) / 1e6;
        state.counters["file_MB_before_sign_in"] = sizeBefore / 1e6;
        state.counters["file_MB_after_sign_in"] = sizeAfter / 1e6;
        state.counters["backup_MB"] = backups / 1e6;
        peer.controller.reset();
        d.controller.reset();
    }
}
BENCHMARK(BM_IdleSignedIn)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_CopyToOtherClipboard(benchmark::State& state)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("local cloud or sign-in failed");
        return;
    }
    std::vector<double> delays;
    struct Copy {
        double ms, fsyncMs, slowestFsyncMs;
        std::string written;
        std::vector<std::string> timeline;
    };
    std::vector<Copy> copies;
    double fsyncs = 0;
    double durableWrites = 0;
    for (auto _ : state) {
        const FileProtection::Counts before = FileProtection::counts();
        const QString text = QStringLiteral("bench %1").arg(Uuid::lowerText(Uuid::random()));
        Clip clip(text, text, Clip::Kind::text, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"),
                  QStringLiteral("iphone"));
        clip.fingerprint = ImageImport::textFingerprint(text);
        clip.capturedAt = Date::now();
        QElapsedTimer elapsed;
        const long long fsyncBefore = fsyncNs;
        slowestFsyncNs = 0;
        {
            std::lock_guard lock(renamedLock);
            renamed.clear();
        }
        {
            std::lock_guard lock(renamedLock);
            copyTimeline.clear();
            elapsed.start();
            copyClock = &elapsed;
        }
        w.a.history->capture(clip);
        if (!waitUntil([&] { return QGuiApplication::clipboard()->text() == text; }, 30'000)) {
            state.SkipWithError("the copy did not reach the other clipboard");
            return;
        }
        const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
        {
            std::lock_guard lock(renamedLock);
            copyClock = nullptr;
        }
        delays.push_back(seconds * 1000);
        {
            std::lock_guard lock(renamedLock);
            std::map<std::string, int> files;
            for (const std::string& name : renamed)
                ++files[name];
            std::string written;
            for (const auto& [name, count] : files)
                written += " " + name + "x" + std::to_string(count);
            copies.push_back({seconds * 1000, double(fsyncNs - fsyncBefore) / 1e6, double(slowestFsyncNs) / 1e6, written,
                              copyTimeline});
        }
        state.SetIterationTime(seconds);
        // Let both loops settle into their quiet rhythm before the next copy.
        idleFor(700);
        const FileProtection::Counts after = FileProtection::counts();
        fsyncs += double(after.fsyncs - before.fsyncs);
        durableWrites += double(after.durableWrites - before.durableWrites);
    }
    report(state, "copy A to B", delays);
    // The first copy follows the relay's ready and presence of both devices' new connections.
    if (!delays.empty()) {
        state.counters["first_ms"] = delays.front();
        std::printf("copy A to B: first copy %.1f ms\n", delays.front());
    }
    // The slowest copies beside their disk waits: the fsyncs made while each was on its way.
    std::sort(copies.begin(), copies.end(), [](const Copy& x, const Copy& y) { return x.ms > y.ms; });
    double fsyncTotal = 0;
    for (const Copy& c : copies)
        fsyncTotal += c.fsyncMs;
    std::printf("copy A to B: fsync time per copy %.1f ms on average; the slowest copies:\n",
                copies.empty() ? 0 : fsyncTotal / double(copies.size()));
    for (std::size_t i = 0; i < std::min<std::size_t>(5, copies.size()); ++i)
        std::printf("  %.1f ms, of it %.1f ms in fsync (slowest %.1f ms); files put in place:%s\n", copies[i].ms, copies[i].fsyncMs,
                    copies[i].slowestFsyncMs, copies[i].written.c_str());
    // What the slowest one and a middle one waited for: their log lines and writes in order.
    for (const std::size_t at : {std::size_t(0), copies.size() / 2}) {
        if (at >= copies.size())
            break;
        std::printf("  copy of %.1f ms:\n", copies[at].ms);
        for (const std::string& line : copies[at].timeline)
            std::printf("    %s\n", line.c_str());
    }
    if (!delays.empty()) {
        state.counters["fsyncs_per_copy"] = fsyncs / double(delays.size());
        state.counters["durable_writes_per_copy"] = durableWrites / double(delays.size());
    }
}
BENCHMARK(BM_CopyToOtherClipboard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_HeadRoundTrip(benchmark::State& state)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("local cloud or sign-in failed");
        return;
    }
    settle(w.probe->rpc(QStringLiteral("head"))); // caches the token
    std::vector<double> trips;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        json answer;
        if (!settle(w.probe->rpc(QStringLiteral("head")), &answer)) {
            state.SkipWithError("head failed");
            return;
        }
        const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
        trips.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    report(state, "head round trip", trips);
    std::vector<double> sorted = trips;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty() && !quietCycles.empty()) {
        std::vector<double> cycles = quietCycles;
        std::sort(cycles.begin(), cycles.end());
        state.counters["quiet_cycle_median_ms"] = cycles[cycles.size() / 2];
        state.counters["quiet_cycle_per_head"] = cycles[cycles.size() / 2] / std::max(0.001, sorted[sorted.size() / 2]);
    }
}
BENCHMARK(BM_HeadRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_RelayChangeDelivery(benchmark::State& state)
{
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("local cloud or sign-in failed");
        return;
    }
    std::vector<double> delays;
    for (auto _ : state) {
        const QString text = Uuid::lowerText(Uuid::random());
        const json data{{"id", Json::toStd(Uuid::lowerText(Uuid::random()))},
                        {"device", Json::toStd(w.publisherDevice)},
                        {"parts", 1},
                        {"part", 0},
                        {"data", Json::toStd(text)},
                        {"digest", Json::toStd(QString::fromLatin1(Crypto::sha256(text.toUtf8()).toHex()))},
                        {"historyOnly", true}};
        w.listener->clear();
        QElapsedTimer elapsed;
        elapsed.start();
        // The publish is left to run; the clock stops at the change frame.
        bool published = false;
        [](CloudAPI& api, json data, bool& published) -> QCoro::Task<void> {
            try {
                co_await api.rpc(QStringLiteral("publish"), data, true);
            } catch (...) {
            }
            published = true;
        }(*w.publisher, data, published);
        if (!w.listener->waitForChange("sync", 10'000)) {
            state.SkipWithError("no change frame arrived");
            return;
        }
        const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
        delays.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
        waitUntil([&] { return published; }, 10'000);
    }
    report(state, "relay change delivery", delays);
}
BENCHMARK(BM_RelayChangeDelivery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    tavrin::test::chooseFileKeychain();
    QGuiApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(collectCycles);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theWorld.reset();
    return 0;
}
