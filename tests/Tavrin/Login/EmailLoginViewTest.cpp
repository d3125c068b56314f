// The sign-in sheet against a real tavrin-cloud: the address rule and the code filter, the resend
// count-down on a manual clock, the gating of both buttons, the order of a successful sign-in and
// how failures of either step are shown.
#include "support/ControllerDevices.h"

#include "support/Doubles/ManualClock.h"
#include "Tavrin/Login/EmailLoginView.h"
#include "TavrinKit/AccountToast.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace tavrin::test {
namespace {

// The cases pin a loose rule: exactly one @ with something before it, a dot somewhere after it,
// and no whitespace. The dot may even open or end the domain. Whitespace is refused rather than
// trimmed, including a trailing line break and the wide space U+3000.
TEST(EmailLoginRules, TheAddressRule)
{
    struct Case {
        const char* email;
        bool valid;
    };
    for (const Case c : {Case{"me@example.com", true}, Case{"a@b.", true}, Case{"a@.b", true}, Case{"a@b.c.d", true},
                         Case{"@example.com", false}, Case{"me@example", false}, Case{"me@ex@ample.com", false},
                         Case{"me", false}, Case{" me@example.com", false}, Case{"me@example.com ", false},
                         Case{"me@exa mple.com", false}, Case{"me@example.com\n", false}, Case{"me\u3000@example.com", false},
                         Case{"", false}})
        EXPECT_EQ(EmailLoginView::validEmail(QString::fromUtf8(c.email)), c.valid) << c.email;
}

// The first six ASCII digits are kept and everything else is dropped, so "1234567" loses its last
// digit and "a1b2c3" gives just "123". Full-width and Arabic digits must go too, although
// QChar::isDigit() would accept them.
TEST(EmailLoginRules, TheCodeFilterKeepsSixAsciiDigits)
{
    struct Case {
        const char* typed;
        const char* kept;
    };
    for (const Case c : {Case{"123456", "123456"}, Case{"12-34 56", "123456"}, Case{"1234567", "123456"},
                         Case{"１２３４５６", ""}, Case{"١٢٣", ""}, Case{"a1b2c3", "123"}, Case{"验证码 654321。", "654321"},
                         Case{"", ""}})
        EXPECT_EQ(EmailLoginView::filterCode(QString::fromUtf8(c.typed)), QString::fromUtf8(c.kept)) << c.typed;
}

class EmailLoginViewTest : public ControllerDevicesTest {};

TEST_P(EmailLoginViewTest, ARequestStartsTheCountDownAndASignInRunsTheCallerBeforeClosing)
{
    Device d = device("login");
    // Time moves only through advance(), so the count-down can be compared with exact seconds
    // however long the server takes.
    ManualClock clock(Date::now());
    // Declared before the view, like the clock, because the callbacks write to it by reference and
    // it has to outlive them.
    QStringList order;
    EmailLoginView view(*d.controller, [&] { order << "onLogin"; }, clock);
    QObject::connect(&view, &EmailLoginView::dismissRequested, [&] { order << "dismiss"; });
    const QString email = newEmail();

    EXPECT_EQ(view.resendTitle(), "获取验证码");
    EXPECT_FALSE(view.canResend()) << "no address yet";
    view.setEmail(email);
    // Set before any request, so the refused sign-in below can only come from the missing request
    // and not from a short code.
    view.setCode(QStringLiteral("123456"));
    EXPECT_TRUE(view.canResend());
    EXPECT_FALSE(view.canLogin()) << "six digits, but no code was requested in this sheet";

    view.resend();
    EXPECT_TRUE(view.sending());
    EXPECT_EQ(view.resendTitle(), "发送中…");
    EXPECT_FALSE(view.canResend());
    EXPECT_FALSE(view.canClose());
    EXPECT_FALSE(view.emailEnabled());
    ASSERT_TRUE(runUntil([&] { return !view.sending(); }));
    EXPECT_TRUE(view.codeRequested());
    EXPECT_FALSE(view.hasError());
    EXPECT_EQ(view.toast().message(), "验证码已发送，请查收邮箱");
    EXPECT_FALSE(view.toast().isError());

    // Once a second from 60 down to 1, then "重新发送".
    EXPECT_EQ(view.resendTitle(), "60s 后重发");
    EXPECT_FALSE(view.canResend());
    QSignalSpy ticks(&view, &EmailLoginView::changed);
    clock.advance(1s);
    // A lower bound, because `changed` is not specific to the count-down.
    EXPECT_GE(ticks.count(), 1) << "the timeline redraws the button";
    EXPECT_EQ(view.resendTitle(), "59s 后重发");
    // 1 + 58 = 59 seconds have passed, which leaves 60 - 59 = 1. The button must stay blocked
    // until the next step reaches 60.
    clock.advance(58s);
    EXPECT_EQ(view.resendTitle(), "1s 后重发");
    EXPECT_FALSE(view.canResend());
    clock.advance(1s);
    EXPECT_EQ(view.resendTitle(), "重新发送");
    EXPECT_TRUE(view.canResend());

    // Pasted text with separators keeps its digits.
    const QString code = codeFor(email);
    // A mailed code of 123456 would be entered as "123 - 4569": the separators go first, then the
    // seventh digit is cut off.
    view.setCode(code.left(3) + QStringLiteral(" - ") + code.mid(3) + QStringLiteral("9"));
    EXPECT_EQ(view.code(), code);
    ASSERT_TRUE(view.canLogin());
    view.login();
    EXPECT_TRUE(view.busy());
    EXPECT_EQ(view.loginTitle(), "正在登录…");
    EXPECT_FALSE(view.canLogin());
    EXPECT_FALSE(view.codeEnabled());
    EXPECT_FALSE(view.canClose());
    // The wait ends once the list has its first entry, so the comparison below also requires the
    // dismissal to follow the caller's callback without more waiting.
    ASSERT_TRUE(runUntil([&] { return !order.isEmpty(); }));
    EXPECT_EQ(order, (QStringList{"onLogin", "dismiss"}));
    EXPECT_EQ(d.controller->email(), email);
    EXPECT_FALSE(d.controller->enabled()) << "sync stays off after a sign-in";
}

TEST_P(EmailLoginViewTest, FailuresAreShownInlineAndAsErrorToastsAndKeepTheCountDown)
{
    Device d = device("failures");
    ManualClock clock(Date::now());
    int logins = 0;
    EmailLoginView view(*d.controller, [&] { ++logins; }, clock);

    // Valid by the screen's rule, refused by the controller: no cooldown starts.
    view.setEmail(QString(250, u'a') + QStringLiteral("@example.com"));
    // 250 + 12 = 262 characters, with one @ and a dotted domain, so the button is enabled and the
    // refusal has to come from the controller.
    ASSERT_TRUE(view.canResend());
    view.resend();
    ASSERT_TRUE(runUntil([&] { return !view.sending(); }));
    EXPECT_EQ(view.error(), "请输入有效邮箱");
    // The inline line holds the bare reason; the toast puts the name of the failed step in front
    // of it.
    EXPECT_EQ(view.toast().message(), "发送失败：请输入有效邮箱");
    EXPECT_TRUE(view.toast().isError());
    EXPECT_FALSE(view.codeRequested());
    EXPECT_TRUE(view.canResend());
    EXPECT_EQ(view.resendTitle(), "获取验证码");

    // A good request clears the line; a wrong code shows the sign-in failure and keeps the state.
    const QString email = newEmail();
    view.setEmail(email);
    view.resend();
    ASSERT_TRUE(runUntil([&] { return !view.sending(); }));
    EXPECT_FALSE(view.hasError());
    const QString code = codeFor(email);
    // Picks a code that is certain to be wrong, even if the mailed one happens to be 000000.
    view.setCode(code == "000000" ? QStringLiteral("111111") : QStringLiteral("000000"));
    // Moves the count-down off its starting value, so the later check can tell 60 - 10 = 50 from a
    // count-down that the failed sign-in had restarted.
    clock.advance(10s);
    view.login();
    // The error was checked to be empty after the request, so one appearing now belongs to the
    // sign-in.
    ASSERT_TRUE(runUntil([&] { return view.hasError(); }));
    EXPECT_TRUE(view.toast().message().startsWith("登录失败：" + view.error().value_or(QString())));
    EXPECT_TRUE(view.toast().isError());
    EXPECT_EQ(logins, 0);
    EXPECT_TRUE(view.codeRequested());
    EXPECT_EQ(view.resendTitle(), "50s 后重发");

    // Corrected, it signs in while the mailed code is valid.
    view.setCode(code);
    view.login();
    ASSERT_TRUE(runUntil([&] { return logins == 1; }));
    EXPECT_TRUE(view.hasError()) << "the line keeps the last failure until a request succeeds";
}

// TEST_P bodies run only once their suite is instantiated with parameters, so another suite built
// this way needs its own such line.
TAVRIN_CLOUD_CLIENT_SUITE(EmailLoginViewTest);

} // namespace
} // namespace tavrin::test
