// The keyboard's costs: a poll that finds nothing changed (time, and the stat, open and access calls
// it makes), the time from the panel shown to its list drawn with 10,000 records (both in this
// process, offscreen, in a temporary container), and the resident memory of the real
// `tavrin-keyboard` engine with 1,000 records and 50 codes, registered with a private ibus-daemon and
// with its panel shown, against a bare list window of 1,000 rows. The figures are printed at the end.
#include "Platform/Json/Json.h"
#include "ProcessMemory.h"
#include "support/AppProcesses.h"
#include "support/Doubles/ManualClock.h"
#include "support/WindowHarness.h"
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

// Every stat, open and access check of the process is counted, whichever library makes it and
// through whichever entry (Qt is built with large-file names: open64, stat64 and the like).
namespace {
// The counters are atomic because a library may make these calls from any thread. They need no
// run-time initialisation, so calls made before main are counted as well.
std::atomic<long> stats{0};
std::atomic<long> opens{0};
std::atomic<long> accesses{0};
template <class F>
F next(const char* name)
{
    // RTLD_NEXT looks for the name in the libraries that come after this program in the search
    // order. A plain call would come back to the counting function itself and recurse without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
// The mode argument, present only when a file may be created.
mode_t modeOf(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, unsigned)) : 0;
}
} // namespace

// The counter goes up before the real call, so a lookup that fails counts like one that succeeds.
// The real function is looked up once, on the first call, and kept in the static; #name turns the
// macro's argument into the string to look up.
#define TAVRIN_COUNT_STAT(name, Buf)                                                       \
    int name(const char* path, struct Buf* buf) noexcept                                   \
    {                                                                                      \
        ++stats;                                                                           \
        static auto real = next<int (*)(const char*, struct Buf*)>(#name);                 \
        return real(path, buf);                                                            \
    }
// A query on an open descriptor goes into the same counter as one on a path, so opening a file and
// then asking its size shows as one open and one stat.
#define TAVRIN_COUNT_FSTAT(name, Buf)                                                      \
    int name(int fd, struct Buf* buf) noexcept                                             \
    {                                                                                      \
        ++stats;                                                                           \
        static auto real = next<int (*)(int, struct Buf*)>(#name);                         \
        return real(fd, buf);                                                              \
    }
#define TAVRIN_COUNT_FSTATAT(name, Buf)                                                    \
    int name(int dir, const char* path, struct Buf* buf, int flags) noexcept               \
    {                                                                                      \
        ++stats;                                                                           \
        static auto real = next<int (*)(int, const char*, struct Buf*, int)>(#name);       \
        return real(dir, path, buf, flags);                                                \
    }
// Dir is TAVRIN_AT_DIR for the *at forms and TAVRIN_NO_DIR otherwise; DirArg passes it on.
#define TAVRIN_NO_DIR
// The comma is part of the macro. With TAVRIN_NO_DIR both places expand to nothing, and the
// parameter list and the call keep no stray comma.
#define TAVRIN_AT_DIR int dir,
#define TAVRIN_AT_DIR_ARG dir,
// The real function is given a mode on each call, 0 when the caller passed none; it reads that
// argument only when the flags ask for it. Unlike the stat family these are not noexcept, as open
// is a thread cancellation point.
#define TAVRIN_COUNT_OPEN(name, Dir, DirArg)                                               \
    int name(Dir const char* path, int flags, ...)                                         \
    {                                                                                      \
        ++opens;                                                                           \
        va_list args;                                                                      \
        va_start(args, flags);                                                             \
        const mode_t mode = modeOf(flags, args);                                           \
        va_end(args);                                                                      \
        static auto real = next<int (*)(Dir const char*, int, ...)>(#name);                \
        return real(DirArg path, flags, mode);                                             \
    }

extern "C" {
// C linkage gives these functions the plain names that the shared libraries ask for, so the
// dynamic linker binds their calls here ahead of the C library. Calls the C library makes inside
// itself do not pass through.
TAVRIN_COUNT_STAT(stat, stat)
TAVRIN_COUNT_STAT(stat64, stat64)
TAVRIN_COUNT_STAT(lstat, stat)
TAVRIN_COUNT_STAT(lstat64, stat64)
TAVRIN_COUNT_FSTAT(fstat, stat)
TAVRIN_COUNT_FSTAT(fstat64, stat64)
TAVRIN_COUNT_FSTATAT(fstatat, stat)
TAVRIN_COUNT_FSTATAT(fstatat64, stat64)
int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* buf) noexcept
{
    // One statx counts as one stat, whether it asks about a path or, with an empty path, about the
    // descriptor in dir.
    ++stats;
    static auto real = next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    return real(dir, path, flags, mask, buf);
}
TAVRIN_COUNT_OPEN(open, TAVRIN_NO_DIR, TAVRIN_NO_DIR)
TAVRIN_COUNT_OPEN(open64, TAVRIN_NO_DIR, TAVRIN_NO_DIR)
TAVRIN_COUNT_OPEN(openat, TAVRIN_AT_DIR, TAVRIN_AT_DIR_ARG)
TAVRIN_COUNT_OPEN(openat64, TAVRIN_AT_DIR, TAVRIN_AT_DIR_ARG)
int access(const char* path, int mode) noexcept
{
    ++accesses;
    static auto real = next<int (*)(const char*, int)>("access");
    return real(path, mode);
}
int faccessat(int dir, const char* path, int mode, int flags) noexcept
{
    ++accesses;
    static auto real = next<int (*)(int, const char*, int, int)>("faccessat");
    return real(dir, path, mode, flags);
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

// Fills the shared storage for one benchmark. All benchmarks of the process use the same
// TAVRIN_HOME, so the history is replaced and the inbox cleared rather than added to, and the
// result does not depend on which benchmark ran before. Times come from the given clock, which
// should be the one the keyboard under test runs on.
void seed(int records, int codes, ManualClock& clock)
{
    // The session has to be stored before the codes are captured, because the inbox belongs to an
    // account.
    signIn();
    LocalHistory::store().transaction([&](HistoryState& state) {
        // Resetting the state and adding the records happen in one transaction, so the store is
        // changed once and not once per record.
        state = HistoryState();
        state.legacyMigrated = true;
        const double now = clock.now().referenceSeconds();
        for (int i = 0; i < records; ++i) {
            // The number makes every text different, and with it the fingerprint computed from the
            // text below.
            const QString text = QStringLiteral("记录 %1 的正文，长度和一次普通复制差不多").arg(i);
            Clip clip(text.left(20), text, Clip::Kind::text, QStringLiteral("另一个程序"), QStringLiteral("刚刚"), QStringLiteral("iphone"));
            clip.fingerprint = ImageImport::textFingerprint(text);
            // Record 0 is 60 seconds old and each later one a second older, so the list is built
            // newest first. With 10,000 records the last is 60 + 9,999 = 10,059 seconds old, under
            // three hours and far inside the 365 days of retention set below.
            clip.capturedAt = Date::fromReferenceSeconds(now - 60 - i);
            state.records.push_back(clip);
        }
        state.retentionDays = 365;
    });
    VerificationInboxStore::clear(clock.now().addingSeconds(-10));
    for (int i = 0; i < codes; ++i) {
        const Date at = clock.now().addingSeconds(-i);
        // Starting at 100000 keeps every code six digits long and different: code 0 is 100000,
        // code 49 is 100049.
        const QString digits = QString::number(100000 + i);
        VerificationInboxStore::capture(VerificationCode(Uuid::upperText(QUuid::createUuid()), digits, QStringLiteral("服务 %1").arg(i),
                                                         QStringLiteral("sms"), std::nullopt, std::nullopt, std::nullopt, at,
                                                         at.addingSeconds(VerificationCode::lifetimeSeconds),
                                                         VerificationCode::derivedFingerprint(QStringLiteral("sms"), QStringLiteral("服务 %1").arg(i), digits, at)),
                                        std::nullopt, std::nullopt, clock.now());
    }
}

// A keyboard controller on an in-memory host. The clock belongs to the caller and must outlive
// this object, since the controller and the cloud controllers it makes are given its address.
struct Keyboard {
    explicit Keyboard(ManualClock& clock)
    {
        KeyboardViewController::Environment environment;
        environment.host = &host;
        environment.clock = &clock;
        // The factory may be called after the constructor has returned. It captures the caller's
        // clock by reference, not the local environment, which is gone by then.
        environment.makeCloud = [&clock] {
            CloudController::Environment cloud;
            cloud.clock = &clock;
            return std::make_unique<CloudController>(true, std::move(cloud));
        };
        controller = std::make_unique<KeyboardViewController>(std::move(environment));
    }
    // The host is declared before the controller so that it is built first and destroyed last; the
    // controller holds a pointer to it.
    MemoryKeyboardHost host;
    std::unique_ptr<KeyboardViewController> controller;
};

// The benchmarks leave their results in these variables and main prints them after the run. A
// benchmark left out by a filter leaves its zero.
double statsPerPoll = 0;
double opensPerPoll = 0;
double accessesPerPoll = 0;
double shownToDrawnMs = 0;

// Shows the keyboard once and then times refreshVisibleHistory alone, with nothing written to the
// history between the calls. The counters are read around each call, so seeding and start-up are
// not in the figures.
void BM_NoChangePoll(benchmark::State& state)
{
    ManualClock clock(Date::now());
    seed(1000, 50, clock);
    Keyboard keyboard(clock);
    keyboard.host.show();
    for (int i = 0; i < 3; ++i) // the sync controller's own start-up writes settle first
        keyboard.controller->refreshVisibleHistory();
    // The baseline is taken after the settling polls. If the count is still the same after the
    // loop, no timed poll loaded the history again.
    const int loads = keyboard.controller->historyLoads();
    long statCount = 0, openCount = 0, accessCount = 0, polls = 0;
    for (auto _ : state) {
        // The counters cover the whole process, so they are read right before and right after the
        // call. What another thread does during the call is included.
        const long s0 = stats, o0 = opens, a0 = accesses;
        keyboard.controller->refreshVisibleHistory();
        statCount += stats - s0;
        openCount += opens - o0;
        accessCount += accesses - a0;
        ++polls;
    }
    if (keyboard.controller->historyLoads() != loads)
        state.SkipWithError("a poll reloaded the unchanged history");
    // The library may run this function several times with growing iteration counts, and the
    // values of the last run stay for main. For example, 3,000 stats over 1,000 polls give 3.0.
    statsPerPoll = double(statCount) / double(polls);
    opensPerPoll = double(openCount) / double(polls);
    accessesPerPoll = double(accessCount) / double(polls);
    state.counters["stats"] = statsPerPoll;
    state.counters["opens"] = opensPerPoll;
    state.counters["accesses"] = accessesPerPoll;
    keyboard.host.hide();
}
BENCHMARK(BM_NoChangePoll);

// One showing of the panel offscreen, from the host's focus-in to the first frame with rows.
double showOnce(int records, int codes)
{
    // Everything is built anew for each showing, so no rows or loaded panel carry over from the
    // one before. Returns milliseconds, or -1 when the panel does not load.
    ManualClock clock(Date::now());
    seed(records, codes, clock);
    Keyboard keyboard(clock);
    KeyboardPanel panel(*keyboard.controller, keyboard.host);
    QString errors;
    if (!panel.load(&errors)) {
        std::fprintf(stderr, "%s\n", qPrintable(errors));
        return -1;
    }
    bool drawn = false;
    // A frame can be swapped while the list is still empty, so a frame counts only once the
    // controller has rows.
    QObject::connect(&panel.view(), &QQuickWindow::frameSwapped, [&] { drawn = keyboard.controller->rows().rowCount() > 0; });
    QElapsedTimer timer;
    // The timer starts just before the host shows, which leaves seeding, building the controller
    // and loading the panel out of the figure. The loop below processes events because loading and
    // drawing need them, and gives up after 60 seconds.
    timer.start();
    keyboard.host.show();
    while (!drawn && timer.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    keyboard.host.hide();
    return ms;
}

void BM_ShownToListDrawn(benchmark::State& state)
{
    for (auto _ : state) {
        const double ms = showOnce(int(state.range(0)), 50);
        // The library takes seconds: 85 ms is passed as 0.085. With manual time this value
        // replaces the measured duration of the iteration, seeding included.
        state.SetIterationTime(ms / 1000.0);
        // Zero stands for no sample yet; after that the smallest is kept, so 90, 85 and 88 ms
        // leave 85.
        shownToDrawnMs = shownToDrawnMs == 0 ? ms : std::min(shownToDrawnMs, ms);
    }
}
// Memory of the engine before its panel is shown, with the panel shown, and of the bare list
// window. The measured flag is set after all three are read, so main prints the comparison only
// for a complete run.
struct EngineFigures {
    bench::Resident registered, shown, floor;
    bool measured = false;
};
EngineFigures engine;

// The real engine: a private ibus-daemon on an X server and session bus of its own, `tavrin-keyboard`
// registered with it and made the active engine for another program's focused field, so its panel
// shows the list of 1,000 records and 50 codes; beside it the bare list window of 1,000 rows at the
// panel's size on the same display and backend. Both settle for the same time before they are read.
void BM_EngineResident(benchmark::State& state)
{
    // All three readings get the same settling time; with different times the ratio would also
    // compare how far each process had settled.
    constexpr int settleMs = 4'000;
    ManualClock clock(Date::now());
    // The data is written by this process and read by the engine: the environment copied below
    // carries the TAVRIN_HOME and XDG_RUNTIME_DIR that main has set.
    seed(1000, 50, clock);
    for (auto _ : state) {
        // These objects live for one iteration and are destroyed in reverse order, on the early
        // returns too: the field, the engine and the daemon go before the bus and the display they
        // use.
        test::VirtualDisplay display;
        test::SessionBus bus;
        QTemporaryDir user;
        if (!display.start() || !bus.start()) {
            state.SkipWithError("Xvfb or dbus-daemon did not start");
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display.name());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("HOME"), user.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), user.path() + QStringLiteral("/.config"));
        // Replaces the offscreen platform that main set for this process and that the copied
        // environment would hand on. The engine needs a real window on the private display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        env.remove(QStringLiteral("QT_IM_MODULE"));
        // An inherited address would lead the programs to the ibus-daemon of the desktop session
        // instead of the private one.
        env.remove(QStringLiteral("IBUS_ADDRESS"));
        // Signed in, the shown panel syncs: towards a closed loopback port, never the real service.
        env.insert(QStringLiteral("TAVRIN_CLOUD_ORIGIN"), QStringLiteral("https://127.0.0.1:9"));
        env.insert(QStringLiteral("TAVRIN_RELAY_ORIGIN"), QStringLiteral("wss://127.0.0.1:9"));
        test::LoggedProgram daemon(QStringLiteral("ibus-daemon"),
                                   {QStringLiteral("--panel=disable"), QStringLiteral("--xim=false"), QStringLiteral("--replace")}, env);
        // The daemon has no ready signal here, so its address is asked for until a unix socket
        // address comes back.
        if (!test::waitUntil([&] { return test::run(QStringLiteral("ibus"), {QStringLiteral("address")}, env, 10'000).startsWith(QStringLiteral("unix:")); }, 30'000)) {
            state.SkipWithError("ibus-daemon did not start");
            return;
        }
        test::LoggedProgram keyboard(test::binDir + QStringLiteral("/tavrin-keyboard"), {}, env);
        if (!keyboard.waitForLog(QStringLiteral("keyboard_engine registered=true"), 60'000)) {
            state.SkipWithError("the engine did not register");
            return;
        }
        // Read before the text field exists, so the figure is that of an engine that is registered
        // but has not been used.
        engine.registered = bench::settledResident(keyboard.pid(), settleMs);
        // Only the text field becomes an ibus client. The engine and the bare list keep the
        // environment without the input module.
        QProcessEnvironment fieldEnv = env;
        fieldEnv.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("ibus"));
        test::LineProgram field(test::binDir + QStringLiteral("/text_field"), {}, fieldEnv);
        if (field.reply() != QStringLiteral("ready")) {
            state.SkipWithError("the text field did not start");
            return;
        }
        // The engine is made active only after the field has reported ready, because the panel is
        // shown for a focused field.
        test::run(QStringLiteral("ibus"), {QStringLiteral("engine"), QStringLiteral("tavrin")}, env);
        if (!keyboard.waitForLog(QStringLiteral("keyboard_panel shown=true"), 30'000)) {
            state.SkipWithError("the panel did not show");
            return;
        }
        // This is the same process as in the first reading, so the difference between the two is
        // the cost of the shown panel.
        engine.shown = bench::settledResident(keyboard.pid(), settleMs);
        // The panel spans the screen's width (480 on the test display) at its own height.
        const auto floor = bench::bareListResident(env, 1000, 480, KeyboardPanel::height, settleMs);
        if (!floor) {
            state.SkipWithError("the bare list did not show");
            return;
        }
        engine.floor = *floor;
        engine.measured = true;
        state.counters["registered_MB"] = engine.registered.rss;
        state.counters["shown_MB"] = engine.shown.rss;
        state.counters["shown_pss_MB"] = engine.shown.pss;
        state.counters["floor_MB"] = engine.floor.rss;
        // For example, 110 MB shown against a floor of 90 MB gives 1.22, within the goal of 1.3
        // printed by main.
        state.counters["shown_vs_floor"] = engine.shown.rss / engine.floor.rss;
    }
}
// One iteration is enough: the counters are the result, and the time mostly covers starting
// programs and letting them settle.
BENCHMARK(BM_EngineResident)->Iterations(1)->Unit(benchmark::kSecond);

// The argument is the number of records. Manual time is needed because each iteration also seeds
// 10,000 records, which is not part of the showing.
BENCHMARK(BM_ShownToListDrawn)->Arg(10'000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Both variables must be set before QGuiApplication is built, as it picks the platform plugin
    // in its constructor.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    // Both directories are declared before the application, so they are removed only after it has
    // been destroyed.
    QTemporaryDir home;
    QTemporaryDir runtime;
    qputenv("TAVRIN_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    tavrin::test::chooseFileKeychain();
    QGuiApplication app(argc, argv);
    MemoryPasteboard pasteboard;
    // The global pasteboard is a plain pointer to this local object, so it is set back to null
    // before main returns.
    Pasteboard::setGeneral(&pasteboard);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("keyboard: a no-change poll makes %.1f stat, %.1f open and %.1f access calls\n", statsPerPoll, opensPerPoll,
                accessesPerPoll);
    std::printf("keyboard: panel shown to list drawn with 10,000 records: %.0f ms (fastest)\n", shownToDrawnMs);
    if (engine.measured)
        std::printf("keyboard: the real tavrin-keyboard, 1,000 records and 50 codes: registered %.1f MB, panel shown %.1f MB "
                    "(Pss %.1f) / bare list of 1,000 rows %.1f MB (Pss %.1f) = %.2fx (goal <= 1.3x)\n",
                    engine.registered.rss, engine.shown.rss, engine.shown.pss, engine.floor.rss, engine.floor.pss,
                    engine.shown.rss / engine.floor.rss);
    benchmark::Shutdown();
    Pasteboard::setGeneral(nullptr);
    ImageImport::waitForTitles();
    return 0;
}
