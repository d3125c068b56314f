// `tavrin sms` as a real process against the real code inbox of a signed-in device and a real
// tavrin-cloud: without a display, each answer of the SMS code action, what it leaves in the inbox
// and hostile messages refused before anything is stored; on a desktop of its own (Xvfb and a
// private session bus), the desktop entry's action on the clipboard with its notification.
#include "support/DeviceProcess.h"
#include "support/NotificationService.h"
#include "support/Sanitizer.h"
#include "support/ThrottledLink.h"

#include "Platform/Json/Json.h"
#include "Shared/Verification/VerificationInboxStore.h"

#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

const QString synced = QStringLiteral("验证码已加密同步");
const QString saved = QStringLiteral("验证码已保存，等待网络或账号恢复后同步");

struct SmsRun {
    int status = -1;
    QString out;
    QString err;
    Date started;
    Date ended;
};

class SmsCommandTest : public DeviceAccountTest {
protected:
    void SetUp() override
    {
        if (underAddressSanitizer)
            GTEST_SKIP() << "slow device processes run in the plain pass only";
        DeviceAccountTest::SetUp();
        home = newHome();
        // One program identity for both, so the app's own keychain items are the same place.
        device = std::make_unique<DeviceProcess>(*cloud, home, "短信设备", QStringList{"TAVRIN_INFO_BundleIdentifier=" + bundle});
        ASSERT_TRUE(device->started());
        join(*device, newEmail());
    }

    // Runs `tavrin sms` with the device's container and keychain, no display (unless `desktop`
    // gives one, with its session bus), against `origin`.
    SmsRun sms(const QStringList& arguments, const QByteArray& input = {}, const QUrl& origin = {},
               const QProcessEnvironment& desktop = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(QString::fromLatin1(name));
        for (const QString& name : desktop.keys())
            env.insert(name, desktop.value(name));
        env.insert("TAVRIN_HOME", home);
        env.insert("TAVRIN_INFO_BundleIdentifier", bundle);
        env.insert("TAVRIN_CA_FILE", cloud->caFile());
        env.insert("TAVRIN_CLOUD_ORIGIN", (origin.isEmpty() ? cloud->restBase() : origin).toString());
        env.insert("TAVRIN_RELAY_ORIGIN", cloud->relayBase().toString());
        QProcess process;
        process.setProcessEnvironment(env);
        SmsRun run;
        run.started = Date::now();
        process.start(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin"), QStringList{"sms"} + arguments);
        EXPECT_TRUE(process.waitForStarted(10'000));
        process.write(input);
        process.closeWriteChannel();
        // The test's event loop keeps running: a throttled link lives on it.
        const QDeadlineTimer deadline(60s);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            pump(50ms);
        EXPECT_EQ(process.state(), QProcess::NotRunning) << "tavrin sms did not end";
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5'000);
        }
        run.ended = Date::now();
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    VerificationInboxStore::State inbox()
    {
        const QString answer = device->command("inboxjson");
        EXPECT_TRUE(answer.startsWith("inboxjson ")) << answer.toStdString();
        return VerificationInboxStore::State::fromJson(Json::parse(answer.mid(10).toUtf8()));
    }

    static std::vector<VerificationCode> withCode(const VerificationInboxStore::State& state, const QString& code)
    {
        std::vector<VerificationCode> found;
        for (const VerificationCode& r : state.records)
            if (r.code == code)
                found.push_back(r);
        return found;
    }

    inline static const QString bundle = QStringLiteral("app.tavrin.sms-tests");
    QString home;
    std::unique_ptr<DeviceProcess> device;
};

TEST_P(SmsCommandTest, AnswersAsTheActionDoesAndLeavesTheInboxAsItSays)
{
    // Two codes: refused, nothing stored.
    SmsRun two = sms({"--text", "登录验证码：111222，支付验证码：333444"});
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.out, "短信包含多个验证码，请手动选择");
    EXPECT_TRUE(inbox().records.empty());

    // Received six minutes ago (Unix seconds): the guard text.
    const qint64 sixMinutesAgo = QDateTime::currentSecsSinceEpoch() - 360;
    SmsRun old = sms({"--text", "您的验证码为 482913，5分钟内有效。", "--received-at", QString::number(sixMinutesAgo)});
    EXPECT_EQ(old.status, 1);
    EXPECT_EQ(old.out, "短信已过期或收到时间无效");
    EXPECT_TRUE(inbox().records.empty());

    // No received time: uploaded and acknowledged; five minutes from the run; this device's code.
    SmsRun first = sms({"--text", "【招商银行】您的验证码为590314，5分钟内有效。"});
    EXPECT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_EQ(first.out, synced);
    {
        const auto state = inbox();
        const auto found = withCode(state, "590314");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_GE(found[0].expiresAt.unixSeconds(), first.started.unixSeconds() + 300 - 1);
        EXPECT_LE(found[0].expiresAt.unixSeconds(), first.ended.unixSeconds() + 300 + 1);
        EXPECT_FALSE(state.pendingIDs.contains(found[0].id));
        ASSERT_TRUE(found[0].sourceDeviceID.has_value());
        EXPECT_FALSE(found[0].sourceDeviceID->isEmpty());
    }

    // The same SMS twice (same received time, as ISO 8601): stored once, both answers synced.
    const QString at = QDateTime::currentDateTimeUtc().addSecs(-20).toString(Qt::ISODate);
    const QStringList twice{"--text", "您的登录验证码是 730215，请勿泄露。", "--received-at", at};
    EXPECT_EQ(sms(twice).out, synced);
    SmsRun again = sms(twice);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, synced);
    EXPECT_EQ(withCode(inbox(), "730215").size(), 1u);

    // The cloud unreachable: stored, still pending, and said so.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl nowhere(QStringLiteral("https://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    SmsRun down = sms({"--text", "验证码 261407，用于登录。"}, {}, nowhere);
    EXPECT_EQ(down.status, 0);
    EXPECT_EQ(down.out, saved);
    {
        const auto state = inbox();
        const auto found = withCode(state, "261407");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(state.pendingIDs.contains(found[0].id));
    }

    // A sync slower than the code's remaining few seconds: the expiry failure, the code was stored.
    ThrottledLink slow(cloud->restBase());
    slow.hold(0);
    const Date capturedBefore = Date::now();
    SmsRun late = sms({"--text", "验证码 845120，用于登录。", "--received-at",
                    QString::number(QDateTime::currentSecsSinceEpoch() - 294)},
                   {}, slow.base());
    EXPECT_EQ(late.status, 1);
    EXPECT_EQ(late.out, "验证码已过期，请重新获取");
    {
        const auto state = inbox();
        ASSERT_TRUE(state.lastCapture.has_value()) << "stored before the sync";
        EXPECT_GE(state.lastCapture->unixSeconds(), capturedBefore.unixSeconds() - 1);
    }
    slow.release();

    // Without the device identifier item: stored without a source device.
    ASSERT_EQ(device->command("forgetdeviceid"), "ok");
    SmsRun anonymous = sms({"--text", "您的验证码为 319864，5分钟内有效。"});
    EXPECT_EQ(anonymous.status, 0);
    EXPECT_EQ(anonymous.out, saved) << "a pass needs this device's identifier";
    const auto found = withCode(inbox(), "319864");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].sourceDeviceID.has_value());
}

TEST_P(SmsCommandTest, RefusesHostileMessagesAndUsageErrorsWithoutStoring)
{
    const QByteArray code = QByteArrayLiteral("您的验证码为 482913，5分钟内有效。");
    const struct {
        const char* name;
        QStringList arguments;
        QByteArray input;
        int status;
        QString text;
    } cases[] = {
        {"one MiB on standard input", {}, code + QByteArray(1 << 20, 'a'), 1, "短信正文过长，未保存"},
        {"over the recogniser's limit", {}, code + QByteArray(20'000, 'a'), 1, "短信已过期或收到时间无效"},
        {"invalid UTF-8", {}, code + QByteArray("\xff\xfe\xc3"), 1, "短信正文不是有效的 UTF-8 文本，未保存"},
        {"a NUL character", {}, code + QByteArray("\0tail", 5), 1, "短信正文包含空字符，未保存"},
        {"an unreadable time", {"--text", QString::fromUtf8(code), "--received-at", "yesterday"}, {}, 2, {}},
        {"an unknown option", {"--txt", QString::fromUtf8(code)}, {}, 2, {}},
        {"a missing value", {"--text"}, {}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SmsRun run = sms(c.arguments, c.input);
        EXPECT_EQ(run.status, c.status);
        if (c.status == 2)
            EXPECT_TRUE(run.err.contains("usage: tavrin sms")) << run.err.toStdString();
        else
            EXPECT_EQ(run.out, c.text);
    }
    const auto state = inbox();
    EXPECT_TRUE(state.records.empty());
    EXPECT_FALSE(state.lastCapture.has_value());
}

// The desktop entry's action "使用 Tavrin 处理短信验证码" runs `tavrin sms --clipboard` without a
// terminal: the text of the clipboard (another program's copy on the X display) goes in, and the
// answer comes out on standard output and as a notification of the desktop's service.
TEST_P(SmsCommandTest, TheDesktopEntrysActionTakesTheClipboardAndAnswersOnTheDesktop)
{
    VirtualDisplay display;
    ASSERT_TRUE(display.start()) << "Xvfb did not start";
    NotificationService notifications;
    ASSERT_TRUE(notifications.start()) << notifications.error().toStdString();
    QProcessEnvironment desktop = notifications.environment(QProcessEnvironment());
    desktop.insert("DISPLAY", display.name());

    QTemporaryDir copierHome;
    QProcessEnvironment copierEnv = QProcessEnvironment::systemEnvironment();
    copierEnv.remove("QT_QPA_PLATFORM");
    copierEnv.insert("DISPLAY", display.name());
    copierEnv.insert("TAVRIN_HOME", copierHome.path());
    const auto fromClipboard = [&](const QString& text) {
        // The copy lives as long as the program that made it.
        LineProgram copier(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_pasteboard_helper"), {"copy", text}, copierEnv);
        EXPECT_TRUE(copier.reply().startsWith("count ")) << "the copy was not made";
        return sms({"--clipboard"}, {}, {}, desktop);
    };

    const struct {
        const char* name;
        QString clipboard;
        int status;
        QString text;
    } cases[] = {
        {"a code", QStringLiteral("【招商银行】您的验证码为 905172，5分钟内有效。"), 0, synced},
        {"two codes", QStringLiteral("登录验证码：111222，支付验证码：333444"), 1, QStringLiteral("短信包含多个验证码，请手动选择")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notifications.shown.clear();
        const SmsRun run = fromClipboard(c.clipboard);
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_EQ(run.out, c.text) << "scripts still read standard output";
        ASSERT_EQ(notifications.shown.size(), 1u) << run.err.toStdString();
        const NotificationService::Shown& shown = notifications.shown[0];
        EXPECT_EQ(shown.appName, "Tavrin");
        EXPECT_EQ(shown.summary, "同步短信验证码");
        EXPECT_EQ(shown.body, c.text);
        EXPECT_EQ(shown.hints.value("desktop-entry").toString(), "tavrin");
    }
    EXPECT_EQ(withCode(inbox(), "905172").size(), 1u) << "the clipboard's code was stored";

    // A script's run, on the same desktop, answers on standard output only.
    notifications.shown.clear();
    const SmsRun scripted = sms({"--text", "您的验证码为 640318，5分钟内有效。"}, {}, {}, desktop);
    EXPECT_EQ(scripted.out, synced);
    EXPECT_TRUE(notifications.shown.empty());

    // A desktop without a notification service: the answer and the status are unchanged.
    notifications.withdraw();
    const SmsRun unheard = fromClipboard(QStringLiteral("验证码 277351，用于登录。"));
    EXPECT_EQ(unheard.status, 0);
    EXPECT_EQ(unheard.out, synced);
    EXPECT_TRUE(unheard.err.contains("sms_notification shown=false")) << unheard.err.toStdString();
    EXPECT_TRUE(notifications.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, SmsCommandTest, ::testing::Values(std::string("sqlite")));

} // namespace
