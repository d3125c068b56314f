// The real `tavrin` on its own X server, driven as a user through the accessibility tree: the
// settings tab shows the stored retention again when the user comes back from a pushed screen,
// after another program changed it meanwhile.
#include "support/AccessibleWindowFixture.h"
#include "support/PrivateContainer.h"

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

using test::App;

class SettingsWindowTest : public test::AccessibleWindowFixture {
protected:
    void SetUp() override
    {
        AccessibleWindowFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // The session bus could start a keyring; the container's file keychain stays the one in use.
        env.insert(QStringLiteral("TAVRIN_INFO_TavrinKeychainBackend"), QStringLiteral("file"));
    }

    // A page slides in and out: the screen is saved once two pictures in a row are the same.
    void stillGrab(const QString& name)
    {
        const QString file = test::shotDir + QStringLiteral("/app-") + name + QStringLiteral(".png");
        QByteArray previous;
        for (int i = 0; i < 20; ++i) {
            grab(name);
            QFile picture(file);
            const QByteArray bytes = picture.open(QIODevice::ReadOnly) ? picture.readAll() : QByteArray();
            if (!bytes.isEmpty() && bytes == previous)
                return;
            previous = bytes;
        }
        ADD_FAILURE() << name.toStdString() << " never stood still";
    }

    static void storeRetention(std::int64_t days)
    {
        LocalHistory::store().transaction([&](HistoryState& state) { state.retentionDays = days; });
    }
};

TEST_F(SettingsWindowTest, ComingBackFromThePushedSmsGuideShowsTheRetentionStoredMeanwhile)
{
    storeRetention(30);
    test::AccessibleDesktop desktop(display.name());
    ASSERT_TRUE(desktop.start()) << desktop.errorText().toStdString();
    App app(desktop.environment(env));
    ASSERT_TRUE(app.waitForLog(QStringLiteral("history_list reason=refresh"), 60'000)) << app.log().toStdString();
    const auto shown = [&](const QString& name, const QString& role) {
        return [&desktop, name, role] { return desktop.find(name, role, 1'000).has_value(); };
    };
    // The picker's field, by the text it shows.
    const auto picker = [&](const QString& days, int timeoutMs) {
        return desktop.find([&](const test::AccessibleDesktop::Control& c) {
            if (c.role == QStringLiteral("label"))
                return c.name == days;
            return c.role == QStringLiteral("text") && desktop.text(c) == days;
        }, timeoutMs);
    };
    press(desktop, QStringLiteral("设置"), QStringLiteral("tab"), shown(QStringLiteral("历史保留"), QStringLiteral("combo box")));
    ASSERT_TRUE(picker(QStringLiteral("30 天"), 30'000)) << desktop.dump().join('\n').toStdString();
    press(desktop, QStringLiteral("设置短信同步"), QStringLiteral("button"), shown(QStringLiteral("短信自动化"), QStringLiteral("label")));
    stillGrab(QStringLiteral("settings-sms-guide"));

    // Another program (here the test) keeps records a week from now on.
    storeRetention(7);
    press(desktop, QStringLiteral("设置"), QStringLiteral("button"), shown(QStringLiteral("历史保留"), QStringLiteral("combo box")));
    ASSERT_TRUE(picker(QStringLiteral("7 天"), 30'000)) << desktop.dump().join('\n').toStdString();
    stillGrab(QStringLiteral("settings-after-sms-guide"));
    EXPECT_EQ(LocalHistory::store().snapshot().retentionDays, 7);
}

} // namespace
} // namespace tavrin
