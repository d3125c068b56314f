// The real `tavrin` on its own X server with a real tavrin-cloud, driven as a user through the
// accessibility tree and XTest: sign in from the devices tab with the code from the outbox, switch
// sync on and keep the recovery key the window shows, pair with a desktop (the desktop test peer)
// by handing the scanner a picture of its QR code, and see a text copied on that desktop arrive.
// Every new screen on the way is saved as a PNG.
#include "support/AccessibleWindowFixture.h"
#include "support/PrivateContainer.h"

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

using test::App;
using test::LineProgram;
using test::storedWithText;

class AccountWindowTest : public test::AccessibleWindowFixture {};

TEST_F(AccountWindowTest, ANewcomerSignsInKeepsTheKeyAndPairsWithADesktopByItsPicture)
{
    test::AccessibleDesktop desktop(display.name());
    ASSERT_TRUE(desktop.start()) << desktop.errorText().toStdString();
    App app(desktop.environment(env));
    ASSERT_TRUE(app.waitForLog(QStringLiteral("history_list reason=refresh"), 60'000)) << app.log().toStdString();

    const QString email = QStringLiteral("newcomer@example.test");
    QString key;
    ASSERT_NO_FATAL_FAILURE(signInThroughWindow(desktop, app, email, key, true));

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
    ASSERT_TRUE(app.waitForLog(QRegularExpression(QStringLiteral("history_list reason=(reload|stored) count=1 ")), 30'000)) << app.log().toStdString();
    grab(QStringLiteral("history-from-desktop"));
    peer.ask(QStringLiteral("quit"), 5'000);
}

} // namespace
} // namespace tavrin
