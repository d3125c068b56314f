// The real `tavrin` on its own X server with a real tavrin-cloud, driven as a user through the
// accessibility tree and XTest: sign in from the devices tab with the code from the outbox, switch
// sync on and keep the recovery key the window shows, pair with a desktop (the desktop test peer)
// by handing the scanner a picture of its QR code, and see a text copied on that desktop arrive;
// select the key with the mouse while another program owns the primary selection; pick a picture
// of some other QR code, then quit with a desktop's pairing open. Every new screen on the way is
// saved as a PNG.
#include "Platform/System/Info.h"
#include "support/AccessibleWindowFixture.h"
#include "support/PrivateContainer.h"
#include "support/QRImage.h"
#include "support/WindowHarness.h"

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

using test::App;
using test::LineProgram;
using test::storedWithText;

class AccountWindowTest : public test::AccessibleWindowFixture {
protected:
    // A helper device signs in as `email` and switches sync on; this container takes its session,
    // as if the window had signed in before it was last closed. Returns the recovery key.
    QString signedInBefore(const QString& email)
    {
        QTemporaryDir home;
        QProcessEnvironment deviceEnv = env;
        deviceEnv.insert(QStringLiteral("TAVRIN_HOME"), home.path());
        deviceEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QString key;
        {
            LineProgram device(test::binDir + QStringLiteral("/tavrin_sync_device"),
                               {cloud.restBase().toString(), cloud.relayBase().toString()}, deviceEnv);
            key = signIn(device, email);
            device.ask(QStringLiteral("quit"), 5'000);
        }
        const QString group = QStringLiteral("/Keychain/shared/") + Info::value(Info::sharedKeychainAccessGroupKey);
        QDir().mkpath(qEnvironmentVariable("TAVRIN_HOME") + group);
        // The session's items; this container's own history key stays.
        for (const QString& item : QDir(home.path() + group).entryList({QStringLiteral("*.item")}, QDir::Files)) {
            const QString target = qEnvironmentVariable("TAVRIN_HOME") + group + u'/' + item;
            if (!QFile::exists(target)) {
                EXPECT_TRUE(QFile::copy(home.path() + group + u'/' + item, target)) << item.toStdString();
            }
        }
        return key;
    }
    // From the devices tab of a signed-in window to the account details.
    void openAccountDetails(test::AccessibleDesktop& desktop, const QString& email)
    {
        press(desktop, QStringLiteral("设备"), QStringLiteral("tab"));
        const auto header = desktop.find([&](const test::AccessibleDesktop::Control& c) { return c.name.startsWith(email + u' '); }, 60'000);
        ASSERT_TRUE(header) << desktop.dump().join('\n').toStdString();
        ASSERT_TRUE(desktop.click(*header));
        ASSERT_TRUE(desktop.find(QStringLiteral("云同步"), QStringLiteral("check"))) << desktop.dump().join('\n').toStdString();
    }
    // A desktop of `email`'s account without a key (the desktop test peer, signed in with a code of
    // its own) whose pairing code is the picture desktop-code.png in Pictures; none when it failed.
    std::unique_ptr<LineProgram> desktopShowingItsCode(const QString& email)
    {
        QProcessEnvironment peerEnv = env;
        peerEnv.insert(QStringLiteral("TAVRIN_HOME"), peerHome.path());
        peerEnv.insert(QStringLiteral("TAVRIN_DEVICE_NAME"), QStringLiteral("工作电脑"));
        peerEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        auto peer = std::make_unique<LineProgram>(test::binDir + QStringLiteral("/tavrin_sync_device"),
                                                  QStringList{cloud.restBase().toString(), cloud.relayBase().toString()}, peerEnv);
        EXPECT_EQ(peer->reply(), QStringLiteral("ok"));
        skipCodeCooldown();
        EXPECT_EQ(peer->ask(QStringLiteral("sendcode ") + email), QStringLiteral("ok"));
        const auto code = cloud.latestCode(email, 30'000);
        const QString picture = userHome.path() + QStringLiteral("/Pictures/desktop-code.png");
        if (!code || peer->ask(QStringLiteral("login ") + email + u' ' + *code) != QStringLiteral("ok")
            || peer->ask(QStringLiteral("desktopqr ") + picture) != QStringLiteral("ok"))
            return nullptr;
        return peer;
    }
    // Picks a picture of the Pictures folder for the pairing sheet's scanner.
    void pickPicture(test::AccessibleDesktop& desktop, const QString& name)
    {
        ASSERT_TRUE(desktop.find(QStringLiteral("相机无法启动，请检查权限或稍后重试。"), {}, 30'000)) << desktop.dump().join('\n').toStdString();
        press(desktop, QStringLiteral("从图片读取二维码"), QStringLiteral("button"));
        const auto file = desktop.find(name, {}, 30'000);
        ASSERT_TRUE(file) << desktop.dump().join('\n').toStdString();
        ASSERT_TRUE(desktop.click(*file));
        press(desktop, QStringLiteral("打开"), QStringLiteral("button"));
    }
    QString xdotool(const QStringList& arguments) { return test::run(QStringLiteral("xdotool"), arguments, env); }

    QTemporaryDir peerHome;
};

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
    const auto desk = desktopShowingItsCode(email);
    ASSERT_TRUE(desk);
    LineProgram& peer = *desk;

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

TEST_F(AccountWindowTest, SelectingTheKeyWithTheMouseLeavesThePrimarySelectionAlone)
{
    const QString email = QStringLiteral("key-keeper@example.test");
    const QString key = signedInBefore(email);
    ASSERT_EQ(key.size(), 43);
    // Another program owns the primary selection, as the last text selected anywhere does.
    const QString other = QStringLiteral("别处选中的文字");
    LineProgram owner(test::binDir + QStringLiteral("/tavrin_app_helper"), {QStringLiteral("select"), other}, env);
    ASSERT_EQ(owner.reply(), QStringLiteral("ok"));
    const auto selection = [&] { return helper({QStringLiteral("selection")}).toStdString(); };
    const std::string untouched = (QStringLiteral("text ") + other).toStdString();
    ASSERT_EQ(selection(), untouched);

    test::AccessibleDesktop desktop(display.name());
    ASSERT_TRUE(desktop.start()) << desktop.errorText().toStdString();
    App app(desktop.environment(env));
    ASSERT_TRUE(app.waitForLog(QStringLiteral("history_list reason=refresh"), 60'000)) << app.log().toStdString();
    ASSERT_NO_FATAL_FAILURE(openAccountDetails(desktop, email));
    press(desktop, QStringLiteral("查看恢复密钥"), QStringLiteral("button"));
    const auto field = desktop.find(QStringLiteral("恢复密钥"), QStringLiteral("text"), 30'000);
    ASSERT_TRUE(field) << desktop.dump().join('\n').toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return desktop.text(*field) == key; }, 30'000));

    // A double click, a drag across the key and select-all from the keyboard, as a user copies.
    const QRect at = field->extents;
    const QString y = QString::number(at.center().y());
    xdotool({QStringLiteral("mousemove"), QString::number(at.center().x()), y, QStringLiteral("click"), QStringLiteral("--repeat"),
             QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    EXPECT_EQ(selection(), untouched) << "after a double click";
    xdotool({QStringLiteral("mousemove"), QString::number(at.left() + 2), y, QStringLiteral("mousedown"), QStringLiteral("1"),
             QStringLiteral("mousemove"), QString::number(at.center().x()), y, QStringLiteral("mousemove"),
             QString::number(at.right() - 2), y, QStringLiteral("mouseup"), QStringLiteral("1")});
    grab(QStringLiteral("recovery-key-selected"));
    EXPECT_EQ(selection(), untouched) << "after a drag";
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    EXPECT_EQ(selection(), untouched) << "after select-all";

    // "复制恢复密钥" is the one way out: onto the clipboard, never the selection.
    press(desktop, QStringLiteral("复制恢复密钥"), QStringLiteral("button"),
          [&] { return helper({QStringLiteral("clipboard")}) == QStringLiteral("text ") + key; });
    EXPECT_EQ(selection(), untouched);
    owner.close();
}

TEST_F(AccountWindowTest, AnotherQRCodeIsToldInWordsAndQuittingEndsAnOpenPairing)
{
    const QString email = QStringLiteral("quitter@example.test");
    signedInBefore(email);
    // A desktop of the same account shows its code; beside it in Pictures, a ticket's QR code.
    const auto desk = desktopShowingItsCode(email);
    ASSERT_TRUE(desk);
    LineProgram& peer = *desk;
    ASSERT_TRUE(test::qrImage(QStringLiteral("https://tickets.example.test/42"), 360).save(userHome.path() + QStringLiteral("/Pictures/ticket.png")));

    test::AccessibleDesktop desktop(display.name());
    ASSERT_TRUE(desktop.start()) << desktop.errorText().toStdString();
    App app(desktop.environment(env));
    ASSERT_TRUE(app.waitForLog(QStringLiteral("history_list reason=refresh"), 60'000)) << app.log().toStdString();
    press(desktop, QStringLiteral("设备"), QStringLiteral("tab"));
    press(desktop, QStringLiteral("扫码连接电脑"), QStringLiteral("button"));

    // Some other code: said in words, inline and in the toast, with no parser's message anywhere.
    ASSERT_NO_FATAL_FAILURE(pickPicture(desktop, QStringLiteral("ticket.png")));
    ASSERT_TRUE(desktop.find(QStringLiteral("这不是剪贴板连接二维码"), {}, 30'000)) << desktop.dump().join('\n').toStdString();
    grab(QStringLiteral("pairing-not-a-code"));
    const QString shown = desktop.dump().join('\n');
    EXPECT_FALSE(shown.contains(QStringLiteral("JSON"), Qt::CaseInsensitive)) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("exception"), Qt::CaseInsensitive)) << shown.toStdString();

    // The desktop's code: the decision is on screen, and then the window is closed.
    press(desktop, QStringLiteral("重新扫描"), QStringLiteral("button"));
    ASSERT_NO_FATAL_FAILURE(pickPicture(desktop, QStringLiteral("desktop-code.png")));
    ASSERT_TRUE(desktop.find(QStringLiteral("确认授权与连接"), QStringLiteral("button"), 60'000)) << desktop.dump().join('\n').toStdString();
    ASSERT_EQ(peer.ask(QStringLiteral("desktopstate")).toStdString(), "state pending");
    const QString window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                    QString::number(app.pid())}).section(u'\n', 0, 0);
    ASSERT_FALSE(window.isEmpty());
    test::WindowDriver driver(desktop.environment(env));
    ASSERT_TRUE(driver.closeWindow(window));
    EXPECT_EQ(app.waitForExit(60'000), 0) << app.log().toStdString();
    // The desktop is told at once, not when its code expires.
    EXPECT_EQ(peer.ask(QStringLiteral("desktopstate")).toStdString(), "state cancelled") << app.log().toStdString();
    peer.ask(QStringLiteral("quit"), 5'000);
}

} // namespace
} // namespace tavrin
