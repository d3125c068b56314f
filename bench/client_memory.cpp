// Resident memory of a syncing client with a large history: two device processes of one account,
// each with 10,000 text records, copying to each other through tavrin-cloud on loopback.
//   BM_SyncingClientMemory: per device, from /proc/<pid>/status: resident size idle before sign-in,
//     the peak while signing in and while syncing a run of copies, the resident size with the loops
//     still running a while after, and once they have paused (in the background); beside them an
//     idle device with no records, the figure the peak is held to. "Idle" is read 2 s after the one
//     read of the history, once its buffers are released: what a device keeps between reads.
//   BM_AppIdleMemory: the real app's window on an X server of its own (Xvfb), not signed in, with
//     no records and with 10,000: resident size once the list has shown them and a while after,
//     and the peak of the start; against a bare Qt Quick list window of as many rows (bench_bare_list).
// Needs tavrin, tavrin-cloud and tavrin_sync_device beside the program (built into the same directory).
#include "DeviceBench.h"
#include "ProcessMemory.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/History/HistoryStore.h"
#include "support/AppProcesses.h"
#include "support/CloudClientFixture.h"
#include "support/DeviceProcess.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

using namespace tavrin;
using namespace tavrin::test;
using tavrin::bench::statusMB;

namespace {

constexpr int records = 10'000;
constexpr int copies = 20;

// Starts the peak over from the current resident size.
void resetPeak(qint64 pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Fills the container's history in one transaction, as a device that has been in use for a while.
void fill(const QString& home, const QString& name)
{
    qputenv("TAVRIN_HOME", QFile::encodeName(home));
    const auto store = HistoryStore::open(QDir(home).filePath(HistoryStore::directoryName));
    const Date now = Date::now();
    store->transaction([&](HistoryState& s) {
        for (int i = 0; i < records; ++i) {
            const QString text =
                QStringLiteral("%1 记录 %2：会议纪要与待办事项，https://example.com/item/%2 以及一段普通文字。").arg(name).arg(i);
            Clip clip(text.left(40), text, Clip::Kind::text, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"),
                      QStringLiteral("iphone"));
            clip.fingerprint = QString::fromLatin1(Crypto::sha256(text.toUtf8()).toHex());
            clip.capturedAt = now.addingSeconds(-i);
            clip.originCapturedAt = clip.capturedAt;
            s.records.push_back(std::move(clip));
        }
        HistoryStore::sortRecords(s);
    });
}

void BM_SyncingClientMemory(benchmark::State& state)
{
    CloudProcess cloud;
    if (!cloud.start()) {
        state.SkipWithError("tavrin-cloud did not start");
        return;
    }
    QTemporaryDir homeEmpty, homeA, homeB;
    fill(homeA.path(), QStringLiteral("甲"));
    fill(homeB.path(), QStringLiteral("乙"));
    for (auto _ : state) {
        DeviceProcess empty(cloud, homeEmpty.path(), QStringLiteral("空设备"));
        DeviceProcess a(cloud, homeA.path(), QStringLiteral("设备甲"));
        DeviceProcess b(cloud, homeB.path(), QStringLiteral("设备乙"));
        if (!empty.started() || !a.started() || !b.started()) {
            state.SkipWithError("a device did not start");
            return;
        }
        // Each reads its history once, as the app's list does on start; the peak is what holding the
        // history costs. Two seconds later the buffers are released: "idle" is what a device keeps
        // between reads, with no history held, and so is close to an empty device's.
        resetPeak(a.processId());
        resetPeak(b.processId());
        empty.command("count -");
        a.command("count -");
        b.command("count -");
        const double readPeakA = statusMB(a.processId(), "VmHWM:"), readPeakB = statusMB(b.processId(), "VmHWM:");
        pump(2s);
        const double emptyIdle = statusMB(empty.processId(), "VmRSS:");
        const double idleA = statusMB(a.processId(), "VmRSS:"), idleB = statusMB(b.processId(), "VmRSS:");
        resetPeak(a.processId());
        resetPeak(b.processId());

        const QString email = QStringLiteral("memory-%1@example.test").arg(Uuid::lowerText(Uuid::random()));
        const QString key = joinAccount(a, cloud, email);
        if (key.isEmpty() || joinAccount(b, cloud, email, key).isEmpty()) {
            state.SkipWithError("devices did not join");
            return;
        }
        // Signing in fills the metadata queue and cursors once; the copies are the steady state.
        const double joinPeakA = statusMB(a.processId(), "VmHWM:"), joinPeakB = statusMB(b.processId(), "VmHWM:");
        resetPeak(a.processId());
        resetPeak(b.processId());
        for (int i = 0; i < copies; ++i) {
            const QString text = QStringLiteral("copy-%1-%2").arg(i).arg(Uuid::lowerText(Uuid::random()));
            DeviceProcess& from = i % 2 ? b : a;
            DeviceProcess& to = i % 2 ? a : b;
            if (from.command("capture " + text) != "ok" || !to.await("has " + text, "yes", 60s)) {
                state.SkipWithError("a copy did not arrive");
                return;
            }
        }
        const double peakA = statusMB(a.processId(), "VmHWM:"), peakB = statusMB(b.processId(), "VmHWM:");
        // Quiet loops: nothing to send or receive for a while.
        pump(5s);
        const double afterA = statusMB(a.processId(), "VmRSS:"), afterB = statusMB(b.processId(), "VmRSS:");
        // In the background the loops pause and read nothing more: what a quiet process holds.
        a.command("foreground 0");
        b.command("foreground 0");
        pump(4s);
        const double pausedA = statusMB(a.processId(), "VmRSS:"), pausedB = statusMB(b.processId(), "VmRSS:");
        std::printf("\nresident memory, MB (%d text records each, %d copies between them):\n", records, copies);
        std::printf("  idle device with no records:           %6.1f\n", emptyIdle);
        std::printf("  peak reading the history once: A %6.1f, B %6.1f; idle below = 2 s later, history released\n",
                    readPeakA, readPeakB);
        std::printf("  device A: idle %6.1f, peak signing in %6.1f, peak copying %6.1f, after the cycles %6.1f, paused %6.1f\n",
                    idleA, joinPeakA, peakA, afterA, pausedA);
        std::printf("  device B: idle %6.1f, peak signing in %6.1f, peak copying %6.1f, after the cycles %6.1f, paused %6.1f\n",
                    idleB, joinPeakB, peakB, afterB, pausedB);
        state.counters["empty_idle_MB"] = emptyIdle;
        state.counters["peak_MB"] = std::max({peakA, peakB, joinPeakA, joinPeakB});
        state.counters["after_MB"] = std::max(afterA, afterB);
        state.counters["paused_MB"] = std::max(pausedA, pausedB);
        state.counters["idle_released_MB"] = std::max(idleA, idleB);
        state.counters["read_peak_MB"] = std::max(readPeakA, readPeakB);
    }
}
BENCHMARK(BM_SyncingClientMemory)->Iterations(1)->Unit(benchmark::kSecond);

void BM_AppIdleMemory(benchmark::State& state)
{
    VirtualDisplay display;
    if (!display.start()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    QTemporaryDir homeEmpty, homeFull, userHome;
    fill(homeFull.path(), QStringLiteral("甲"));
    for (auto _ : state) {
        struct Figures {
            double shown = 0, after = 0, peak = 0;
        };
        const auto measure = [&](const QString& home, int count) -> std::optional<Figures> {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TAVRIN_HOME"), home);
            env.insert(QStringLiteral("DISPLAY"), display.name());
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
            env.insert(QStringLiteral("HOME"), userHome.path());
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), userHome.path() + QStringLiteral("/.config"));
            App app(env);
            if (!app.waitForLog(QStringLiteral("history_list reason=refresh count=%1 ").arg(count), 120'000)
                || !app.waitForLog(QStringLiteral("first_frame"), 60'000))
                return std::nullopt;
            pump(2s);
            Figures f;
            f.shown = statusMB(app.pid(), "VmRSS:");
            pump(8s);
            f.after = statusMB(app.pid(), "VmRSS:");
            f.peak = statusMB(app.pid(), "VmHWM:");
            return f;
        };
        const auto empty = measure(homeEmpty.path(), 0);
        const auto full = measure(homeFull.path(), records);
        if (!empty || !full) {
            state.SkipWithError("the app did not show its list");
            return;
        }
        // The floor: a bare list window of as many rows at the app's window size, same display and
        // backend, read as the app is 2 s after it has drawn; and the same window with no rows.
        QProcessEnvironment floorEnv = QProcessEnvironment::systemEnvironment();
        floorEnv.insert(QStringLiteral("DISPLAY"), display.name());
        floorEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        floorEnv.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        const auto floor = bench::bareListResident(floorEnv, records, 420, 820, 2'000);
        const auto floorEmpty = bench::bareListResident(floorEnv, 0, 420, 820, 2'000);
        if (!floor || !floorEmpty) {
            state.SkipWithError("the bare list did not show");
            return;
        }
        std::printf("\nthe app's resident memory, MB, not signed in:\n");
        std::printf("  no records:      shown %6.1f, 10 s later %6.1f, peak %6.1f\n", empty->shown, empty->after, empty->peak);
        std::printf("  %d records: shown %6.1f, 10 s later %6.1f, peak %6.1f\n", records, full->shown, full->after, full->peak);
        // The settled figure: 2 s after the first frame the read buffers may not have been let go yet.
        std::printf("  shown with %d records, settled, %.1f / bare list window of %d rows %.1f = %.2fx (goal <= 1.5x); "
                    "empty: %.1f / empty bare window %.1f = %.2fx\n",
                    records, full->after, records, floor->rss, full->after / floor->rss, empty->after, floorEmpty->rss,
                    empty->after / floorEmpty->rss);
        state.counters["floor_MB"] = floor->rss;
        state.counters["shown_vs_floor"] = full->after / floor->rss;
        state.counters["empty_MB"] = empty->after;
        state.counters["idle_MB"] = full->after;
        state.counters["peak_MB"] = full->peak;
    }
}
BENCHMARK(BM_AppIdleMemory)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return tavrin::bench::runBenchmarks(argc, argv);
}
