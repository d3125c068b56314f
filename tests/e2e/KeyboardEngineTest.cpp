// The real `tavrin-keyboard` as the active IBus engine of a private ibus-daemon on its own X server
// and session bus: another program's focused text field receives exactly the chosen record's and
// code's text, backspace deletes one character, and the field keeps the focus throughout; with a
// signed-in session it syncs while shown (a record from a second device appears) and stops when hidden.
#include "Backend/Database.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/AppFixture.h"
#include "support/CloudProcess.h"
#include "support/PrivateContainer.h"
#include "support/Sanitizer.h"
#include "support/WindowHarness.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using namespace test;

[[maybe_unused]] auto* container = test::addPrivateContainer();

const QString binDir = QStringLiteral(TAVRIN_TEST_BIN_DIR);

// A program whose log (stderr) is kept whole.
class LoggedProgram {
public:
    LoggedProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
    {
        process_.setProcessEnvironment(env);
        QObject::connect(&process_, &QProcess::readyReadStandardError, &process_, [this] { log_ += QString::fromUtf8(process_.readAllStandardError()); });
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] { log_ += QString::fromUtf8(process_.readAllStandardOutput()); });
        process_.start(program, arguments);
        process_.waitForStarted(30'000);
    }
    ~LoggedProgram()
    {
        process_.terminate();
        if (!process_.waitForFinished(10'000))
            process_.kill();
        process_.waitForFinished(5'000);
    }
    bool waitForLog(const QString& text, int timeoutMs)
    {
        return waitUntil([&] { return log_.contains(text) || process_.state() != QProcess::Running; }, timeoutMs) && log_.contains(text);
    }
    const QString& log() const { return log_; }

private:
    QProcess process_;
    QString log_;
};

class KeyboardEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (test::underAddressSanitizer)
            GTEST_SKIP() << "three GUI processes driven step by step are too slow under AddressSanitizer; the plain pass runs it";
        ASSERT_TRUE(display.start()) << "Xvfb did not start";
        ASSERT_TRUE(bus.start()) << "dbus-daemon did not start";
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display.name());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.insert(QStringLiteral("TAVRIN_INFO_TavrinKeychainBackend"), QStringLiteral("file"));
        env.remove(QStringLiteral("QT_IM_MODULE"));
        env.remove(QStringLiteral("IBUS_ADDRESS"));
    }

    bool startDaemon()
    {
        daemon = std::make_unique<LoggedProgram>(QStringLiteral("ibus-daemon"),
                                                 QStringList{QStringLiteral("--panel=disable"), QStringLiteral("--xim=false"), QStringLiteral("--replace")}, env);
        return waitUntil([&] { return run(QStringLiteral("ibus"), {QStringLiteral("address")}, env, 10'000).startsWith(QStringLiteral("unix:")); }, 30'000);
    }

    // The daemon, the keyboard engine and a focused field of another program, with the keyboard
    // made the active engine; `field` and `keyboard` are filled in.
    void startKeyboardOnField(std::unique_ptr<LoggedProgram>& keyboard, std::unique_ptr<LineProgram>& field)
    {
        ASSERT_TRUE(startDaemon()) << (daemon ? daemon->log().toStdString() : std::string());
        keyboard = std::make_unique<LoggedProgram>(binDir + QStringLiteral("/tavrin-keyboard"), QStringList(), env);
        ASSERT_TRUE(keyboard->waitForLog(QStringLiteral("keyboard_engine registered=true"), 60'000)) << keyboard->log().toStdString();
        QProcessEnvironment fieldEnv = env;
        fieldEnv.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("ibus"));
        field = std::make_unique<LineProgram>(binDir + QStringLiteral("/text_field"), QStringList(), fieldEnv);
        ASSERT_EQ(field->reply(), QStringLiteral("ready"));
        run(QStringLiteral("ibus"), {QStringLiteral("engine"), QStringLiteral("tavrin")}, env);
        ASSERT_TRUE(keyboard->waitForLog(QStringLiteral("keyboard_panel shown=true"), 30'000)) << keyboard->log().toStdString();
    }

    QString fieldText(LineProgram& field)
    {
        const QString answer = field.ask(QStringLiteral("text"));
        const QJsonArray value = QJsonDocument::fromJson(answer.mid(5).toUtf8()).array();
        return value.isEmpty() ? QStringLiteral("<no answer: %1>").arg(answer) : value.at(0).toString();
    }
    bool waitForField(LineProgram& field, const QString& expected)
    {
        return waitUntil([&] { return fieldText(field) == expected; }, 20'000);
    }

    VirtualDisplay display;
    SessionBus bus;
    QTemporaryDir home;
    QProcessEnvironment env;
    std::unique_ptr<LoggedProgram> daemon;
};

TEST_F(KeyboardEngineTest, ChosenRecordAndCodeReachTheOtherProgramsField)
{
    test::signIn(QStringLiteral("owner-keyboard"));
    VerificationInboxStore::clear(Date::now().addingSeconds(-10));
    const VerificationCode code = test::code(QStringLiteral("482913"), QStringLiteral("银行"), Date::now());
    VerificationInboxStore::capture(code);
    Clip clip = test::record(QStringLiteral("会议在三楼"));
    clip.text = QStringLiteral("周五下午三点在三楼会议室");
    test::putRecords({clip});

    std::unique_ptr<LoggedProgram> keyboardProgram;
    std::unique_ptr<LineProgram> fieldProgram;
    ASSERT_NO_FATAL_FAILURE(startKeyboardOnField(keyboardProgram, fieldProgram));
    LoggedProgram& keyboard = *keyboardProgram;
    LineProgram& field = *fieldProgram;

    WindowDriver driver(env, QStringLiteral("tavrin-keyboard"));
    const auto row = driver.waitForRowWith(QStringLiteral("会议在三楼"));
    ASSERT_TRUE(row.has_value()) << driver.dump();
    ASSERT_TRUE(driver.click(row->centre()));
    EXPECT_TRUE(waitForField(field, clip.text)) << fieldText(field).toStdString() << "\n" << keyboard.log().toStdString();

    const auto codeRow = driver.waitForRowWith(QStringLiteral("482913"));
    ASSERT_TRUE(codeRow.has_value()) << driver.dump();
    ASSERT_TRUE(driver.click(codeRow->centre()));
    EXPECT_TRUE(waitForField(field, clip.text + QStringLiteral("482913"))) << fieldText(field).toStdString();

    const auto backspace = driver.waitFor(QStringLiteral("退格"));
    ASSERT_TRUE(backspace.has_value()) << driver.dump();
    ASSERT_TRUE(driver.click(backspace->centre()));
    EXPECT_TRUE(waitForField(field, clip.text + QStringLiteral("48291"))) << fieldText(field).toStdString();

    // Nothing the panel did took the focus from the field.
    EXPECT_EQ(field.ask(QStringLiteral("focus")), QStringLiteral("focus true"));
}

// A device of the account in its own process: `home` is its container.
QProcessEnvironment deviceEnvironment(const QProcessEnvironment& base, const QString& home, const QString& name)
{
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("TAVRIN_HOME"), home);
    env.insert(QStringLiteral("TAVRIN_DEVICE_NAME"), name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Signs a device in with the outbox's code and switches sync on; the recovery key, or empty.
QString signInDevice(LineProgram& device, CloudProcess& cloud, const QString& email, const QString& key = {})
{
    if (device.reply() != QStringLiteral("ok") || device.ask(QStringLiteral("sendcode ") + email) != QStringLiteral("ok"))
        return {};
    const auto code = cloud.latestCode(email, 20'000);
    if (!code || device.ask(QStringLiteral("login ") + email + u' ' + *code) != QStringLiteral("ok"))
        return {};
    const QString answer = device.ask(QStringLiteral("enable ") + key);
    return answer.startsWith(QStringLiteral("key ")) ? answer.mid(4) : QString();
}

// While shown, the keyboard runs its own sync controller: a record copied on a second device of the
// account reaches its panel with no other program of this device running; hiding it stops the sync.
TEST_F(KeyboardEngineTest, SyncsWhileShown)
{
    CloudProcess cloud;
    ASSERT_TRUE(cloud.start()) << cloud.errorText().toStdString();
    env.insert(QStringLiteral("TAVRIN_CA_FILE"), cloud.caFile());
    env.insert(QStringLiteral("TAVRIN_CLOUD_ORIGIN"), cloud.restBase().toString());
    env.insert(QStringLiteral("TAVRIN_RELAY_ORIGIN"), cloud.relayBase().toString());
    test::putRecords({});
    const QString email = QStringLiteral("keyboard-sync@example.com");
    const QStringList origins{cloud.restBase().toString(), cloud.relayBase().toString()};
    QString key;
    {
        // This device's app signs in and then quits: the shared session stays in the container.
        LineProgram app(binDir + QStringLiteral("/tavrin_sync_device"), origins,
                        deviceEnvironment(env, qEnvironmentVariable("TAVRIN_HOME"), QStringLiteral("本机")));
        key = signInDevice(app, cloud, email);
        ASSERT_FALSE(key.isEmpty());
    }
    // A second code for the same address within the server's cooldown.
    Database::open(cloud.databaseLocation())->exec(QStringLiteral("UPDATE auth_codes SET sent_at = sent_at - 600000"));
    QTemporaryDir otherHome;
    LineProgram other(binDir + QStringLiteral("/tavrin_sync_device"), origins, deviceEnvironment(env, otherHome.path(), QStringLiteral("乙")));
    ASSERT_EQ(signInDevice(other, cloud, email, key), key);
    ASSERT_EQ(other.ask(QStringLiteral("foreground 1")), QStringLiteral("ok"));
    ASSERT_TRUE(waitUntil([&] { return other.ask(QStringLiteral("status")) == QStringLiteral("status 已连接"); }, 30'000));

    std::unique_ptr<LoggedProgram> keyboardProgram;
    std::unique_ptr<LineProgram> fieldProgram;
    ASSERT_NO_FATAL_FAILURE(startKeyboardOnField(keyboardProgram, fieldProgram));
    LoggedProgram& keyboard = *keyboardProgram;
    ASSERT_TRUE(keyboard.waitForLog(QStringLiteral("sync_foreground active=true keyboard=true"), 30'000)) << keyboard.log().toStdString();

    ASSERT_EQ(other.ask(QStringLiteral("capture 乙复制的文字")), QStringLiteral("ok"));
    WindowDriver driver(env, QStringLiteral("tavrin-keyboard"));
    EXPECT_TRUE(driver.waitForRowWith(QStringLiteral("乙复制的文字"), 60'000).has_value()) << driver.dump() << keyboard.log().toStdString();

    run(QStringLiteral("ibus"), {QStringLiteral("engine"), QStringLiteral("xkb:us::eng")}, env);
    EXPECT_TRUE(keyboard.waitForLog(QStringLiteral("keyboard_panel shown=false"), 30'000)) << keyboard.log().toStdString();
    EXPECT_TRUE(keyboard.waitForLog(QStringLiteral("sync_foreground active=false keyboard=true"), 30'000)) << keyboard.log().toStdString();
}

} // namespace
} // namespace tavrin
