// The real `tavrin` on its own X server with a real tavrin-cloud and a real Dovecot, driven as a
// user through the accessibility tree: signed in with sync on, the user adds a mailbox of the
// Dovecot through the settings' mailbox list and its editor, the app's own collector reads it,
// and a mail with a code delivered to it shows up in the code inbox of the history list.
#include "support/AccessibleWindowFixture.h"
#include "support/DovecotAccount.h"
#include "support/PrivateContainer.h"

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

using test::App;

class MailWindowTest : public test::AccessibleWindowFixture {
protected:
    // Under the sanitizer the fixture skips the test, so no server is started for it.
    static void SetUpTestSuite()
    {
        if (!test::underAddressSanitizer)
            mail.start();
    }
    static void TearDownTestSuite() { mail.stop(); }
    void SetUp() override
    {
        AccessibleWindowFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        if (!mail.installed())
            GTEST_SKIP() << "Dovecot is not installed";
        ASSERT_TRUE(mail.started()) << mail.server().errorText().toStdString();
        // In place of the provider's server: the mailbox's address stays a supported one.
        for (const QString& entry : mail.environment())
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        // The session bus could start a keyring; the container's file keychain stays the one in use.
        env.insert(QStringLiteral("TAVRIN_INFO_TavrinKeychainBackend"), QStringLiteral("file"));
    }

    inline static test::DovecotAccount mail{QStringLiteral("window-reader@qq.com"), QStringLiteral("imap-window-pass-5")};
};

TEST_F(MailWindowTest, AMailboxAddedInTheEditorIsReadAndItsCodeShowsInTheInbox)
{
    test::AccessibleDesktop desktop(display.name());
    ASSERT_TRUE(desktop.start()) << desktop.errorText().toStdString();
    App app(desktop.environment(env));
    ASSERT_TRUE(app.waitForLog(QStringLiteral("history_list reason=refresh"), 60'000)) << app.log().toStdString();
    QString key;
    ASSERT_NO_FATAL_FAILURE(signInThroughWindow(desktop, app, QStringLiteral("mail-window@example.test"), key, false));

    // Settings → 管理邮箱 → 添加邮箱: the address and the password as the editor asks for them.
    const auto shown = [&](const QString& name, const QString& role = {}) {
        return [&desktop, name, role] { return desktop.find(name, role, 1'000).has_value(); };
    };
    press(desktop, QStringLiteral("设置"), QStringLiteral("tab"), shown(QStringLiteral("管理邮箱"), QStringLiteral("button")));
    press(desktop, QStringLiteral("管理邮箱"), QStringLiteral("button"), shown(QStringLiteral("尚未添加邮箱")));
    press(desktop, QStringLiteral("添加邮箱"), QStringLiteral("button"), shown(QStringLiteral("邮箱地址"), QStringLiteral("text")));
    const auto address = desktop.find(QStringLiteral("邮箱地址"), QStringLiteral("text"));
    ASSERT_TRUE(address) << desktop.dump().join('\n').toStdString() << app.log().toStdString();
    ASSERT_TRUE(desktop.type(*address, mail.email()));
    const auto secret = desktop.find(QStringLiteral("客户端授权码"), QStringLiteral("text"));
    ASSERT_TRUE(secret) << desktop.dump().join('\n').toStdString();
    ASSERT_TRUE(desktop.type(*secret, mail.password()));
    // Other programs reading the tree see how long it is, never what it is.
    EXPECT_EQ(desktop.text(*secret), QString(mail.password().size(), QChar(0x2022)));
    grab(QStringLiteral("mailbox-editor-filled"));
    // Back on the list with the list's toast: the new mailbox, then read by this device's collector.
    press(desktop, QStringLiteral("保存"), QStringLiteral("button"), shown(QStringLiteral("邮箱配置已保存，正在同步")));
    ASSERT_TRUE(desktop.find(QStringLiteral("编辑 ") + mail.email(), QStringLiteral("button"), 30'000))
        << desktop.dump().join('\n').toStdString();
    ASSERT_TRUE(desktop.find(QStringLiteral("已连接"), {}, 120'000)) << desktop.dump().join('\n').toStdString() << app.log().toStdString();
    grab(QStringLiteral("mailbox-list-connected"));
    // The removal question offers 取消, which keeps the mailbox.
    press(desktop, QStringLiteral("移除 ") + mail.email(), QStringLiteral("button"), shown(QStringLiteral("移除邮箱"), QStringLiteral("button")));
    grab(QStringLiteral("mailbox-remove-question"));
    ASSERT_TRUE(desktop.find(QStringLiteral("移除这个邮箱？"), QStringLiteral("dialog"), 10'000)) << desktop.dump().join('\n').toStdString();
    press(desktop, QStringLiteral("取消"), QStringLiteral("button"), [&] { return !desktop.find(QStringLiteral("移除这个邮箱？"), QStringLiteral("dialog"), 500); });
    ASSERT_TRUE(desktop.find(QStringLiteral("编辑 ") + mail.email(), QStringLiteral("button"), 10'000));

    // A mail with a code arrives; the history list's inbox shows it.
    const QByteArray message = "From: Acme <no-reply@acme.example>\r\nTo: " + mail.email().toUtf8()
                             + "\r\nSubject: Sign in\r\nMessage-ID: <mail-window-1@acme.example>\r\n\r\n"
                               "Your verification code is 527814.\r\n";
    ASSERT_TRUE(mail.server().deliver(mail.email(), message)) << mail.server().logText().toStdString();
    press(desktop, QStringLiteral("历史"), QStringLiteral("tab"), shown(QStringLiteral("导入剪贴板"), QStringLiteral("button")));
    const auto row = desktop.find([](const test::AccessibleDesktop::Control& c) {
        return c.name.contains(QStringLiteral("验证码 527814，点击复制"));
    }, 120'000);
    ASSERT_TRUE(row) << desktop.dump().join('\n').toStdString() << app.log().toStdString();
    grab(QStringLiteral("history-mail-code"));

    // The password went to the mailbox list's keychain item and the server, never to the log.
    EXPECT_FALSE(app.log().contains(mail.password())) << app.log().toStdString();
}

} // namespace
} // namespace tavrin
