// The keyboard's costs: a poll that finds nothing changed (time, and the stat and open calls it
// makes), the time from the panel shown to its list drawn with 10,000 records, and the resident
// memory with 1,000 records and 50 codes on screen. Runs offscreen in a temporary container; the
// figures are printed at the end. Run with --benchmark_repetitions=5 or so on a shared machine.
#include "Platform/Json/Json.h"
#include "support/Doubles/ManualClock.h"
#include "support/Doubles/MemoryKeyboardHost.h"
#include "support/Doubles/MemoryPasteboard.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/History/HistoryState.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Sync/CloudController.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "TavrinKeyboard/KeyboardPanel.h"
#include "TavrinKeyboard/KeyboardViewController.h"
#include "support/FileKeychain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickView>
#include <QTemporaryDir>
#include <atomic>
#include <cstdarg>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

// Every stat and open of the process is counted, whichever library makes it.
namespace {
std::atomic<long> stats{0};
std::atomic<long> opens{0};
template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {
int stat(const char* path, struct stat* buf) noexcept
{
    ++stats;
    static auto real = next<int (*)(const char*, struct stat*)>("stat");
    return real(path, buf);
}
int fstatat(int dir, const char* path, struct stat* buf, int flags) noexcept
{
    ++stats;
    static auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(dir, path, buf, flags);
}
int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* buf) noexcept
{
    ++stats;
    static auto real = next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    return real(dir, path, flags, mask, buf);
}
int open(const char* path, int flags, ...)
{
    ++opens;
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, unsigned)) : 0;
    va_end(args);
    static auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...)
{
    ++opens;
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, unsigned)) : 0;
    va_end(args);
    static auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}
}

using namespace tavrin;

namespace {

// The inbox belongs to a signed-in account.
void signIn()
{
    CloudCredentials session;
    session.cookie = QStringLiteral("session=1");
    session.owner = QStringLiteral("bench-owner");
    session.email = QStringLiteral("bench@example.com");
    session.recoveryKey = QString(43, u'A');
    session.enabled = true;
    SecureKeychain::set(Json::dump(session.toJson()), QStringLiteral("cloud-session"), true);
}

void seed(int records, int codes, ManualClock& clock)
{
    signIn();
    LocalHistory::store().transaction([&](HistoryState& state) {
        state = HistoryState();
        state.legacyMigrated = true;
        const double now = clock.now().referenceSeconds();
        for (int i = 0; i < records; ++i) {
            const QString text = QStringLiteral("记录 %1 的正文，长度和一次普通复制差不多").arg(i);
            Clip clip(text.left(20), text, Clip::Kind::text, QStringLiteral("另一个程序"), QStringLiteral("刚刚"), QStringLiteral("iphone"));
            clip.fingerprint = ImageImport::textFingerprint(text);
            clip.capturedAt = Date::fromReferenceSeconds(now - 60 - i);
            state.records.push_back(clip);
        }
        state.retentionDays = 365;
    });
    VerificationInboxStore::clear(clock.now().addingSeconds(-10));
    for (int i = 0; i < codes; ++i) {
        const Date at = clock.now().addingSeconds(-i);
        const QString digits = QString::number(100000 + i);
        VerificationInboxStore::capture(VerificationCode(Uuid::upperText(QUuid::createUuid()), digits, QStringLiteral("服务 %1").arg(i),
                                                         QStringLiteral("sms"), std::nullopt, std::nullopt, std::nullopt, at,
                                                         at.addingSeconds(VerificationCode::lifetimeSeconds),
                                                         VerificationCode::derivedFingerprint(QStringLiteral("sms"), QStringLiteral("服务 %1").arg(i), digits, at)),
                                        std::nullopt, std::nullopt, clock.now());
    }
}

struct Keyboard {
    explicit Keyboard(ManualClock& clock)
    {
        KeyboardViewController::Environment environment;
        environment.host = &host;
        environment.clock = &clock;
        environment.makeCloud = [&clock] {
            CloudController::Environment cloud;
            cloud.clock = &clock;
            return std::make_unique<CloudController>(true, std::move(cloud));
        };
        controller = std::make_unique<KeyboardViewController>(std::move(environment));
    }
    MemoryKeyboardHost host;
    std::unique_ptr<KeyboardViewController> controller;
};

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

double statsPerPoll = 0;
double opensPerPoll = 0;
double shownToDrawnMs = 0;
long residentShownKiB = 0;

void BM_NoChangePoll(benchmark::State& state)
{
    ManualClock clock(Date::now());
    seed(1000, 50, clock);
    Keyboard keyboard(clock);
    keyboard.host.show();
    for (int i = 0; i < 3; ++i) // the sync controller's own start-up writes settle first
        keyboard.controller->refreshVisibleHistory();
    const int loads = keyboard.controller->historyLoads();
    long statCount = 0, openCount = 0, polls = 0;
    for (auto _ : state) {
        const long s0 = stats, o0 = opens;
        keyboard.controller->refreshVisibleHistory();
        statCount += stats - s0;
        openCount += opens - o0;
        ++polls;
    }
    if (keyboard.controller->historyLoads() != loads)
        state.SkipWithError("a poll reloaded the unchanged history");
    statsPerPoll = double(statCount) / double(polls);
    opensPerPoll = double(openCount) / double(polls);
    state.counters["stats"] = statsPerPoll;
    state.counters["opens"] = opensPerPoll;
    keyboard.host.hide();
}
BENCHMARK(BM_NoChangePoll);

// One showing of the panel offscreen, from the host's focus-in to the first frame with rows.
double showOnce(int records, int codes, bool measureMemory)
{
    ManualClock clock(Date::now());
    seed(records, codes, clock);
    Keyboard keyboard(clock);
    KeyboardPanel panel(*keyboard.controller);
    QString errors;
    if (!panel.load(&errors)) {
        std::fprintf(stderr, "%s\n", qPrintable(errors));
        return -1;
    }
    bool drawn = false;
    QObject::connect(&panel.view(), &QQuickWindow::frameSwapped, [&] { drawn = keyboard.controller->rows().rowCount() > 0; });
    QElapsedTimer timer;
    timer.start();
    keyboard.host.show();
    while (!drawn && timer.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (measureMemory)
        residentShownKiB = residentKiB();
    keyboard.host.hide();
    return ms;
}

void BM_ShownToListDrawn(benchmark::State& state)
{
    for (auto _ : state) {
        const double ms = showOnce(int(state.range(0)), 50, false);
        state.SetIterationTime(ms / 1000.0);
        shownToDrawnMs = shownToDrawnMs == 0 ? ms : std::min(shownToDrawnMs, ms);
    }
}
BENCHMARK(BM_ShownToListDrawn)->Arg(10'000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir home;
    QTemporaryDir runtime;
    qputenv("TAVRIN_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    tavrin::test::chooseFileKeychain();
    QGuiApplication app(argc, argv);
    MemoryPasteboard pasteboard;
    Pasteboard::setGeneral(&pasteboard);
    // Memory first, in a process that has shown nothing larger yet.
    showOnce(1000, 50, true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("keyboard: a no-change poll makes %.1f stat and %.1f open calls\n", statsPerPoll, opensPerPoll);
    std::printf("keyboard: panel shown to list drawn with 10,000 records: %.0f ms (fastest)\n", shownToDrawnMs);
    std::printf("keyboard: resident memory with 1,000 records and 50 codes shown: %.1f MB (phone ceiling about 48 MB)\n",
                double(residentShownKiB) / 1024.0);
    benchmark::Shutdown();
    Pasteboard::setGeneral(nullptr);
    ImageImport::waitForTitles();
    return 0;
}
