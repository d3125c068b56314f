// The real app's window (tavrin on an X server of its own) with 10,000 records, signed in and synced
// against tavrin-cloud on loopback, beside a second device of the account (a tavrin_sync_device).
//   BM_AppCopyBothWays: app → device, from the copy on the app's display (another program takes the
//     clipboard) to the record stored by the device (its "history_ready" line); device → app, from
//     the device's capture to the app's list showing one more record (its "history_list" line as it
//     arrives). Median and p90 of each, with the relay (/1) and without it (/0, the app polls).
//   BM_AppIdleSignedIn: the same app idle for 60 s: its CPU share from /proc/PID/stat and, from
//     inotify on its container, how often each file is opened and how often one is written or
//     replaced, per minute; with the relay (/1) and without it (/0).
// Needs tavrin, tavrin-cloud, tavrin_sync_device and tavrin_pasteboard_helper beside the program.
//
// The app is given the tests' shared keychain group and the relay endpoint only until the programs
// derive them themselves (both are open items of their own); without them the app and the device
// that signs its container in would keep their keys apart, and the app would never use the relay.
#include "DeviceBench.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/History/HistoryStore.h"
#include "support/AppProcesses.h"
#include "support/DeviceProcess.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <map>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::test;

namespace {

constexpr int records = 10'000;
constexpr int copiesEachWay = 15;
const QString group = QStringLiteral("group.app.tavrin.tests");

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void fill(const QString& home)
{
    qputenv("TAVRIN_HOME", QFile::encodeName(home));
    const auto store = HistoryStore::open(QDir(home).filePath(HistoryStore::directoryName));
    const Date now = Date::now();
    store->transaction([&](HistoryState& s) {
        for (int i = 0; i < records; ++i) {
            const QString text =
                QStringLiteral("记录 %1：会议纪要与待办事项，https://example.com/item/%1 以及一段普通文字。").arg(i);
            Clip clip(text.left(40), text, Clip::Kind::text, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"),
                      QStringLiteral("iphone"));
            clip.fingerprint = QString::fromLatin1(Crypto::sha256(text.toUtf8()).toHex());
            clip.capturedAt = now.addingSeconds(-i - 60);
            clip.originCapturedAt = clip.capturedAt;
            s.records.push_back(std::move(clip));
        }
        HistoryStore::sortRecords(s);
    });
}

// user+system ticks of the process, from /proc/PID/stat.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Opens and writes of every file under a folder, seen through inotify without touching the process.
class FileActivity {
public:
    explicit FileActivity(const QString& root) : root_(root), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        add(root);
        QDirIterator dirs(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (dirs.hasNext())
            add(dirs.next());
    }
    ~FileActivity() { ::close(fd_); }

    void drain()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                const QString name = e->len ? QString::fromUtf8(e->name) : QString();
                const QString path = QDir(root_).relativeFilePath(dirs_[e->wd] + u'/' + name);
                if (e->mask & IN_OPEN)
                    ++opens[path];
                if (e->mask & IN_MODIFY)
                    modified_.insert(path);
                // A file written and closed (a lock file opened for writing is not), or a new file
                // put in its place; the temporary file of an atomic replacement counts as its rename.
                if ((e->mask & IN_CLOSE_WRITE) && modified_.erase(path) && !temporary.match(path).hasMatch())
                    ++writes[path];
                if (e->mask & IN_MOVED_TO)
                    ++writes[path];
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

    std::map<QString, int> opens, writes;

private:
    void add(const QString& dir)
    {
        const int wd = inotify_add_watch(fd_, QFile::encodeName(dir).constData(),
                                         IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
        if (wd >= 0)
            dirs_[wd] = dir;
    }
    QString root_;
    int fd_;
    std::map<int, QString> dirs_;
    std::set<QString> modified_;
    const QRegularExpression temporary{QStringLiteral("\\.[A-Za-z0-9]{6}$")};
};

// A container with 10,000 records signed in to a fresh account, a second device of that account and
// the app on its own display, connected.
struct SignedInApp {
    explicit SignedInApp(bool relay)
    {
        qputenv("TAVRIN_INFO_TavrinKeychainBackend", "file");
        qputenv("TAVRIN_INFO_SharedKeychainAccessGroup", group.toUtf8());
        if (!display.start() || !cloud.start()) {
            error = "Xvfb or tavrin-cloud did not start";
            return;
        }
        const QString email = QStringLiteral("app-%1@example.test").arg(Uuid::lowerText(Uuid::random()));
        QString key;
        {
            // Signs the app's own container in, as the app's sign-in would, then leaves it to the app.
            DeviceProcess signer(cloud, home.path(), QStringLiteral("本机"));
            key = signer.started() ? joinAccount(signer, cloud, email) : QString();
        }
        if (key.isEmpty()) {
            error = "the app's container did not sign in";
            return;
        }
        // A history in use for a while, all of it already synced: nothing of it is pending.
        fill(home.path());
        device = std::make_unique<DeviceProcess>(cloud, otherHome.path(), QStringLiteral("设备乙"));
        if (!device->started() || joinAccount(*device, cloud, email, key).isEmpty()) {
            error = "the device did not join";
            return;
        }
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVRIN_HOME"), home.path());
        env.insert(QStringLiteral("DISPLAY"), display.name());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        env.insert(QStringLiteral("HOME"), userHome.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), userHome.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("TAVRIN_CA_FILE"), cloud.caFile());
        env.insert(QStringLiteral("TAVRIN_CLOUD_ORIGIN"), cloud.restBase().toString());
        env.insert(QStringLiteral("TAVRIN_INFO_SharedKeychainAccessGroup"), group);
        env.remove(QStringLiteral("TAVRIN_INFO_TavrinNotificationsURL"));
        if (relay) {
            env.insert(QStringLiteral("TAVRIN_RELAY_ORIGIN"), cloud.relayBase().toString());
            env.insert(QStringLiteral("TAVRIN_INFO_TavrinNotificationsURL"), cloud.relayBase().toString());
        }
        app = std::make_unique<App>(env);
        if (!app->waitForLog(QStringLiteral("history_list reason=refresh count=%1 ").arg(records), 120'000)
            || !app->waitForLog(QStringLiteral("sync_connection connected=true"), 60'000)) {
            error = "the app did not show its list connected";
            std::fprintf(stderr, "%s\n", qPrintable(app->log().right(3000)));
            return;
        }
        count = records;
        // Sign-in's metadata and the first cycles settle.
        pump(5s);
    }

    // The time the app's log first shows `pattern` after `from` (its length so far), or nothing.
    std::optional<qint64> awaitAppLine(const QRegularExpression& pattern, qsizetype from, std::chrono::milliseconds limit)
    {
        const QDeadlineTimer deadline(limit);
        while (!deadline.hasExpired() && app->running()) {
            if (pattern.match(app->log(), from).hasMatch())
                return nowMs();
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        return std::nullopt;
    }
    QRegularExpression shown(int n) const
    {
        return QRegularExpression(QStringLiteral("history_list reason=\\w+ count=%1 ").arg(n));
    }

    const char* error = nullptr;
    VirtualDisplay display;
    CloudProcess cloud;
    QTemporaryDir home, otherHome, userHome;
    QProcessEnvironment env;
    std::unique_ptr<DeviceProcess> device;
    std::unique_ptr<App> app;
    int count = 0;
};

void BM_AppCopyBothWays(benchmark::State& state)
{
    const bool relay = state.range(0) != 0;
    SignedInApp s(relay);
    if (s.error) {
        state.SkipWithError(s.error);
        return;
    }
    for (auto _ : state) {
        std::vector<double> out, in;
        for (int i = 0; i < copiesEachWay; ++i) {
            // App → device: another program on the app's display takes the clipboard.
            const QString text = QStringLiteral("app-copy-%1-%2").arg(i).arg(Uuid::lowerText(Uuid::random()));
            const qsizetype from = s.app->log().size();
            LineProgram copier(binDir + QStringLiteral("/tavrin_pasteboard_helper"), {QStringLiteral("copy"), text}, s.env);
            if (!copier.reply().startsWith(QStringLiteral("count "))) {
                state.SkipWithError("the copy was not made");
                return;
            }
            const qint64 copied = nowMs();
            const auto stored = s.device->awaitLine(QStringLiteral("sync_receive stage=history_ready"), {}, 60s, copied);
            if (!stored || s.device->command("has " + text) != "yes") {
                state.SkipWithError("the app's copy did not reach the device");
                return;
            }
            out.push_back(double(stored->ms - copied));
            if (!s.awaitAppLine(s.shown(++s.count), from, 10s)) {
                state.SkipWithError("the app did not list its own copy");
                return;
            }
            copier.close();
            pump(300ms);

            // Device → app: the device captures; the app's list shows one more record.
            const QString back = QStringLiteral("device-copy-%1-%2").arg(i).arg(Uuid::lowerText(Uuid::random()));
            const qsizetype before = s.app->log().size();
            const qint64 captured = nowMs();
            if (s.device->command("capture " + back) != "ok") {
                state.SkipWithError("the device did not capture");
                return;
            }
            const auto listed = s.awaitAppLine(s.shown(++s.count), before, 60s);
            if (!listed) {
                state.SkipWithError("the device's copy did not reach the app's list");
                return;
            }
            in.push_back(double(*listed - captured));
            pump(300ms);
        }
        std::printf("\ncopy between the app's window (%d records) and a device, ms, n=%d each way, %s:\n", records,
                    copiesEachWay, relay ? "relay" : "no relay (the app polls)");
        std::printf("  app -> device stored: median %6.0f  p90 %6.0f\n", bench::percentile(out, 0.5),
                    bench::percentile(out, 0.9));
        std::printf("  device -> app listed: median %6.0f  p90 %6.0f\n", bench::percentile(in, 0.5),
                    bench::percentile(in, 0.9));
        state.counters["out_median_ms"] = bench::percentile(out, 0.5);
        state.counters["out_p90_ms"] = bench::percentile(out, 0.9);
        state.counters["in_median_ms"] = bench::percentile(in, 0.5);
        state.counters["in_p90_ms"] = bench::percentile(in, 0.9);
    }
}
BENCHMARK(BM_AppCopyBothWays)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

void BM_AppIdleSignedIn(benchmark::State& state)
{
    const bool relay = state.range(0) != 0;
    SignedInApp s(relay);
    if (s.error) {
        state.SkipWithError(s.error);
        return;
    }
    for (auto _ : state) {
        constexpr int seconds = 60;
        FileActivity files(s.home.path());
        const double cpuBefore = cpuSeconds(s.app->pid());
        QElapsedTimer wall;
        wall.start();
        const QDeadlineTimer deadline(std::chrono::seconds{seconds});
        while (!deadline.hasExpired()) {
            pump(500ms);
            files.drain();
        }
        const double share = (cpuSeconds(s.app->pid()) - cpuBefore) / (double(wall.elapsed()) / 1000);
        const double minutes = double(wall.elapsed()) / 60'000;
        int opens = 0, writes = 0;
        std::printf("\nthe app idle, signed in and synced, %d records, %s, %d s: CPU %.2f %% of a core\n", records,
                    relay ? "relay" : "no relay (the app polls)", seconds, share * 100);
        for (const auto& [path, n] : files.opens) {
            opens += n;
            if (n > 3)
                std::printf("  opened  %6.1f /min  %s\n", n / minutes, qPrintable(path));
        }
        for (const auto& [path, n] : files.writes) {
            writes += n;
            std::printf("  written %6.1f /min  %s\n", n / minutes, qPrintable(path));
        }
        state.counters["cpu_percent"] = share * 100;
        state.counters["opens_per_min"] = opens / minutes;
        state.counters["writes_per_min"] = writes / minutes;
    }
}
BENCHMARK(BM_AppIdleSignedIn)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return tavrin::bench::runBenchmarks(argc, argv);
}
