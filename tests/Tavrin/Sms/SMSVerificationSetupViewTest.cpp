// The SMS automation guide: its first values, the status read on each appearance only, a failed
// read that keeps the shown values and says why, and shortcut settings that cannot be opened.
#include "support/Doubles/ManualClock.h"
#include "Shared/Model/ClipboardFailure.h"
#include "TavrinKit/AccountToast.h"
#include "Tavrin/Sms/SMSVerificationSetupView.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Drives the setup view through its two injected functions, one that reads the status and one that
// opens the shortcut settings. The first test steps the reader through three appearances: an empty
// inbox, a captured code, then a failure. The second gives the opener both answers and looks at
// the toast. No real inbox or desktop is needed.
TEST(SMSVerificationSetupView, ReadsTheStatusOnEachAppearanceAndKeepsItWhenAReadFails)
{
    ManualClock clock(Date::now());
    const Date captured = Date::fromUnixSeconds(1767225600);
    int reads = 0;
    bool failing = false;
    // The answer depends on how often the view has asked. The count goes up before the throw, so a
    // failed read is counted as well. Both flags are captured by reference, which lets the test
    // switch the reader to failing later on.
    SMSVerificationSetupView view(clock, [&]() -> std::pair<std::optional<Date>, QString> {
        ++reads;
        if (failing)
            throw ClipboardFailure(QStringLiteral("无法读取验证码收件箱"));
        if (reads == 1)
            return {std::nullopt, QStringLiteral("等待云同步")};
        return {captured, QStringLiteral("云同步已连接")};
    });
    EXPECT_EQ(view.lastCaptureText(), "尚未验证");
    EXPECT_EQ(view.cloudState(), "等待验证");
    EXPECT_EQ(view.steps().size(), 5);
    // The steps bind the desktop entry's command to a key; nothing sends the user to the phone's tools.
    EXPECT_TRUE(view.steps().at(1).toMap().value("detail").toString().startsWith("命令填写 tavrin sms --clipboard"));
    for (const QVariant& step : view.steps())
        for (const char* phoneWord : {"快捷指令", "Apple", "iPhone", "自动化"})
            EXPECT_FALSE(step.toMap().value("title").toString().contains(phoneWord) || step.toMap().value("detail").toString().contains(phoneWord))
                << phoneWord;
    EXPECT_TRUE(view.actionDetail().contains("使用 Tavrin 处理短信验证码"));

    view.appear();
    EXPECT_EQ(view.lastCaptureText(), "尚未验证") << "an inbox that never took a code in";
    EXPECT_EQ(view.cloudState(), "等待云同步");

    view.disappear();
    view.appear();
    // The expected text goes through the same locale and local time zone as the test machine, so
    // no fixed clock time is assumed.
    const QString shown = QLocale().toString(captured.toQDateTime().toLocalTime().time(), QLocale::ShortFormat);
    EXPECT_EQ(view.lastCaptureText(), shown);
    EXPECT_EQ(view.cloudState(), "云同步已连接");
    EXPECT_FALSE(view.toastPresenter().shown());

    failing = true;
    view.disappear();
    view.appear();
    EXPECT_EQ(view.lastCaptureText(), shown);
    EXPECT_EQ(view.cloudState(), "云同步已连接");
    EXPECT_TRUE(view.toastPresenter().isError());
    EXPECT_EQ(view.toastPresenter().message(), "无法读取验证码收件箱");
    // Three appearances, three reads: neither building the view nor disappearing has read
    // anything.
    EXPECT_EQ(reads, 3);
}

TEST(SMSVerificationSetupView, ShortcutSettingsThatDoNotOpenGiveTheToast)
{
    ManualClock clock(Date::now());
    for (const bool opens : {true, false}) {
        int asked = 0;
        // A new view for each answer, so a toast from one pass cannot be mistaken for one of the
        // next.
        SMSVerificationSetupView view(
            clock, [] { return std::pair(std::optional<Date>(), QString()); },
            [&] {
                ++asked;
                return opens;
            });
        view.openShortcutSettings();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(view.toastPresenter().shown(), !opens) << opens;
        if (!opens) {
            EXPECT_TRUE(view.toastPresenter().isError());
            EXPECT_EQ(view.toastPresenter().message(), "找不到桌面的键盘快捷键设置，请在系统设置中为命令 tavrin sms --clipboard 添加快捷键");
        }
    }
}

} // namespace
} // namespace tavrin
