// The programs set up as the README tells a newcomer, with a home folder, an X server and a session
// bus of their own and no setting the README does not name (the one keychain setting it offers,
// owner-only files, included): once from the build folder with tavrin-cloud and the app started by
// scripts/run, once installed with the README's `cmake --install`. The share program adds a note
// that the app's list and the keyboard's panel then show, so the three share their keys wherever
// they run; the app opens the relay the cloud's origin names, so a copy on a second device of the
// account comes into its list at once; the keyboard's set-up commands are run as the README writes
// them, and leave a daemon that outlives them with the desktop's keyboard layouts still there.
#include "Backend/Database.h"
#include "support/AccessibleDesktop.h"
#include "support/CloudProcess.h"
#include "support/Sanitizer.h"
#include "support/WindowHarness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <memory>

namespace tavrin {
namespace {

using namespace test;

const QString binDir = QStringLiteral(TAVRIN_TEST_BIN_DIR);
const QString shotDir = QStringLiteral(TAVRIN_TEST_BIN_DIR "/../screenshots");

// The shell blocks (lines indented by four spaces) of the README's section `heading`, in order.
QStringList readmeBlocks(const QString& heading)
{
    QFile file(QStringLiteral(TAVRIN_SOURCE_DIR "/README.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList blocks;
    QString block;
    bool inside = false;
    const auto flush = [&] {
        if (!block.isEmpty())
            blocks << block;
        block.clear();
    };
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'#')) {
            flush();
            inside = line == heading;
        } else if (inside && line.startsWith(QStringLiteral("    "))) {
            block += line.mid(4) + u'\n';
        } else if (!line.trimmed().isEmpty()) {
            flush();
        }
    }
    flush();
    return blocks;
}

QString blockWith(const QStringList& blocks, const QString& text)
{
    for (const QString& block : blocks)
        if (block.contains(text))
            return block;
    return {};
}

struct Shell {
    int status = -1;
    QString output;
};

// Runs commands as a user pastes them into a terminal: bash, in `folder`, to their end.
Shell shell(const QString& commands, const QString& folder, const QProcessEnvironment& env, int timeoutMs = 120'000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), {QStringLiteral("-e"), QStringLiteral("-c"), commands});
    Shell result;
    if (!waitUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
        p.kill();
        p.waitForFinished(5'000);
    }
    result.output = QString::fromUtf8(p.readAll());
    result.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return result;
}

class ReadmeSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (underAddressSanitizer)
            GTEST_SKIP() << "five real programs driven in turn are too slow under AddressSanitizer; the plain pass runs it";
        ASSERT_TRUE(display.start()) << "Xvfb did not start";
        // The session bus, with the accessibility bus up before any program starts.
        desktop = std::make_unique<AccessibleDesktop>(display.name());
        ASSERT_TRUE(desktop->start()) << desktop->errorText().toStdString();
        ASSERT_TRUE(home.isValid() && runtime.isValid() && otherHome.isValid() && work.isValid() && data.isValid());
        // What the README's commands name as `build/run`: this build.
        ASSERT_TRUE(QDir(work.path()).mkpath(QStringLiteral("build")));
        ASSERT_TRUE(QFile::link(QStringLiteral(TAVRIN_TEST_BIN_DIR "/.."), work.path() + QStringLiteral("/build/run")));
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(shotDir);

        // A newcomer's session: none of this process's own settings, a desktop of its own.
        user = QProcessEnvironment::systemEnvironment();
        for (const QString& name : user.keys()) {
            if (name.startsWith(QLatin1String("TAVRIN_")) || name.startsWith(QLatin1String("XDG_")) || name.startsWith(QLatin1String("IBUS_"))
                || name.startsWith(QLatin1String("QT_")) || name.endsWith(QLatin1String("_IM_MODULE")) || name == QLatin1String("XMODIFIERS")
                || name == QLatin1String("WAYLAND_DISPLAY") || name == QLatin1String("GNOME_KEYRING_CONTROL"))
                user.remove(name);
        }
        user.insert(QStringLiteral("HOME"), home.path());
        user.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        user.insert(QStringLiteral("DISPLAY"), display.name());
        // Not settings of Tavrin's: the session bus, and what lets the test read the windows as a
        // screen reader does.
        user = desktop->environment(user);
        // The keychain setting the README offers: owner-only files, as on a machine without a keyring.
        user.insert(QStringLiteral("TAVRIN_INFO_TavrinKeychainBackend"), QStringLiteral("file"));
    }

    void TearDown() override
    {
        if (!daemonPid)
            return;
        // The daemon left the shell that started it: ask it to end, and make sure.
        run(QStringLiteral("ibus"), {QStringLiteral("exit")}, keyboardShell, 10'000);
        if (!waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(daemonPid)); }, 10'000))
            ::kill(pid_t(daemonPid), SIGKILL);
    }

    // scripts/run on `data`, as a user starts it, with this build's programs (its own variables for that).
    CloudProcess::Options scriptsRun(const QProcessEnvironment& env) const
    {
        CloudProcess::Options options;
        options.dataDirectory = data.path() + QStringLiteral("/cloud");
        options.program = QStringLiteral(TAVRIN_SOURCE_DIR "/scripts/run");
        options.baseEnvironment = env;
        options.environment = {QStringLiteral("TAVRIN_CLOUD_BIN=") + binDir + QStringLiteral("/tavrin-cloud"),
                               QStringLiteral("TAVRIN_APP_BIN=") + binDir + QStringLiteral("/tavrin")};
        return options;
    }

    // The README's variables for a local cloud, on top of the user's session.
    QProcessEnvironment pointedAt(const CloudProcess& cloud, QProcessEnvironment env) const
    {
        env.insert(QStringLiteral("TAVRIN_CA_FILE"), cloud.caFile());
        env.insert(QStringLiteral("TAVRIN_CLOUD_ORIGIN"), cloud.restBase().toString());
        env.insert(QStringLiteral("TAVRIN_RELAY_ORIGIN"), cloud.relayBase().toString());
        return env;
    }

    // A device of the account in its own process; without `container` it is this user's own.
    std::unique_ptr<LineProgram> device(const CloudProcess& cloud, const QString& container = {}) const
    {
        QProcessEnvironment env = pointedAt(cloud, user);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!container.isEmpty())
            env.insert(QStringLiteral("TAVRIN_HOME"), container);
        auto program = std::make_unique<LineProgram>(binDir + QStringLiteral("/tavrin_sync_device"),
                                                     QStringList{cloud.restBase().toString(), cloud.relayBase().toString()}, env);
        EXPECT_EQ(program->reply(), QStringLiteral("ok"));
        return program;
    }

    // This user's own container and a second device sign in to one account with sync on, before
    // the app starts: the app takes up the session another program stored in its container.
    void signInBothDevices(CloudProcess& cloud, const QString& email)
    {
        QString key;
        {
            auto own = device(cloud);
            ASSERT_EQ(own->ask(QStringLiteral("sendcode ") + email), QStringLiteral("ok"));
            const auto code = cloud.latestCode(email, 30'000);
            ASSERT_TRUE(code);
            ASSERT_EQ(own->ask(QStringLiteral("login ") + email + u' ' + *code), QStringLiteral("ok"));
            const QString answer = own->ask(QStringLiteral("enable"));
            ASSERT_TRUE(answer.startsWith(QStringLiteral("key "))) << answer.toStdString();
            key = answer.mid(4);
        }
        second = device(cloud, otherHome.path());
        // The server sends one code per address a minute.
        Database::open(cloud.databaseLocation())->exec(QStringLiteral("UPDATE auth_codes SET sent_at = sent_at - 600000"));
        ASSERT_EQ(second->ask(QStringLiteral("sendcode ") + email), QStringLiteral("ok"));
        const auto code = cloud.latestCode(email, 30'000);
        ASSERT_TRUE(code);
        ASSERT_EQ(second->ask(QStringLiteral("login ") + email + u' ' + *code), QStringLiteral("ok"));
        ASSERT_TRUE(second->ask(QStringLiteral("enable ") + key).startsWith(QStringLiteral("key ")));
    }

    // The app has opened the relay (its log is `appLog()`); a text copied on the second device
    // then comes into its list, how fast printed for the record.
    void copyArrivesThroughTheRelay(const std::function<QString()>& appLog)
    {
        ASSERT_TRUE(waitUntil([&] { return appLog().contains(QStringLiteral("notification_connection connected=true reason=ready")); }, 60'000))
            << appLog().toStdString();
        WindowDriver app(user, QStringLiteral("tavrin"));
        ASSERT_TRUE(app.waitFor(QStringLiteral("设备"), 60'000)) << app.dump();
        ASSERT_EQ(second->ask(QStringLiteral("foreground 1")), QStringLiteral("ok"));
        const QString text = QStringLiteral("第二台设备复制的文字 %1").arg(QDateTime::currentMSecsSinceEpoch());
        QElapsedTimer copied;
        copied.start();
        ASSERT_EQ(second->ask(QStringLiteral("capture ") + text), QStringLiteral("ok"));
        ASSERT_TRUE(app.waitForRowWith(text, 30'000)) << app.dump() << appLog().toStdString();
        std::printf("copy on the second device -> row in the app's list: %lld ms (read through the accessibility tree)\n",
                    static_cast<long long>(copied.elapsed()));
    }

    // `tavrin-share <note>` adds the note when its "添加" is pressed; the app's list shows it.
    void shareNote(const QString& shareProgram, const QString& note)
    {
        const QString file = home.path() + QStringLiteral("/note.txt");
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(note.toUtf8());
        out.close();
        LoggedProgram share(shareProgram, {file}, user);
        share.closeInput();
        // The share program is named "Tavrin" as the app is: its window is found by its process.
        WindowDriver window(user, QStringLiteral("pid=%1").arg(share.pid()));
        const auto add = window.waitFor(QStringLiteral("添加"), 60'000);
        ASSERT_TRUE(add) << window.dump() << share.log().toStdString();
        ASSERT_TRUE(window.click(add->centre()));
        EXPECT_EQ(share.waitForExit(30'000), 0) << "it ends with 0 once everything was added: " << share.log().toStdString();
        WindowDriver app(user, QStringLiteral("tavrin"));
        EXPECT_TRUE(app.waitForRowWith(note, 30'000)) << app.dump();
    }

    // The README's keyboard block, run as written in the user's terminal, which is pointed at the
    // cloud as the README says (the daemon hands that on to the keyboard it starts).
    void runKeyboardBlock(const CloudProcess& cloud, const QString& block)
    {
        ASSERT_FALSE(block.isEmpty()) << "no such block in the README's keyboard section";
        keyboardShell = pointedAt(cloud, user);
        const Shell setup = shell(block, work.path(), keyboardShell);
        ASSERT_EQ(setup.status, 0) << block.toStdString() << setup.output.toStdString();
        ASSERT_NO_FATAL_FAILURE(rememberDaemon());
    }

    // "Tavrin" chosen as the README's text says, in a field of another program: its panel shows
    // the note. The daemon outlived the terminal that started it, and a keyboard layout is left to
    // switch back to.
    void keyboardShowsTheNote(const QString& note, const QString& shot)
    {
        QProcessEnvironment fieldEnv = user;
        fieldEnv.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("ibus"));
        LineProgram field(binDir + QStringLiteral("/text_field"), {}, fieldEnv);
        ASSERT_EQ(field.reply(), QStringLiteral("ready"));
        const auto engine = [&] { return run(QStringLiteral("ibus"), {QStringLiteral("engine")}, keyboardShell, 10'000); };
        // "once the daemon names an engine": its panel has made its own first choice by then.
        ASSERT_TRUE(waitUntil([&] { return !engine().isEmpty(); }, 30'000)) << "the daemon never named an engine";
        // Its status is 1: the command then runs setxkbmap for the engine's layout, and the keyboard
        // keeps the one in use ("default"). What counts is the engine the daemon names.
        const Shell choose = shell(QStringLiteral("ibus engine tavrin || true"), work.path(), keyboardShell);
        ASSERT_EQ(engine(), QStringLiteral("tavrin")) << choose.output.toStdString();

        WindowDriver panel(user, QStringLiteral("tavrin-keyboard"));
        EXPECT_TRUE(panel.waitForRowWith(note, 60'000))
            << panel.dump() << "engine: " << engine().toStdString() << "; field: " << field.ask(QStringLiteral("focus")).toStdString();
        grab(shot);

        EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(daemonPid))) << "the daemon ended with the terminal that started it";
        EXPECT_TRUE(run(QStringLiteral("ibus"), {QStringLiteral("list-engine")}, keyboardShell).contains(QStringLiteral("xkb:us::eng")));
        const Shell back = shell(QStringLiteral("ibus engine xkb:us::eng"), work.path(), keyboardShell);
        EXPECT_EQ(back.status, 0) << back.output.toStdString();
        EXPECT_EQ(engine(), QStringLiteral("xkb:us::eng"));
    }

    // The daemon's process, from the address file it writes for its display (once it is written whole).
    void rememberDaemon()
    {
        const QDir dir(home.path() + QStringLiteral("/.config/ibus/bus"));
        const QRegularExpression pid(QStringLiteral("IBUS_DAEMON_PID=(\\d+)\n"));
        QRegularExpressionMatch found;
        ASSERT_TRUE(waitUntil([&] {
            for (const QString& name : dir.entryList(QDir::Files))
                if ((found = pid.match(readFile(dir.filePath(name)))).hasMatch())
                    return true;
            return false;
        }, 30'000)) << "ibus-daemon wrote no address";
        daemonPid = found.captured(1).toLongLong();
    }

    void grab(const QString& name)
    {
        EXPECT_EQ(run(binDir + QStringLiteral("/tavrin_app_helper"), {QStringLiteral("grab"), shotDir + QStringLiteral("/readme-") + name + QStringLiteral(".png")}, user),
                  QStringLiteral("ok"));
    }

    static QString readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    VirtualDisplay display;
    std::unique_ptr<AccessibleDesktop> desktop;
    QTemporaryDir home, runtime, otherHome, work, data;
    QProcessEnvironment user;
    QProcessEnvironment keyboardShell;
    std::unique_ptr<LineProgram> second;
    qint64 daemonPid = 0;
};

const QString keyboardSection = QStringLiteral("### The keyboard (`tavrin-keyboard`)");

TEST_F(ReadmeSetupTest, FromTheBuildFolderAsScriptsRunStartsThem)
{
    // Without a display scripts/run starts the cloud alone: the two devices sign in meanwhile.
    QProcessEnvironment headless = user;
    headless.remove(QStringLiteral("DISPLAY"));
    {
        CloudProcess alone(scriptsRun(headless));
        ASSERT_TRUE(alone.start(60'000)) << alone.errorText().toStdString();
        ASSERT_NO_FATAL_FAILURE(signInBothDevices(alone, QStringLiteral("readme-build@example.test")));
        second.reset();
    }

    // On the desktop it starts the app as well.
    CloudProcess cloud(scriptsRun(user));
    ASSERT_TRUE(cloud.start(60'000)) << cloud.errorText().toStdString();
    const QString log = data.path() + QStringLiteral("/cloud/cloud.log");
    ASSERT_NO_FATAL_FAILURE(runKeyboardBlock(cloud, blockWith(readmeBlocks(keyboardSection), QStringLiteral("build/run/ibus/component"))));
    second = device(cloud, otherHome.path());
    ASSERT_NO_FATAL_FAILURE(copyArrivesThroughTheRelay([&] { return readFile(log); }));

    const QString note = QStringLiteral("从构建目录分享的笔记");
    ASSERT_NO_FATAL_FAILURE(shareNote(binDir + QStringLiteral("/tavrin-share"), note));
    grab(QStringLiteral("build-app"));
    ASSERT_NO_FATAL_FAILURE(keyboardShowsTheNote(note, QStringLiteral("build-keyboard")));

    // Ctrl-C ends the cloud and the app it started.
    const QString pid = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("tavrin"),
                                                        QStringLiteral("getwindowpid")}, user).section(u'\n', 0, 0);
    ASSERT_FALSE(pid.isEmpty()) << "no window of the app";
    ::kill(pid_t(cloud.processId()), SIGINT);
    EXPECT_EQ(cloud.waitForExit(30'000), 0);
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/") + pid); }, 30'000)) << "the app outlived scripts/run";
    EXPECT_TRUE(readFile(log).contains(QStringLiteral("stopped signal=SIGINT database=closed")));
}

TEST_F(ReadmeSetupTest, InstalledWithTheReadmesCommands)
{
    QProcessEnvironment headless = user;
    headless.remove(QStringLiteral("DISPLAY"));
    CloudProcess cloud(scriptsRun(headless));
    ASSERT_TRUE(cloud.start(60'000)) << cloud.errorText().toStdString();
    // The install block: the programs under ~/.local, the keyboard's component with them.
    ASSERT_NO_FATAL_FAILURE(runKeyboardBlock(cloud, blockWith(readmeBlocks(keyboardSection), QStringLiteral("cmake --install"))));
    const QString bin = home.path() + QStringLiteral("/.local/bin");
    EXPECT_TRUE(readFile(home.path() + QStringLiteral("/.local/share/ibus/component/tavrin.xml"))
                    .contains(QStringLiteral("<exec>") + bin + QStringLiteral("/tavrin-keyboard --ibus</exec>")));
    ASSERT_NO_FATAL_FAILURE(signInBothDevices(cloud, QStringLiteral("readme-installed@example.test")));

    // The app started by hand as the README writes it, from where it was installed.
    LoggedProgram app(bin + QStringLiteral("/tavrin"), {}, pointedAt(cloud, user));
    ASSERT_NO_FATAL_FAILURE(copyArrivesThroughTheRelay([&] { return app.log(); }));
    const QString note = QStringLiteral("安装后分享的笔记");
    ASSERT_NO_FATAL_FAILURE(shareNote(bin + QStringLiteral("/tavrin-share"), note));
    grab(QStringLiteral("installed-app"));
    ASSERT_NO_FATAL_FAILURE(keyboardShowsTheNote(note, QStringLiteral("installed-keyboard")));
}

// No Secret Service and no choice of files: the programs keep nothing, and say what to start or
// install. `tavrin sms` needs no display; the app shows the same where its list would be.
TEST_F(ReadmeSetupTest, WithoutAKeyringNothingIsStoredAndTheProgramsSayWhatToStart)
{
    const QString noKeyring = QStringLiteral(
        "找不到系统密钥环（Secret Service），未保存任何密钥。请启动 gnome-keyring-daemon 或 KWallet；未安装时请先安装 gnome-keyring。");
    QProcessEnvironment bare = user;
    bare.remove(QStringLiteral("TAVRIN_INFO_TavrinKeychainBackend"));
    bare.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const QString container = home.path() + QStringLiteral("/.local/share/tavrin");

    QProcess sms;
    QProcessEnvironment headless = bare;
    headless.remove(QStringLiteral("DISPLAY"));
    sms.setProcessEnvironment(headless);
    sms.start(binDir + QStringLiteral("/tavrin"), {QStringLiteral("sms"), QStringLiteral("--text"), QStringLiteral("【银行】您的验证码为590314，5分钟内有效。")});
    ASSERT_TRUE(waitUntil([&] { return sms.state() == QProcess::NotRunning; }, 60'000));
    EXPECT_EQ(sms.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(sms.readAllStandardOutput()).trimmed(), noKeyring) << sms.readAllStandardError().toStdString();

    LoggedProgram app(binDir + QStringLiteral("/tavrin"), {}, bare);
    ASSERT_TRUE(app.waitForLog(QStringLiteral("first_frame"), 60'000)) << app.log().toStdString();
    EXPECT_TRUE(app.waitForLog(QStringLiteral("keychain_backend chosen=none reason=no-secret-service"), 30'000)) << app.log().toStdString();
    EXPECT_TRUE(app.waitForLog(noKeyring, 30'000)) << app.log().toStdString();
    grab(QStringLiteral("no-keyring"));

    EXPECT_FALSE(QFileInfo::exists(container + QStringLiteral("/Keychain"))) << "a key went to a plain file";
    EXPECT_FALSE(QFileInfo::exists(container + QStringLiteral("/History-v1/history.enc")));
}

// On a display without a session bus (ssh -X, a bare X server) scripts/run, typed into a terminal,
// gives the app a bus of its own with GNOME Keyring on it, made and unlocked with the password it
// asks for: the app keeps its keys there, and Ctrl-C ends the app, the keyring and the bus.
TEST_F(ReadmeSetupTest, WithoutASessionBusScriptsRunGivesTheAppAKeyring)
{
    QProcessEnvironment terminal = user;
    terminal.remove(QStringLiteral("TAVRIN_INFO_TavrinKeychainBackend"));
    terminal.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    terminal.insert(QStringLiteral("TAVRIN_CLOUD_BIN"), binDir + QStringLiteral("/tavrin-cloud"));
    terminal.insert(QStringLiteral("TAVRIN_APP_BIN"), binDir + QStringLiteral("/tavrin"));
    const QString command = QStringLiteral(TAVRIN_SOURCE_DIR "/scripts/run --data '%1/cloud' --port 0 --relay-port 0").arg(data.path());
    // A terminal for it: `script` runs it on a pseudo-terminal that our input is typed into.
    QProcess run;
    run.setProcessEnvironment(terminal);
    run.setProcessChannelMode(QProcess::MergedChannels);
    QString out;
    QObject::connect(&run, &QProcess::readyRead, [&] { out += QString::fromUtf8(run.readAll()); });
    run.start(QStringLiteral("script"), {QStringLiteral("-qefc"), command, QStringLiteral("/dev/null")});
    ASSERT_TRUE(run.waitForStarted(30'000)) << run.errorString().toStdString();
    const auto running = [&] { return run.state() == QProcess::Running; };
    ASSERT_TRUE(waitUntil([&] { return out.contains(QStringLiteral("password of your keyring")) || !running(); }, 60'000)) << out.toStdString();
    run.write("keyring-password\n");
    ASSERT_TRUE(waitUntil([&] { return out.contains(QStringLiteral("first_frame")) || !running(); }, 60'000)) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("keychain_backend chosen=secret-service reason=answered"))) << out.toStdString();
    EXPECT_TRUE(waitUntil([&] { return out.contains(QStringLiteral("history_list reason=refresh")); }, 30'000)) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("安全存储"))) << out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(home.path() + QStringLiteral("/.local/share/keyrings/login.keyring")));
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/.local/share/tavrin/Keychain")));

    // The app's bus, and the keyring on it.
    const QString app = test::run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("tavrin"),
                                                              QStringLiteral("getwindowpid")}, user).section(u'\n', 0, 0);
    ASSERT_FALSE(app.isEmpty()) << "no window of the app";
    QString address;
    QFile environ(QStringLiteral("/proc/%1/environ").arg(app));
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    for (const QByteArray& entry : environ.readAll().split('\0'))
        if (entry.startsWith("DBUS_SESSION_BUS_ADDRESS="))
            address = QString::fromUtf8(entry.mid(25));
    ASSERT_FALSE(address.isEmpty());
    const auto ask = [&](const QStringList& call) {
        return test::run(QStringLiteral("dbus-send"), QStringList{QStringLiteral("--bus=") + address, QStringLiteral("--print-reply"),
                                                                   QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")}
                                                           + call,
                         user, 10'000);
    };
    const QString keyring = ask({QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"), QStringLiteral("string:org.freedesktop.secrets")})
                                .section(QStringLiteral("uint32 "), 1).trimmed();
    ASSERT_FALSE(keyring.isEmpty());

    run.write("\x03"); // Ctrl-C
    EXPECT_TRUE(waitUntil([&] { return !running(); }, 30'000)) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("stopped signal=SIGINT database=closed"))) << out.toStdString();
    for (const QString& pid : {app, keyring})
        EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/") + pid); }, 30'000)) << pid.toStdString() << " outlived scripts/run";
    EXPECT_TRUE(waitUntil([&] { return ask({QStringLiteral("org.freedesktop.DBus.GetId")}).isEmpty(); }, 30'000)) << "the app's bus outlived scripts/run";
}

} // namespace
} // namespace tavrin
