// The pairing sheet against a real tavrin-cloud with the desktop test peer: its phases, the camera
// permission and failure paths, two quick scans joining once, a whole pairing to its completion
// text, a failing poll and its retry, a join, choice or confirmation that ends after the sheet
// closed, which must end the pairing on the server and write nothing into the sheet, and a rescan
// while a join is under way, which must end that join's pairing too.
#include "support/ControllerDevices.h"
#include "support/DesktopPairing.h"
#include "support/InboxSession.h"

#include "Shared/Cloud/Pairing/PhonePairing.h"
#include "Tavrin/Pairing/PairingView.h"
#include "Tavrin/Scanner/QRScanner.h"
#include "TavrinKit/AccountToast.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace tavrin::test {
namespace {

QCoro::Task<bool> denied()
{
    co_return false;
}

class PairingViewTest : public ControllerDevicesTest {
protected:
    std::unique_ptr<PairingView> sheet(CloudController& controller, PairingView::CameraAccess access = {})
    {
        auto view = std::make_unique<PairingView>(controller, Clock::system(), std::move(access));
        view->start();
        return view;
    }
    DesktopPairing desktop(bool signedIn, bool withKey) { return DesktopPairing::create(*cloud, signedIn, withKey, newEmail()); }
};

TEST_P(PairingViewTest, PhasesBeforeAPairingAndTheCameraPaths)
{
    Device d = device("phases");
    {
        auto view = sheet(*d.controller);
        EXPECT_TRUE(d.controller->pairingActive());
        EXPECT_EQ(view->pollKey(), "0") << "without a pairing the key is the retry count";
        ASSERT_TRUE(runUntil([&] { return view->showScanner(); }));
        EXPECT_FALSE(view->showSpinner());
        EXPECT_TRUE(view->showPicture());
        // The camera could not start: inline only, and the scanner goes.
        view->cameraFailed(QRScanner::cameraFailure);
        EXPECT_EQ(view->error(), QRScanner::cameraFailure);
        EXPECT_FALSE(view->showScanner());
        EXPECT_FALSE(view->toast().shown());
        EXPECT_FALSE(view->showRetry());
        // "重新扫描" goes straight back to the scanner: access was granted before.
        view->rescan();
        EXPECT_FALSE(view->hasError());
        EXPECT_TRUE(view->showScanner());
        view->close();
        EXPECT_FALSE(d.controller->pairingActive());
    }
    {
        auto view = sheet(*d.controller, denied);
        ASSERT_TRUE(runUntil([&] { return view->hasError(); }));
        EXPECT_EQ(view->error(), PairingView::deniedText);
        EXPECT_FALSE(view->toast().shown());
        EXPECT_FALSE(view->showRetry());
        EXPECT_FALSE(view->showScanner());
    }
    // A device that holds a temporary grant pairs nothing: a toast, and no permission asked.
    const TemporaryCloudGrant grant(QStringLiteral("grant-1"), QStringLiteral("token"), QStringLiteral("c2VjcmV0"),
                                    Date::now().addingSeconds(3600).unixMilliseconds(), 2);
    Device holder = device("holder", sessionFor("owner-grant", true, true, grant));
    int asked = 0;
    auto view = sheet(*holder.controller, [&]() -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    });
    ASSERT_TRUE(runUntil([&] { return view->hasError(); }));
    EXPECT_EQ(view->error(), "临时授权设备不能继续授权其他设备");
    EXPECT_TRUE(view->toast().isError());
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(view->showPicture());
}

TEST_P(PairingViewTest, TwoQuickScansJoinOnceAndAPairingRunsToItsCompletionText)
{
    Device d = device("phone");
    signInDevice(d, newEmail(), true);
    DesktopPairing desk = desktop(false, false);
    auto view = sheet(*d.controller);
    QSignalSpy dismissed(view.get(), &PairingView::dismissRequested);
    ASSERT_TRUE(runUntil([&] { return view->showScanner(); }));

    LogCapture log;
    view->scanned(desk.code());
    view->scanned(desk.code());
    EXPECT_TRUE(view->showSpinner());
    EXPECT_EQ(view->spinnerText(), "正在连接电脑…");
    ASSERT_TRUE(runUntil([&] { return view->showDetails(); }));
    EXPECT_EQ(log.count("operation=/pair/join"), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(view->pollKey(), view->pairing()->row().id + "0");

    // A signed-out desktop gets this phone's key as a 24 h grant.
    ASSERT_TRUE(runUntil([&] { return view->decisionKind() == "temporary"; }));
    EXPECT_EQ(view->directionText(), "由 iPhone 向电脑授权");
    EXPECT_EQ(view->termText(), "可交换剪贴板并读取云端历史，24 小时后断开。已下载内容无法收回。");
    EXPECT_EQ(view->confirmTitle(), "确认授权与连接");
    ASSERT_TRUE(view->confirmEnabled());
    view->confirm();
    ASSERT_TRUE(runUntil([&] {
        desk.step();
        return view->confirmTitle() == "已确认，等待电脑…" || dismissed.count() > 0;
    }));
    EXPECT_FALSE(view->confirmEnabled());
    ASSERT_TRUE(runUntil([&] {
        desk.step();
        return dismissed.count() > 0 || view->hasError();
    }, 30s)) << view->errorText().toStdString();
    EXPECT_FALSE(view->hasError()) << view->errorText().toStdString();
    EXPECT_EQ(d.controller->message(), "临时授权成功，有效期 24 小时");
    EXPECT_EQ(desk.received, d.controller->credentials().recoveryKey);
    // Completed: closing sends no cancel.
    const int cancels = log.count("operation=/pair/cancel");
    view->close();
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(log.count("operation=/pair/cancel"), cancels);
}

TEST_P(PairingViewTest, AFailingPollStopsPollingUntilRetry)
{
    Device d = device("poll");
    DesktopPairing desk = desktop(true, true);
    auto view = sheet(*d.controller);
    ASSERT_TRUE(runUntil([&] { return view->showScanner(); }));
    view->scanned(desk.code());
    ASSERT_TRUE(runUntil([&] { return view->showDetails(); }));
    ASSERT_TRUE(desk.peer->step("/pair/cancel").ok());

    LogCapture log;
    ASSERT_TRUE(runUntil([&] { return view->hasError(); }));
    EXPECT_EQ(view->error(), "电脑已取消配对，请重新扫码");
    EXPECT_TRUE(view->toast().isError());
    EXPECT_TRUE(view->showDetails()) << "the details stay";
    EXPECT_TRUE(view->showRetry());
    const int polls = log.count("operation=/pair/state");
    runUntil([] { return false; }, 1500ms);
    EXPECT_EQ(log.count("operation=/pair/state"), polls) << "no poll after the failure";

    view->retry();
    EXPECT_FALSE(view->hasError());
    EXPECT_EQ(view->retries(), 1);
    EXPECT_TRUE(view->pollKey().endsWith("1"));
    ASSERT_TRUE(runUntil([&] { return view->hasError(); }));
    EXPECT_GT(log.count("operation=/pair/state"), polls);
    EXPECT_EQ(view->error(), "电脑已取消配对，请重新扫码");

    // "重新扫描" starts over and keeps the retry count.
    view->rescan();
    EXPECT_FALSE(view->showDetails());
    EXPECT_FALSE(view->hasError());
    EXPECT_EQ(view->pollKey(), "1");
}

TEST_P(PairingViewTest, AJoinOrConfirmationEndingAfterTheSheetClosedEndsThePairing)
{
    Device d = device("closed");
    struct Case {
        const char* name;
        bool confirmFirst;
    };
    for (const Case c : {Case{"join in flight", false}, Case{"confirmation in flight", true}}) {
        DesktopPairing desk = desktop(true, true);
        auto view = sheet(*d.controller);
        ASSERT_TRUE(runUntil([&] { return view->showScanner(); })) << c.name;
        view->scanned(desk.code());
        if (c.confirmFirst) {
            ASSERT_TRUE(runUntil([&] { return view->decisionKind() == "temporary"; })) << c.name;
            view->confirm();
        }
        QSignalSpy changed(view.get(), &PairingView::changed);
        view->close();
        // The join (or confirmation) lands after the close: the server's pairing ends at once.
        ASSERT_TRUE(runUntil([&] { return desk.state() == "cancelled"; })) << c.name << ": " << desk.state().toStdString();
        runUntil([] { return false; }, 500ms);
        EXPECT_EQ(view->pairing(), nullptr) << c.name;
        EXPECT_FALSE(view->hasError()) << c.name;
        EXPECT_FALSE(view->toast().shown()) << c.name;
        EXPECT_EQ(changed.count(), 0) << c.name << ": nothing is written into the closed sheet";
    }
}

TEST_P(PairingViewTest, ARescanWhileAJoinIsUnderWayEndsThatPairingAndFollowsOnlyTheNext)
{
    Device d = device("rescan");
    DesktopPairing first = desktop(true, true);
    DesktopPairing second = desktop(true, true);
    auto view = sheet(*d.controller);
    ASSERT_TRUE(runUntil([&] { return view->showScanner(); }));
    // "重新扫描" stays on screen under a message while a code is being joined; a second code follows.
    view->scanned(first.code());
    view->rescan();
    ASSERT_TRUE(view->showScanner());
    view->scanned(second.code());
    ASSERT_TRUE(runUntil([&] { return view->showDetails() && first.state() == "cancelled"; }, 30s))
        << first.state().toStdString();
    EXPECT_EQ(view->pairing()->row().id, second.peer->qr().pairId) << "the sheet follows the code scanned last";
    EXPECT_EQ(second.state(), "pending");
    EXPECT_FALSE(view->hasError()) << view->errorText().toStdString();

    // The sheet goes while its polls are in flight: they end without it, and the server hears of it.
    view.reset();
    ASSERT_TRUE(runUntil([&] { return second.state() == "cancelled"; }));
    runUntil([] { return false; }, 1s);
}

TEST(PairingOutcome, CompletionTexts)
{
    struct Case {
        const char* kind;
        const char* text;
    };
    for (const Case c : {Case{"noop", "两台设备均已认证，无需重复操作"}, Case{"temporary", "临时授权成功，有效期 24 小时"},
                         Case{"permanent-key", "密钥认证成功"}, Case{"", "密钥认证成功"}})
        EXPECT_EQ(PairingView::outcomeText(QString::fromLatin1(c.kind)), c.text) << c.kind;
}

TAVRIN_CLOUD_CLIENT_SUITE(PairingViewTest);

} // namespace
} // namespace tavrin::test
