// The app's end-to-end fixture for tests that act as a user through the accessibility tree:
// pressing controls by name, and signing the window in to the fixture's cloud as a newcomer does.
#pragma once

#include "Backend/Database.h"
#include "support/AccessibleDesktop.h"
#include "support/AppWindowFixture.h"
#include "support/Sanitizer.h"

#include <QDir>
#include <QElapsedTimer>

#include <functional>

namespace tavrin::test {

class AccessibleWindowFixture : public AppWindowFixture {
protected:
    void SetUp() override
    {
        if (underAddressSanitizer)
            GTEST_SKIP() << "slow end-to-end test: plain build only";
        AppWindowFixture::SetUp();
        QDir().mkpath(userHome.path() + QStringLiteral("/Pictures"));
    }

    // Finds a control and clicks it once it stands still, failing with what the window shows
    // otherwise. With `done`, clicks again (up to five times) while `done` says nothing happened:
    // a page sliding in takes no clicks, and on a loaded machine it can look still for a while.
    void press(AccessibleDesktop& desktop, const QString& name, const QString& role = {},
               const std::function<bool()>& done = {})
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto control = desktop.find(name, role);
            for (int looks = 0; control && looks < 40; ++looks) {
                QElapsedTimer pause;
                pause.start();
                waitUntil([&] { return pause.elapsed() >= 250; }, 5'000);
                const auto again = desktop.find(name, role, 5'000);
                if (again && again->extents == control->extents)
                    break;
                control = again;
            }
            ASSERT_TRUE(control) << name.toStdString() << " not found among:\n" << desktop.dump().join('\n').toStdString();
            ASSERT_TRUE(desktop.click(*control)) << name.toStdString();
            if (!done || waitUntil(done, 5'000))
                return;
        }
        FAIL() << "pressing " << name.toStdString() << " did nothing:\n" << desktop.dump().join('\n').toStdString();
    }

    // The server sends one code per address a minute; the desktop may not wait.
    void skipCodeCooldown()
    {
        Database::open(cloud.databaseLocation())->exec(QStringLiteral("UPDATE auth_codes SET sent_at = sent_at - 600000"));
    }

    // From the devices tab: signs in as a new account with the outbox's code, switches sync on,
    // keeps the recovery key the window shows (into `key`) and comes back to the tab. With
    // `screenshots` every new screen on the way is saved.
    void signInThroughWindow(AccessibleDesktop& desktop, App& app, const QString& email, QString& key, bool screenshots)
    {
        const auto shot = [&](const QString& name) {
            if (screenshots)
                grab(name);
        };
        press(desktop, QStringLiteral("设备"), QStringLiteral("tab"));
        press(desktop, QStringLiteral("登录 / 注册"), QStringLiteral("button"));
        shot(QStringLiteral("devices-signed-out"));

        // Sign in with the code from the outbox.
        const auto emailField = desktop.find(QStringLiteral("邮箱地址"), QStringLiteral("text"));
        ASSERT_TRUE(emailField) << desktop.dump().join('\n').toStdString();
        ASSERT_TRUE(desktop.type(*emailField, email));
        press(desktop, QStringLiteral("获取验证码"), QStringLiteral("button"));
        const auto code = cloud.latestCode(email, 30'000);
        ASSERT_TRUE(code) << app.log().toStdString();
        const auto codeField = desktop.find(QStringLiteral("验证码"), QStringLiteral("text"));
        ASSERT_TRUE(codeField);
        ASSERT_TRUE(desktop.type(*codeField, *code));
        shot(QStringLiteral("login-sheet"));
        ASSERT_TRUE(desktop.find(QStringLiteral("登录 / 注册"), QStringLiteral("button")));
        ASSERT_TRUE(desktop.type(*codeField, QString())); // focus back in the code field
        ASSERT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}, env), QString());

        // Signed in: the account header; sync is still off.
        const auto header = desktop.find(email + QStringLiteral(" 云同步未连接"), {}, 60'000);
        ASSERT_TRUE(header) << desktop.dump().join('\n').toStdString() << app.log().toStdString();
        shot(QStringLiteral("devices-signed-in"));
        ASSERT_TRUE(desktop.click(*header));
        ASSERT_TRUE(desktop.find(QStringLiteral("云同步"), QStringLiteral("check")));
        shot(QStringLiteral("account-details"));

        // Sync on for a new account: the setup sheet with an empty field, then the new key.
        press(desktop, QStringLiteral("云同步"));
        press(desktop, QStringLiteral("开启云同步"), QStringLiteral("button"));
        ASSERT_TRUE(desktop.find(QStringLiteral("已保存"), QStringLiteral("button"), 60'000)) << app.log().toStdString();
        const auto keyField = desktop.find(QStringLiteral("恢复密钥"), QStringLiteral("text"), 60'000);
        ASSERT_TRUE(keyField) << desktop.dump().join('\n').toStdString() << app.log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return desktop.text(*keyField).size() == 43; }, 30'000));
        key = desktop.text(*keyField);
        shot(QStringLiteral("recovery-key-sheet"));
        press(desktop, QStringLiteral("已保存"), QStringLiteral("button"));
        press(desktop, QStringLiteral("‹ 设备"), QStringLiteral("button"));
    }
};

} // namespace tavrin::test
