// The account details screen, its recovery-key setup sheet and its key sheet: what is shown and
// usable in each account state, switching sync on for a new and for an existing account, the key
// sheet's life, the recovery key's copy (never captured, marked secret, cleared after 60 s) and
// signing out.
#include "support/ControllerDevices.h"
#include "support/InboxSession.h"

#include "support/Doubles/ManualClock.h"
#include "support/Doubles/MemoryPasteboard.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Tavrin/Account/AccountDetailsView.h"
#include "Tavrin/Account/RecoveryKeyCopy.h"
#include "Tavrin/Account/RecoverySetupView.h"
#include "TavrinKit/AccountToast.h"

using namespace std::chrono_literals;

namespace tavrin::test {
namespace {

// Runs the account details screen against cloud-backed controllers while the pasteboard and the
// clock are replaced by doubles. Tests act on the view, let the event loop run until the
// controller has settled, and then compare the view with the controller's credentials. The fixture
// owns the clock, the pasteboard and the key copy, so they outlive any view a test creates or
// destroys.
class AccountDetailsViewTest : public ControllerDevicesTest {
protected:
    void SetUp() override
    {
        ControllerDevicesTest::SetUp();
        // The general pasteboard is process-wide. It is replaced after the base setup and handed
        // back before the base teardown, so nothing keeps a pointer to this member once the
        // fixture is gone.
        Pasteboard::setGeneral(&pasteboard);
    }
    void TearDown() override
    {
        Pasteboard::setGeneral(nullptr);
        ControllerDevicesTest::TearDown();
    }

    std::unique_ptr<AccountDetailsView> details(CloudController& controller)
    {
        auto view = std::make_unique<AccountDetailsView>(controller, keyCopy, [this] { ++logouts; }, clock);
        // The screen shows the key only while its window is active, and no real window exists here
        // to report that.
        view->setWindowActive(true);
        return view;
    }

    ManualClock clock{Date::now()};
    MemoryPasteboard pasteboard;
    // Holds a reference to the clock, so it must stay declared after it. It belongs to the fixture
    // and not to the view, which lets a scheduled clearing run after the screen has closed.
    RecoveryKeyCopy keyCopy{clock};
    int logouts = 0;
};

TEST_P(AccountDetailsViewTest, WhatIsShownAndUsableInEachAccountState)
{
    const std::int64_t expiry = Date::now().addingSeconds(3600).unixMilliseconds();
    struct Case {
        const char* name;
        CloudCredentials credentials;
        bool recoveryKeySection;
        bool grantSection;
        bool autoReceiveSettable;
    };
    // Expires an hour from now, so the holder counts as having a live grant throughout the test.
    const TemporaryCloudGrant grant(QStringLiteral("grant-1"), QStringLiteral("token"), QStringLiteral("secret"), expiry, 2);
    for (const Case& c : {Case{"sync off", sessionFor("owner-a", false), false, false, false},
                          Case{"sync on", sessionFor("owner-b", true), true, false, true},
                          Case{"grant holder", sessionFor("owner-c", true, true, grant), false, true, true}}) {
        // Device names use hyphens for blanks, so "sync off" becomes "sync-off".
        Device d = device(QString::fromLatin1(c.name).replace(u' ', u'-'), c.credentials);
        auto view = details(*d.controller);
        EXPECT_EQ(view->email(), c.credentials.email) << c.name;
        EXPECT_EQ(view->syncEnabled(), c.credentials.enabled) << c.name;
        EXPECT_EQ(view->showRecoveryKeySection(), c.recoveryKeySection) << c.name;
        EXPECT_EQ(view->showGrantSection(), c.grantSection) << c.name;
        EXPECT_FALSE(view->downloadEnabled()) << c.name << ": disconnected";
        // Not connected: the controller's status text, verbatim.
        EXPECT_EQ(view->cloudState(), d.controller->status()) << c.name;
        EXPECT_FALSE(view->cloudState().isEmpty()) << c.name;
        const bool before = view->autoReceive();
        // Tries to flip the switch in every state. With sync off the request must be ignored, so
        // the old value has to come back.
        view->setAutoReceive(!before);
        EXPECT_EQ(view->autoReceive(), c.autoReceiveSettable ? !before : before) << c.name;
        if (c.grantSection) {
            EXPECT_TRUE(view->grantExpiry().startsWith("到期时间：")) << c.name;
        } else {
            EXPECT_EQ(view->grantExpiry(), "") << c.name;
        }
    }
}

TEST_P(AccountDetailsViewTest, SwitchingSyncOnForANewAccountShowsTheNewKeyUntilTheSheetCloses)
{
    Device d = device("new-account");
    signInDevice(d, newEmail());
    auto view = details(*d.controller);
    ASSERT_FALSE(view->syncEnabled());

    // Cancelling the setup leaves sync off and opens no key sheet.
    view->toggleSync(true);
    // Moving the switch only opens the sheet; sync itself changes once the setup has succeeded.
    ASSERT_TRUE(view->setupOpen());
    EXPECT_FALSE(view->syncEnabled()) << "the switch shows the controller's value";
    view->setup()->cancel();
    EXPECT_FALSE(view->setupOpen());
    EXPECT_FALSE(view->keySheetOpen());

    // An empty field on a new account: the controller makes a key, the key sheet follows.
    view->toggleSync(true);
    // Fetched again after reopening, since the cancelled sheet is not reused.
    RecoverySetupView* setup = view->setup();
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->key(), "") << "a new sheet starts empty";
    setup->enable();
    // Checked before the event loop runs again, while the request is certainly still under way.
    EXPECT_EQ(setup->buttonTitle(), "正在校验…");
    EXPECT_TRUE(setup->busy());
    ASSERT_TRUE(runUntil([&] { return !view->setupOpen(); }));
    EXPECT_TRUE(view->syncEnabled());
    ASSERT_TRUE(view->keySheetOpen());
    const QString key = view->recoveryKey();
    EXPECT_EQ(key.size(), 43);
    EXPECT_EQ(d.controller->credentials().recoveryKey, key);

    // Only the visibility changes: the sheet stays open, and the key returns with the window.
    view->setWindowActive(false);
    EXPECT_FALSE(view->keyVisible()) << "hidden while the window is in the background";
    view->setWindowActive(true);
    EXPECT_TRUE(view->keyVisible());

    view->keySheetClosed();
    EXPECT_FALSE(view->keySheetOpen());
    // Closing the sheet makes the controller forget the freshly made key; the stored credentials
    // still hold it, which is what the next step shows.
    EXPECT_FALSE(d.controller->generatedRecoveryKey());

    // "查看恢复密钥" shows the stored key again.
    view->showRecoveryKey();
    EXPECT_TRUE(view->keySheetOpen());
    EXPECT_EQ(view->recoveryKey(), key);
    view->keySheetClosed();
    EXPECT_FALSE(d.controller->generatedRecoveryKey());
}

TEST_P(AccountDetailsViewTest, ASecondDeviceNeedsTheAccountsKeyAndGetsNoKeySheet)
{
    const QString email = newEmail();
    Device first = device("first");
    // Enabling sync on the first device gives the account its key. From then on an empty field is
    // an error, whereas a new account answers it with a new key.
    const QString key = signInDevice(first, email, true);
    ASSERT_EQ(key.size(), 43);
    Device second = device("second");
    signInDevice(second, email);
    auto view = details(*second.controller);

    view->toggleSync(true);
    RecoverySetupView* setup = view->setup();
    ASSERT_NE(setup, nullptr);
    struct Case {
        QString typed;
        const char* error;
    };
    QString other = key;
    // Changes one character and keeps the length and alphabet, so the key passes the format check
    // and fails only when compared with the account's.
    other[5] = other[5] == u'A' ? u'B' : u'A';
    // Covers no text, 42 and 44 characters, a character outside the key's alphabet, blanks alone,
    // and a well-formed but wrong key. Only the last gets the mismatch message.
    for (const Case& c : {Case{QString(), "请输入首次设备保存的 43 位恢复密钥"}, Case{key.left(42), "请输入首次设备保存的 43 位恢复密钥"},
                          Case{key + u'A', "请输入首次设备保存的 43 位恢复密钥"}, Case{QStringLiteral("+") + key.mid(1), "请输入首次设备保存的 43 位恢复密钥"},
                          Case{QStringLiteral("   "), "请输入首次设备保存的 43 位恢复密钥"}, Case{other, "恢复密钥不匹配"}}) {
        setup->setKey(c.typed);
        setup->enable();
        // Waits for the controller, because the mismatch is reported only after it has finished
        // its work.
        ASSERT_TRUE(runUntil([&] { return !second.controller->busy(); }));
        EXPECT_EQ(setup->error(), c.error) << c.typed.toStdString();
        EXPECT_TRUE(view->setupOpen()) << c.typed.toStdString();
        setup->setKey(c.typed + u'x');
        EXPECT_EQ(setup->error(), c.error) << "editing leaves the line alone";
    }
    // Blanks around the right key are fine; no key sheet follows an entered key.
    setup->setKey(QStringLiteral("  ") + key + QStringLiteral("\n"));
    setup->enable();
    ASSERT_TRUE(runUntil([&] { return !view->setupOpen(); }));
    EXPECT_TRUE(second.controller->enabled());
    // The key sheet is for a key the controller has just made, and here the user already has it.
    EXPECT_FALSE(view->keySheetOpen());
    EXPECT_EQ(second.controller->credentials().recoveryKey, key);
}

TEST_P(AccountDetailsViewTest, TheKeysCopyIsNeverCapturedIsMarkedSecretAndIsClearedAfterAMinute)
{
    Device d = device("copy", sessionFor("owner-copy", true));
    auto view = details(*d.controller);
    view->showRecoveryKey();
    const QString key = view->recoveryKey();
    ASSERT_FALSE(key.isEmpty());

    view->copyRecoveryKey();
    EXPECT_EQ(pasteboard.data(Pasteboard::plainTextType), key.toUtf8());
    EXPECT_EQ(pasteboard.data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    EXPECT_TRUE(pasteboard.data(Pasteboard::markerType).has_value()) << "an own copy";
    EXPECT_FALSE(view->toast().isError());
    // The next activation's scan keeps nothing of it.
    const std::size_t before = LocalHistory::store().snapshot().records.size();
    CaptureService::pasteboard(QStringLiteral("系统剪贴板"));
    EXPECT_EQ(LocalHistory::store().snapshot().records.size(), before);

    // 59 s and then 1 s pin the deadline at exactly 60 s: the key is still there just before it
    // and gone on it.
    clock.advance(59s);
    EXPECT_EQ(pasteboard.data(Pasteboard::plainTextType), key.toUtf8());
    clock.advance(1s);
    EXPECT_TRUE(pasteboard.items().empty()) << "cleared while it still held the key";

    // Something copied in between is left alone, also after the screen went away.
    view->copyRecoveryKey();
    // Destroys the view while the clearing is still due, so the timer must not depend on it.
    view.reset();
    pasteboard.setItems({{{Pasteboard::plainTextType, QByteArray("别的内容")}}});
    // One second past the deadline. The clearing has run by then and must have noticed that the
    // pasteboard no longer holds the key.
    clock.advance(61s);
    EXPECT_EQ(pasteboard.data(Pasteboard::plainTextType), QByteArray("别的内容"));
}

TEST_P(AccountDetailsViewTest, SigningOutCallsTheTabOnceAndLeaves)
{
    Device d = device("logout");
    signInDevice(d, newEmail(), true);
    auto view = details(*d.controller);
    int dismissed = 0;
    QObject::connect(view.get(), &AccountDetailsView::dismissRequested, [&] {
        // Checked inside the signal handler, because after the wait the order of callback and
        // signal could no longer be told apart.
        EXPECT_EQ(logouts, 1) << "the tab's callback runs first";
        ++dismissed;
    });
    view->signOut();
    // Signing out has only begun when the call returns; the callback and the signal arrive while
    // the event loop runs.
    EXPECT_TRUE(view->busy());
    ASSERT_TRUE(runUntil([&] { return dismissed == 1; }));
    EXPECT_EQ(logouts, 1);
    EXPECT_FALSE(d.controller->email());
    EXPECT_FALSE(view->toast().shown());
}

TAVRIN_CLOUD_CLIENT_SUITE(AccountDetailsViewTest);

} // namespace
} // namespace tavrin::test
