// The real `tavrin-keyboard` as the active IBus engine of a private ibus-daemon on its own X server
// and session bus: another program's focused text field receives exactly the chosen record's and
// code's text, backspace deletes one character, the return key types a line feed and never submits,
// the panel opens beside the field's cursor, and the field keeps the focus throughout; with a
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

#include <QDir>
#include <QHostAddress>
#include <QJsonArray>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using namespace test;

[[maybe_unused]] auto* container = test::addPrivateContainer();

const QString binDir = QStringLiteral(TAVRIN_TEST_BIN_DIR);
const QString shotDir = QStringLiteral(TAVRIN_TEST_BIN_DIR "/../screenshots");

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

    // The daemon, the keyboard engine and a focused field of another program (text_field with
    // `fieldArguments`), with the keyboard made the active engine; `field` and `keyboard` are filled in.
    void startKeyboardOnField(std::unique_ptr<LoggedProgram>& keyboard, std::unique_ptr<LineProgram>& field,
                              const QStringList& fieldArguments = {})
    {
        ASSERT_TRUE(startDaemon()) << (daemon ? daemon->log().toStdString() : std::string());
        keyboard = std::make_unique<LoggedProgram>(binDir + QStringLiteral("/tavrin-keyboard"), QStringList(), env);
        ASSERT_TRUE(keyboard->waitForLog(QStringLiteral("keyboard_engine registered=true"), 60'000)) << keyboard->log().toStdString();
        QProcessEnvironment fieldEnv = env;
        fieldEnv.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("ibus"));
        field = std::make_unique<LineProgram>(binDir + QStringLiteral("/text_field"), fieldArguments, fieldEnv);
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

// In a chat box, where the Return key sends, the keyboard's return key and a record holding one line
// feed both put a line feed into the box and send nothing.
TEST_F(KeyboardEngineTest, ReturnInsertsALineFeedAndNeverSubmits)
{
    Clip lineFeed = test::record(QStringLiteral("一个换行"));
    lineFeed.text = QStringLiteral("\n");
    test::putRecords({lineFeed});

    std::unique_ptr<LoggedProgram> keyboardProgram;
    std::unique_ptr<LineProgram> fieldProgram;
    ASSERT_NO_FATAL_FAILURE(startKeyboardOnField(keyboardProgram, fieldProgram, {QStringLiteral("--chat")}));
    LineProgram& field = *fieldProgram;

    WindowDriver driver(env, QStringLiteral("tavrin-keyboard"));
    const auto returnKey = driver.waitFor(QStringLiteral("换行"));
    ASSERT_TRUE(returnKey.has_value()) << driver.dump();
    ASSERT_TRUE(driver.click(returnKey->centre()));
    EXPECT_TRUE(waitForField(field, QStringLiteral("\n"))) << fieldText(field).toStdString() << "\n" << keyboardProgram->log().toStdString();

    const auto row = driver.waitForRowWith(QStringLiteral("一个换行"));
    ASSERT_TRUE(row.has_value()) << driver.dump();
    ASSERT_TRUE(driver.click(row->centre()));
    EXPECT_TRUE(waitForField(field, QStringLiteral("\n\n"))) << fieldText(field).toStdString();
    EXPECT_EQ(field.ask(QStringLiteral("submits")), QStringLiteral("submits 0"));
}

// "X Y W H" after the answer's first word, as the field program writes rectangles.
QRect rectAnswer(const QString& answer)
{
    const QStringList parts = answer.split(u' ');
    return parts.size() == 5 ? QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt()) : QRect();
}

// A chat box along the bottom of a maximised window: the panel opens above its cursor and leaves
// the box in sight. In it, a list scrolled down stays put when a row's star is tapped, and a title
// holding markup is drawn as written without fetching its picture.
TEST_F(KeyboardEngineTest, ThePanelLeavesTheFieldInSightAndKeepsItsPlace)
{
    QTcpServer pictures;
    ASSERT_TRUE(pictures.listen(QHostAddress::LocalHost));
    int fetches = 0;
    QObject::connect(&pictures, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = pictures.nextPendingConnection()) {
            ++fetches;
            socket->close();
            socket->deleteLater();
        }
    });
    const QString markup = QStringLiteral("<img src=\"http://127.0.0.1:%1/title.png\">网页片段").arg(pictures.serverPort());
    std::vector<Clip> records{test::record(markup)};
    for (int i = 0; i < 30; ++i)
        records.push_back(test::record(QStringLiteral("记录 %1").arg(i, 2, 10, QLatin1Char('0'))));
    test::putRecords(records);

    std::unique_ptr<LoggedProgram> keyboardProgram;
    std::unique_ptr<LineProgram> fieldProgram;
    ASSERT_NO_FATAL_FAILURE(startKeyboardOnField(keyboardProgram, fieldProgram, {QStringLiteral("--chat")}));
    LoggedProgram& keyboard = *keyboardProgram;
    LineProgram& field = *fieldProgram;

    WindowDriver driver(env, QStringLiteral("tavrin-keyboard"));
    const QRect cursor = rectAnswer(field.ask(QStringLiteral("cursor")));
    const QRect box = rectAnswer(field.ask(QStringLiteral("field")));
    ASSERT_GT(box.top(), 900 - 100) << "the chat box is not along the bottom of the screen";
    std::optional<Element> panel;
    // The panel may first open where the cursor was not yet told, then move.
    EXPECT_TRUE(waitUntil([&] {
        panel = driver.find(QStringLiteral("Tavrin 键盘"));
        return panel && panel->rect.bottom() < cursor.top() && panel->rect.bottom() < box.center().y();
    }, 30'000)) << (panel ? panel->rect.y() : -1) << " cursor " << cursor.y() << "\n" << keyboard.log().toStdString();
    ASSERT_TRUE(panel.has_value());
    QDir().mkpath(shotDir);
    EXPECT_EQ(field.ask(QStringLiteral("grab ") + shotDir + QStringLiteral("/keyboard-above-chat-box.png")), QStringLiteral("ok"));

    // The markup is the row's name as written.
    EXPECT_TRUE(driver.findRowWith(markup).has_value()) << driver.dump();

    // Scrolled down, the first record row wholly in the list keeps its place when its star is tapped.
    const int listTop = panel->rect.top() + 46 + 40;
    const auto firstRowShown = [&]() -> std::optional<Element> {
        std::optional<Element> first;
        for (const Element& e : driver.elements())
            if (e.role == QStringLiteral("list item") && e.name.startsWith(QStringLiteral("记录 ")) && e.rect.top() >= listTop
                && e.rect.bottom() <= panel->rect.bottom() && (!first || e.rect.top() < first->rect.top()))
                first = e;
        return first;
    };
    ASSERT_TRUE(driver.wheel(QPoint(panel->rect.center().x(), listTop + 60), 6));
    // The wheel flicks the list: the row is taken once the list came to rest.
    Element shown;
    ASSERT_TRUE(waitUntil([&] {
        const auto before = firstRowShown();
        QElapsedTimer pause;
        pause.start();
        waitUntil([&] { return pause.elapsed() >= 250; }, 1'000);
        const auto first = firstRowShown();
        if (!first || !before || before->rect != first->rect || before->name != first->name)
            return false;
        shown = *first;
        return shown.name > QStringLiteral("记录 02");
    }, 30'000)) << driver.dump();
    const auto star = driver.find(QStringLiteral("收藏") + shown.name);
    ASSERT_TRUE(star.has_value()) << driver.dump();
    ASSERT_TRUE(driver.click(star->centre()));
    ASSERT_TRUE(driver.waitFor(QStringLiteral("取消收藏") + shown.name).has_value()) << driver.dump();
    const auto after = driver.waitForRowWith(shown.name);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->rect.top(), shown.rect.top()) << shown.name.toStdString();

    // Its picture was never asked for, all the while the row was drawn and after.
    EXPECT_EQ(fetches, 0);
}

// A drag across a row swipes it open and inserts nothing; its "删除" deletes that record alone.
TEST_F(KeyboardEngineTest, ASwipedRowOffersDeleteAndInsertsNothing)
{
    test::putRecords({test::record(QStringLiteral("要删掉的记录")), test::record(QStringLiteral("留下的记录"))});
    std::unique_ptr<LoggedProgram> keyboardProgram;
    std::unique_ptr<LineProgram> fieldProgram;
    ASSERT_NO_FATAL_FAILURE(startKeyboardOnField(keyboardProgram, fieldProgram));
    LineProgram& field = *fieldProgram;

    WindowDriver driver(env, QStringLiteral("tavrin-keyboard"));
    // The panel may first open where the cursor was not yet told, then move: the row is taken at rest.
    const auto row = driver.waitForStill(QStringLiteral("要删掉的记录"));
    ASSERT_TRUE(row.has_value()) << driver.dump();
    ASSERT_EQ(row->role, QStringLiteral("list item")) << driver.dump();
    const int y = row->rect.center().y();
    ASSERT_TRUE(driver.drag(QPoint(row->rect.left() + row->rect.width() * 2 / 3, y), QPoint(row->rect.left() + 20, y)));
    const auto remove = driver.waitForStill(QStringLiteral("删除"));
    ASSERT_TRUE(remove.has_value()) << driver.dump();
    EXPECT_LE(remove->rect.right(), row->rect.right() + 1);
    QDir().mkpath(shotDir);
    EXPECT_EQ(field.ask(QStringLiteral("grab ") + shotDir + QStringLiteral("/keyboard-row-swiped.png")), QStringLiteral("ok"));
    EXPECT_EQ(fieldText(field), QString());

    ASSERT_TRUE(driver.click(remove->centre()));
    EXPECT_TRUE(driver.waitRowGone(QStringLiteral("要删掉的记录"))) << driver.dump();
    EXPECT_TRUE(driver.findRowWith(QStringLiteral("留下的记录")).has_value()) << driver.dump();
    const HistoryState state = LocalHistory::store().snapshot();
    ASSERT_EQ(state.records.size(), 1u);
    EXPECT_EQ(state.records[0].title, QStringLiteral("留下的记录"));
    EXPECT_EQ(fieldText(field), QString());
}

// The app's set-up guide on the same desktop: its try-it field lets go of the focus once the
// keyboard's collapse key gave the field back to the previous input source, and its link opens
// IBus's preferences.
TEST_F(KeyboardEngineTest, TheSetUpGuideOpensTheSettingsAndLetsGoWhenTheKeyboardHides)
{
    ASSERT_TRUE(startDaemon()) << (daemon ? daemon->log().toStdString() : std::string());
    LoggedProgram keyboard(binDir + QStringLiteral("/tavrin-keyboard"), QStringList(), env);
    ASSERT_TRUE(keyboard.waitForLog(QStringLiteral("keyboard_engine registered=true"), 60'000)) << keyboard.log().toStdString();
    QProcessEnvironment appEnv = env;
    appEnv.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("ibus"));
    LoggedProgram app(binDir + QStringLiteral("/tavrin"), QStringList(), appEnv);
    WindowDriver window(env, QStringLiteral("tavrin"));
    // With `done`, clicks again (up to five times) while nothing happened: a page sliding in takes
    // no clicks, and on a loaded machine it can look still for a while.
    const auto press = [&](const QString& name, const std::function<bool()>& done = {}) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto control = window.waitForStill(name, 60'000);
            if (!control || !window.click(control->centre()))
                return false;
            if (!done || waitUntil(done, 5'000))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(press(QStringLiteral("设置"))) << window.dump() << app.log().toStdString();
    ASSERT_TRUE(press(QStringLiteral("启用 Tavrin 键盘"))) << window.dump();

    const auto fieldFocused = [&] {
        const auto field = window.find(QStringLiteral("keyboardTestField"));
        return field && field->focused;
    };
    ASSERT_TRUE(press(QStringLiteral("keyboardTestField"), fieldFocused)) << window.dump();
    run(QStringLiteral("ibus"), {QStringLiteral("engine"), QStringLiteral("tavrin")}, env);
    ASSERT_TRUE(keyboard.waitForLog(QStringLiteral("keyboard_panel shown=true"), 30'000)) << keyboard.log().toStdString();
    WindowDriver panel(env, QStringLiteral("tavrin-keyboard"));
    const auto collapse = panel.waitFor(QStringLiteral("收起键盘"));
    ASSERT_TRUE(collapse.has_value()) << panel.dump();
    ASSERT_TRUE(panel.click(collapse->centre()));
    EXPECT_TRUE(keyboard.waitForLog(QStringLiteral("keyboard_panel shown=false"), 30'000)) << keyboard.log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !fieldFocused(); }, 30'000)) << window.dump();

    // Last, as its window may come up over the guide's.
    const auto grab = [&](const QString& name) {
        QDir().mkpath(shotDir);
        EXPECT_EQ(run(binDir + QStringLiteral("/tavrin_app_helper"), {QStringLiteral("grab"), shotDir + u'/' + name + QStringLiteral(".png")}, env),
                  QStringLiteral("ok"));
    };
    grab(QStringLiteral("keyboard-setup-guide"));
    ASSERT_TRUE(press(QStringLiteral("打开 App 设置"))) << window.dump();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("input_settings_opened program=ibus-setup"), 30'000)) << app.log().toStdString();
    // Its window comes up on this display, titled in English or Chinese as the locale has it.
    EXPECT_TRUE(waitUntil([&] {
        return !run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                QStringLiteral("^IBus (Preferences|首选项)$")}, env).isEmpty();
    }, 60'000));
    grab(QStringLiteral("keyboard-setup-input-settings"));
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
