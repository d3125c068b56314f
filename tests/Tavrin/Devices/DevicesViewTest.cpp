// The devices tab: the connection state of another device (74 s / 75 s / authoritative), the
// account header in each state, this device's row, the sheets it opens, and the controller's
// notices as toasts that keep their error flag.
#include "Platform/System/OperatingSystem.h"
#include "support/ControllerDevices.h"
#include "support/InboxSession.h"

#include "support/Doubles/ManualClock.h"
#include "Shared/Model/DeviceIdentity.h"
#include "Tavrin/Devices/DevicesView.h"
#include "Tavrin/Login/EmailLoginView.h"
#include "Tavrin/Pairing/PairingView.h"
#include "TavrinKit/AccountToast.h"

#include <QVariantMap>

using namespace std::chrono_literals;

namespace tavrin::test {
namespace {

TEST(DevicesConnectionState, AnotherDeviceCountsAsConnectedByTheRule)
{
    // One instant serves as both the base for the last-seen times and the moment of judging. With
    // a second call to Date::now() the age in the exact 75 s case would depend on how fast the
    // test runs.
    const Date now = Date::now();
    struct Case {
        const char* name;
        // False outweighs the other two inputs: the last two cases were seen 1 s ago, one of them
        // authoritative, and both still expect 未连接.
        bool connected;
        bool authoritative;
        // Empty stands for a device never seen. That counts as not connected unless the answer is
        // authoritative, in which case the age is ignored too, as the 3600 s case shows.
        std::optional<double> secondsAgo;
        const char* state;
    };
    for (const Case c : {Case{"seen 74 s ago", true, false, 74, "已连接"},
                         Case{"seen 74.9 s ago", true, false, 74.9, "已连接"},
                         Case{"seen exactly 75 s ago", true, false, 75, "未连接"},
                         Case{"never seen", true, false, std::nullopt, "未连接"},
                         Case{"authoritative, never seen", true, true, std::nullopt, "已连接"},
                         Case{"authoritative, seen long ago", true, true, 3600, "已连接"},
                         Case{"not connected, seen just now", false, false, 1, "未连接"},
                         Case{"not connected, authoritative", false, true, 1, "未连接"}}) {
        const std::optional<Date> lastSeen =
            c.secondsAgo ? std::optional(now.addingSeconds(-*c.secondsAgo)) : std::nullopt;
        const CloudDevice device(QStringLiteral("D-1"), QStringLiteral("MacBook"), QStringLiteral("macOS"),
                                 QStringLiteral("laptopcomputer"), lastSeen);
        EXPECT_EQ(DevicesView::connectionState(device, c.connected, c.authoritative, now), c.state) << c.name;
    }
}

// The clock moves only when a test advances it, and none here does, so a toast timed by it cannot
// run out between two checks.
class DevicesViewTest : public ControllerDevicesTest {
protected:
    // Starts at the real time because the grant's expiry below is counted from Date::now(); a
    // clock far from it would judge that grant against another time.
    ManualClock clock{Date::now()};
};

// No case gets a cloud connection, so label and row state stay the same throughout. The tone is
// what separates sync off (secondary) from sync on but not connected (orange).
TEST_P(DevicesViewTest, TheHeaderAndThisDevicesRowFollowTheAccount)
{
    // The expiry is a point in time in Unix milliseconds, one hour ahead, so the grant is still
    // running when the view reads it.
    const TemporaryCloudGrant grant(QStringLiteral("grant-1"), QStringLiteral("token"), QStringLiteral("secret"),
                                    Date::now().addingSeconds(3600).unixMilliseconds(), 2);
    struct Case {
        const char* name;
        std::optional<CloudCredentials> credentials;
        bool signedIn;
        const char* label;
        const char* tone;
        bool temporary;
    };
    for (const Case& c : {Case{"signed out", CloudCredentials(), false, "云同步未连接", "secondary", false},
                          Case{"sync off", sessionFor("owner-a", false), true, "云同步未连接", "secondary", false},
                          Case{"sync on, not connected", sessionFor("owner-b", true), true, "云同步未连接", "orange", false},
                          Case{"grant", sessionFor("owner-c", true, true, grant), true, "云同步未连接", "orange", true}}) {
        // Each case gets a device of its own, named after the case: "sync on, not connected"
        // becomes "sync-on-not-connected". An account from one case therefore cannot show up in
        // the next.
        Device d = device(QString::fromLatin1(c.name).replace(u' ', u'-').remove(u','), c.credentials);
        // The view is given the controller by reference and is declared after the device, so it is
        // destroyed first.
        DevicesView view(*d.controller, clock);
        EXPECT_EQ(view.signedIn(), c.signedIn) << c.name;
        EXPECT_EQ(view.headerLabel(), c.label) << c.name;
        EXPECT_EQ(view.headerSymbol(), "icloud") << c.name;
        EXPECT_EQ(view.headerTone(), c.tone) << c.name;
        EXPECT_EQ(view.temporary(), c.temporary) << c.name;
        EXPECT_EQ(view.sectionTitle(), "设备") << c.name;
        const QVariantList rows = view.rows();
        // Has to stop the test on a mismatch, since front() on an empty list is undefined.
        ASSERT_EQ(rows.size(), 1) << c.name;
        const QVariantMap own = rows.front().toMap();
        EXPECT_EQ(own["name"].toString(), DeviceIdentity::name()) << c.name;
        // This computer's system by name, where the phone puts "iOS" and its version.
        EXPECT_EQ(own["subtitle"].toString(), OperatingSystem::prettyName()) << c.name;
        // The spoken name is one string joined with full-width commas: device name, system, 本机,
        // then the grant label if there is one, and the state last. The label is taken from the
        // row itself because its text varies with the expiry time.
        EXPECT_EQ(own["accessibleName"].toString(),
                  QStringList({DeviceIdentity::name(), OperatingSystem::prettyName(), "本机"})
                          .join("，")
                      + (c.temporary ? "，" + own["temporaryLabel"].toString() : QString()) + "，未连接")
            << c.name;
        EXPECT_EQ(own["state"].toString(), "未连接") << c.name;
        EXPECT_TRUE(own["local"].toBool()) << c.name;
        EXPECT_EQ(own["temporary"].toBool(), c.temporary) << c.name;
        // Only the fixed start of the label is compared; what follows it depends on when the test
        // runs.
        if (c.temporary) {
            EXPECT_TRUE(own["temporaryLabel"].toString().startsWith("临时授权至 ")) << c.name;
        }
    }
}

TEST_P(DevicesViewTest, NoticesBecomeToastsThatKeepTheirErrorFlag)
{
    Device d = device("notices");
    DevicesView view(*d.controller, clock);
    CloudController& cloud = *d.controller;

    // What the controller held before the tab first showed raises nothing.
    cloud.setMessage(QStringLiteral("早先的消息"), true);
    view.appear();
    EXPECT_FALSE(view.toast().shown());

    struct Case {
        const char* text;
        bool isError;
    };
    // Each text differs from the one before, so each counts as a change. The last one stays in the
    // controller and is what the repeat below is measured against.
    for (const Case c : {Case{"新设备已连接：MacBook", false}, Case{"云端尚未确认本机连接", true},
                         Case{"已跳过超过自动接收上限的内容", false}, Case{"恢复密钥不匹配", true}}) {
        cloud.setMessage(QString::fromUtf8(c.text), c.isError);
        EXPECT_EQ(view.toast().message(), c.text);
        EXPECT_EQ(view.toast().isError(), c.isError) << c.text;
        EXPECT_EQ(view.toast().symbol(), c.isError ? "exclamationmark.circle" : "checkmark.circle") << c.text;
    }

    // The same notice again is no change; after the scan button cleared it, it is one.
    view.toast().clear();
    // Clearing the toast emptied only the banner. The controller still holds this text with the
    // same flag, so setting it again raises nothing.
    cloud.setMessage(QStringLiteral("恢复密钥不匹配"), true);
    EXPECT_FALSE(view.toast().shown());
    // Opening the scan sheet also sets the controller's message to none, which is why the same
    // text set after the sheet closes is a change and shows again.
    view.openScan();
    EXPECT_FALSE(cloud.message());
    EXPECT_EQ(view.sheet(), "scan");
    ASSERT_NE(view.pairing(), nullptr);
    view.sheetClosed();
    EXPECT_EQ(view.sheet(), "");
    cloud.setMessage(QStringLiteral("恢复密钥不匹配"), true);
    EXPECT_TRUE(view.toast().shown());
    EXPECT_TRUE(view.toast().isError());
    // A change to none does nothing to the banner.
    cloud.setMessage(std::nullopt);
    EXPECT_TRUE(view.toast().shown());
    // The pairing may still be ending after the sheet has closed, so the test waits for it before
    // the view and the device go out of scope.
    ASSERT_TRUE(runUntil([&] { return !cloud.pairingActive(); }));
}

TEST_P(DevicesViewTest, TheLoginSheetOpensOnlyWhileSignedOutAndItsSuccessIsTheTabsToast)
{
    Device d = device("sheets");
    DevicesView view(*d.controller, clock);
    view.appear();
    view.openLogin();
    ASSERT_EQ(view.sheet(), "login");
    EmailLoginView* login = view.login();
    ASSERT_NE(login, nullptr);
    const QString email = newEmail();
    skipCodeCooldown();
    login->setEmail(email);
    login->resend();
    // The request is answered later, and the code can be looked up for this address only after it
    // was issued, so codeFor() has to come after this wait.
    ASSERT_TRUE(runUntil([&] { return login->codeRequested(); }));
    login->setCode(codeFor(email));
    login->login();
    // Nothing here closes the sheet: a successful login does, so an empty sheet name marks the
    // point from which account and toast can be checked.
    ASSERT_TRUE(runUntil([&] { return view.sheet().isEmpty(); }));
    EXPECT_TRUE(view.signedIn());
    EXPECT_EQ(view.email(), email);
    EXPECT_EQ(view.toast().message(), "登录成功");
    EXPECT_FALSE(view.toast().isError());
    view.openLogin();
    EXPECT_EQ(view.sheet(), "") << "no login card while signed in";
    // The details object exists only between openDetails() and detailsClosed(); a pointer kept
    // beyond that must not be used.
    view.openDetails();
    EXPECT_NE(view.details(), nullptr);
    view.detailsClosed();
    EXPECT_EQ(view.details(), nullptr);
}

// TEST_P bodies only describe tests; without an instantiation for the suite none of them would
// run.
TAVRIN_CLOUD_CLIENT_SUITE(DevicesViewTest);

} // namespace
} // namespace tavrin::test
