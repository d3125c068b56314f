// The real `tavrin` on its own X server with a real tavrin-cloud, driven as a user through the
// accessibility tree and XTest: sign in from the devices tab with the code from the outbox, switch
// sync on and keep the recovery key the window shows, pair with a desktop (the desktop test peer)
// by handing the scanner a picture of its QR code, and see a text copied on that desktop arrive.
// Every new screen on the way is saved as a PNG.
#include "Backend/Database.h"
#include "support/AccessibleDesktop.h"
#include "support/AppWindowFixture.h"
#include "support/PrivateContainer.h"
#include "support/Sanitizer.h"

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

using test::App;
using test::LineProgram;
using test::storedWithText;

class AccountWindowTest : public test::AppWindowFixture {
protected:
    void SetUp() override
    {
        if (test::underAddressSanitizer)
            GTEST_SKIP() << "slow end-to-end test: plain build only";
        AppWindowFixture::SetUp();
        QDir().mkpath(userHome.path() + QStringLiteral("/Pictures"));
    }

    // Finds a control and clicks it, failing with what the window shows otherwise.
    void press(test::AccessibleDesktop& desktop, const QString& name, const QString& role = {})
    {
        const auto control = desktop.find(name, role);
        ASSERT_TRUE(control) << name.toStdString() << " not found among:\n" << desktop.dump().join('\n').toStdString();
        ASSERT_TRUE(desktop.click(*control)) << name.toStdString();
    }

    // The server sends one code per address a minute; the desktop may not wait.
    void skipCodeCooldown()
    {
        Database::open(cloud.databaseLocation())->exec(QStringLiteral("UPDATE auth_codes SET sent_at = sent_at - 600000"));
    }
};

TEST_F(AccountWindowTest, ANewcomerSignsInKeepsTheKeyAndPairsWithADesktopByItsPicture)
{
    test::AccessibleDesktop desktop(display.name());
    ASSERT_TRUE(desktop.start()) << desktop.errorText().toStdString();
    App app(desktop.environment(env));
    ASSERT_TRUE(app.waitForLog(QStringLiteral("history_list reason=refresh"), 60'000)) << app.log().toStdString();

    // The devices tab and its login card.
    press(desktop, QStringLiteral("设备"), QStringLiteral("tab"));
    press(desktop, QStringLiteral("登录 / 注册"), QStringLiteral("button"));
    grab(QStringLiteral("devices-signed-out"));

    // Sign in with the code from the outbox.
    const QString email = QStringLiteral("newcomer@example.test");
    const auto emailField = desktop.find(QStringLiteral("邮箱地址"), QStringLiteral("text"));
    ASSERT_TRUE(emailField) << desktop.dump().join('\n').toStdString();
    ASSERT_TRUE(desktop.type(*emailField, email));
    press(desktop, QStringLiteral("获取验证码"), QStringLiteral("button"));
    const auto code = cloud.latestCode(email, 30'000);
    ASSERT_TRUE(code) << app.log().toStdString();
    const auto codeField = desktop.find(QStringLiteral("验证码"), QStringLiteral("text"));
    ASSERT_TRUE(codeField);
    ASSERT_TRUE(desktop.type(*codeField, *code));
    grab(QStringLiteral("login-sheet"));
    const auto submit = desktop.find(QStringLiteral("登录 / 注册"), QStringLiteral("button"));
    ASSERT_TRUE(submit);
    ASSERT_TRUE(desktop.type(*codeField, QString())); // focus back in the code field
    ASSERT_EQ(test::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}, env), QString());

    // Signed in: the account header; sync is still off.
    const auto header = desktop.find(email + QStringLiteral(" 云同步未连接"), {}, 60'000);
    ASSERT_TRUE(header) << desktop.dump().join('\n').toStdString() << app.log().toStdString();
    grab(QStringLiteral("devices-signed-in"));
    ASSERT_TRUE(desktop.click(*header));
    ASSERT_TRUE(desktop.find(QStringLiteral("云同步"), QStringLiteral("check")));
    grab(QStringLiteral("account-details"));

    // Sync on for a new account: the setup sheet with an empty field, then the new key.
    press(desktop, QStringLiteral("云同步"));
    press(desktop, QStringLiteral("开启云同步"), QStringLiteral("button"));
    ASSERT_TRUE(desktop.find(QStringLiteral("已保存"), QStringLiteral("button"), 60'000)) << app.log().toStdString();
    const auto keyField = desktop.find(QStringLiteral("恢复密钥"), QStringLiteral("text"), 60'000);
    ASSERT_TRUE(keyField) << desktop.dump().join('\n').toStdString() << app.log().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return desktop.text(*keyField).size() == 43; }, 30'000));
    const QString key = desktop.text(*keyField);
    grab(QStringLiteral("recovery-key-sheet"));
    press(desktop, QStringLiteral("已保存"), QStringLiteral("button"));
    press(desktop, QStringLiteral("‹ 设备"), QStringLiteral("button"));

    // A desktop of the same account without a key shows its code; the user picks its picture.
    QTemporaryDir peerHome;
    QProcessEnvironment peerEnv = env;
    peerEnv.insert(QStringLiteral("TAVRIN_HOME"), peerHome.path());
    peerEnv.insert(QStringLiteral("TAVRIN_DEVICE_NAME"), QStringLiteral("工作电脑"));
    peerEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    LineProgram peer(test::binDir + QStringLiteral("/tavrin_sync_device"),
                     {cloud.restBase().toString(), cloud.relayBase().toString()}, peerEnv);
    ASSERT_EQ(peer.reply(), QStringLiteral("ok"));
    skipCodeCooldown();
    ASSERT_EQ(peer.ask(QStringLiteral("sendcode ") + email), QStringLiteral("ok"));
    const auto second = cloud.latestCode(email, 30'000);
    ASSERT_TRUE(second);
    ASSERT_EQ(peer.ask(QStringLiteral("login ") + email + u' ' + *second), QStringLiteral("ok"));
    const QString picture = userHome.path() + QStringLiteral("/Pictures/desktop-code.png");
    ASSERT_EQ(peer.ask(QStringLiteral("desktopqr ") + picture), QStringLiteral("ok"));

    press(desktop, QStringLiteral("扫码连接电脑"), QStringLiteral("button"));
    // No camera on this display: the failure path, with the picture still offered.
    ASSERT_TRUE(desktop.find(QStringLiteral("相机无法启动，请检查权限或稍后重试。"), {}, 30'000)) << desktop.dump().join('\n').toStdString();
    grab(QStringLiteral("pairing-no-camera"));
    press(desktop, QStringLiteral("从图片读取二维码"), QStringLiteral("button"));
    const auto file = desktop.find(QStringLiteral("desktop-code.png"), {}, 30'000);
    ASSERT_TRUE(file) << desktop.dump().join('\n').toStdString();
    ASSERT_TRUE(desktop.click(*file));
    grab(QStringLiteral("pairing-picture-dialog"));
    press(desktop, QStringLiteral("打开"), QStringLiteral("button"));

    // The server's decision: this phone hands the key to the desktop of its own account.
    ASSERT_TRUE(desktop.find(QStringLiteral("确认授权与连接"), QStringLiteral("button"), 60'000)) << desktop.dump().join('\n').toStdString() << app.log().toStdString();
    grab(QStringLiteral("pairing-decision"));
    press(desktop, QStringLiteral("确认授权与连接"), QStringLiteral("button"));
    const QString received = peer.ask(QStringLiteral("desktopfinish"), 90'000);
    ASSERT_EQ(received, QStringLiteral("key ") + key) << app.log().toStdString();
    // The sheet closes itself and the tab shows the outcome.
    ASSERT_TRUE(test::waitUntil([&] { return !desktop.find(QStringLiteral("关闭"), QStringLiteral("button"), 500); }, 60'000))
        << desktop.dump().join('\n').toStdString();
    grab(QStringLiteral("pairing-done"));

    // The desktop switches sync on with the key and copies a text; it arrives in the window.
    ASSERT_TRUE(peer.ask(QStringLiteral("enable ") + key).startsWith(QStringLiteral("key ")));
    ASSERT_EQ(peer.ask(QStringLiteral("foreground 1")), QStringLiteral("ok"));
    const QString text = QStringLiteral("电脑上复制的文字");
    ASSERT_EQ(peer.ask(QStringLiteral("capture ") + text), QStringLiteral("ok"));
    ASSERT_TRUE(test::waitUntil([&] { return storedWithText(text).has_value(); }, 120'000)) << app.log().toStdString();
    press(desktop, QStringLiteral("历史"), QStringLiteral("tab"));
    ASSERT_TRUE(app.waitForLog(QRegularExpression(QStringLiteral("history_list reason=reload count=1 ")), 30'000)) << app.log().toStdString();
    grab(QStringLiteral("history-from-desktop"));
    peer.ask(QStringLiteral("quit"), 5'000);
}

} // namespace
} // namespace tavrin
