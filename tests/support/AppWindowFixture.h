// The fixture of the app's end-to-end tests: an X server and a tavrin-cloud of their own, the
// environment that points the real `tavrin` and the helper programs at both, screenshots of the
// whole screen, and a helper device signed in with the outbox's code.
#pragma once

#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/History/HistoryStore.h"
#include "support/AppProcesses.h"
#include "support/CloudProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace tavrin::test {

class AppWindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.start()) << "Xvfb did not start";
        ASSERT_TRUE(cloud.start()) << cloud.errorText().toStdString();
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display.name());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        env.insert(QStringLiteral("TAVRIN_CA_FILE"), cloud.caFile());
        env.insert(QStringLiteral("TAVRIN_CLOUD_ORIGIN"), cloud.restBase().toString());
        env.insert(QStringLiteral("TAVRIN_RELAY_ORIGIN"), cloud.relayBase().toString());
        // A home of its own, so a picture the app saves lands in its own Pictures folder.
        env.insert(QStringLiteral("HOME"), userHome.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), userHome.path() + QStringLiteral("/.config"));
        QDir().mkpath(shotDir);
    }

    void grab(const QString& name)
    {
        const QString file = shotDir + QStringLiteral("/app-") + name + QStringLiteral(".png");
        EXPECT_EQ(run(binDir + QStringLiteral("/tavrin_app_helper"), {QStringLiteral("grab"), file}, env), QStringLiteral("ok")) << name.toStdString();
        EXPECT_TRUE(QFile::exists(file)) << name.toStdString();
    }
    QString helper(const QStringList& arguments)
    {
        return run(binDir + QStringLiteral("/tavrin_app_helper"), arguments, env);
    }
    // Signs a device in with the outbox's code and switches sync on.
    QString signIn(LineProgram& device, const QString& email, const QString& key = {})
    {
        EXPECT_EQ(device.reply(), QStringLiteral("ok")); // bootstrap
        EXPECT_EQ(device.ask(QStringLiteral("sendcode ") + email), QStringLiteral("ok"));
        const auto code = cloud.latestCode(email, 20'000);
        EXPECT_TRUE(code.has_value());
        EXPECT_EQ(device.ask(QStringLiteral("login ") + email + u' ' + code.value_or(QString())), QStringLiteral("ok"));
        const QString answer = device.ask(QStringLiteral("enable ") + key);
        EXPECT_TRUE(answer.startsWith(QStringLiteral("key "))) << answer.toStdString();
        return answer.mid(4);
    }

    VirtualDisplay display;
    QTemporaryDir userHome;
    CloudProcess cloud;
    QProcessEnvironment env;
};

inline std::optional<Clip> storedWithText(const QString& text)
{
    for (const Clip& r : LocalHistory::store().snapshot().records)
        if (r.text == text)
            return r;
    return std::nullopt;
}

} // namespace tavrin::test
