// The real `tavrin` program on its own X server (Xvfb) with its own container and a real
// tavrin-cloud: a text another program copied comes into the list when the window is activated, a
// record from a second device arrives with the one-second reload, a history link handed over by a
// second `tavrin` opens the record, and the running window is saved as PNGs. A second case times
// the start-up to the first frame with 10,000 records. The driven cases work the window with the
// pointer through its accessibility tree, as a user with a mouse: both file dialogs, swipe and
// context-menu deletion, the list after a filter round trip, a new code at the top, and copies
// made while the window is shown but not focused.
#include "Platform/System/Info.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "support/AppWindowFixture.h"
#include "support/CloudProcess.h"
#include "support/PrivateContainer.h"
#include "support/Sanitizer.h"
#include "support/WindowHarness.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tavrin {
namespace {

using test::LineDaemon;
using test::LineProgram;
using test::run;
using test::VirtualDisplay;
using test::waitUntil;

[[maybe_unused]] auto* container = test::addPrivateContainer();

using test::App;
using test::binDir;
using test::shotDir;
using test::storedWithText;
using test::Element;
using test::SessionBus;
using test::WindowDriver;

class AppWindowTest : public test::AppWindowFixture {};


// The window worked with the pointer: a private session bus carries its accessibility tree.
class DrivenWindowTest : public AppWindowTest {
protected:
    void SetUp() override
    {
        if (test::underAddressSanitizer)
            GTEST_SKIP() << "driving the window step by step takes minutes under AddressSanitizer; the plain pass runs it";
        AppWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(bus.start()) << "dbus-daemon did not start";
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        // The session bus could start a keyring; the container's file keychain stays the one in use.
        env.insert(QStringLiteral("TAVRIN_INFO_TavrinKeychainBackend"), QStringLiteral("file"));
        driver = std::make_unique<WindowDriver>(env);
    }
    std::unique_ptr<App> startApp()
    {
        auto app = std::make_unique<App>(env);
        EXPECT_TRUE(app->waitForLog(QStringLiteral("history_list reason=refresh"), 60'000)) << app->log().toStdString();
        EXPECT_TRUE(app->waitForLog(QStringLiteral("first_frame"), 60'000)) << app->log().toStdString();
        return app;
    }
    QString clipboard() { return helper({QStringLiteral("clipboard")}); }
    // Swipes a row to the left from well inside it, so its "删除" shows.
    void swipe(const Element& row)
    {
        const int y = row.rect.center().y();
        ASSERT_TRUE(driver->drag(QPoint(row.rect.left() + row.rect.width() * 2 / 3, y), QPoint(row.rect.left() + 20, y)));
    }
    // Fills the store with `count` text records, newest first ("记录 0" is the newest).
    static void seed(int count)
    {
        LocalHistory::store().transaction([count](HistoryState& state) {
            state = HistoryState();
            state.legacyMigrated = true;
            const double now = Date::now().referenceSeconds();
            for (int i = 0; i < count; ++i) {
                const QString text = QStringLiteral("记录 %1").arg(i);
                Clip clip(text, text, Clip::Kind::text, QStringLiteral("另一个程序"), QStringLiteral("刚刚"), QStringLiteral("iphone"));
                clip.fingerprint = ImageImport::textFingerprint(text);
                clip.capturedAt = Date::fromReferenceSeconds(now - 60 - i);
                state.records.push_back(clip);
            }
            state.retentionDays = 365;
        });
    }

    SessionBus bus;
    std::unique_ptr<WindowDriver> driver;
};

TEST_F(AppWindowTest, CopiesSyncedRecordsAndLinksReachTheRunningWindow)
{
    // A second device signs in and switches sync on; the app's container gets the same account
    // session (the server gives one e-mail a code a minute, so the app does not ask for its own).
    const QString email = QStringLiteral("app-window@example.test");
    QTemporaryDir otherHome;
    QProcessEnvironment other = env;
    other.insert(QStringLiteral("TAVRIN_HOME"), otherHome.path());
    other.insert(QStringLiteral("TAVRIN_DEVICE_NAME"), QStringLiteral("第二台设备"));
    LineProgram second(binDir + QStringLiteral("/tavrin_sync_device"), {cloud.restBase().toString(), cloud.relayBase().toString()}, other);
    const QString key = signIn(second, email);
    ASSERT_FALSE(key.isEmpty());
    const QString group = QStringLiteral("/Keychain/shared/") + Info::value(Info::sharedKeychainAccessGroupKey);
    QDir().mkpath(qEnvironmentVariable("TAVRIN_HOME") + group);
    for (const QString& item : QDir(otherHome.path() + group).entryList({QStringLiteral("*.item")}, QDir::Files))
        ASSERT_TRUE(QFile::copy(otherHome.path() + group + u'/' + item, qEnvironmentVariable("TAVRIN_HOME") + group + u'/' + item));

    App app(env);
    ASSERT_TRUE(app.waitForLog(QStringLiteral("first_frame"), 60'000)) << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("history_list reason=refresh"), 60'000)) << app.log().toStdString();
    grab(QStringLiteral("history-empty"));

    // Another program takes the focus and copies; bringing the window back captures the copy.
    LineProgram focus(binDir + QStringLiteral("/tavrin_app_helper"), {QStringLiteral("focus")}, env);
    ASSERT_EQ(focus.reply(), QStringLiteral("focused"));
    LineProgram copier(binDir + QStringLiteral("/tavrin_pasteboard_helper"), {QStringLiteral("copy"), QStringLiteral("另一个程序复制的文字")}, env);
    ASSERT_TRUE(copier.reply().startsWith(QStringLiteral("count ")));
    QElapsedTimer away;
    away.start();
    waitUntil([&] { return away.elapsed() > 1500; }, 5'000);
    EXPECT_EQ(run(binDir + QStringLiteral("/tavrin"), {}, env), QString());
    ASSERT_TRUE(app.waitForLog(QRegularExpression(QStringLiteral("history_list reason=refresh count=1 ")), 30'000)) << app.log().toStdString();
    const auto copied = storedWithText(QStringLiteral("另一个程序复制的文字"));
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(copied->source, QStringLiteral("系统剪贴板"));
    copier.close();
    focus.close();

    // The second device syncs a record; the app stores it and shows it at once.
    EXPECT_EQ(second.ask(QStringLiteral("foreground 1")), QStringLiteral("ok"));
    EXPECT_EQ(second.ask(QStringLiteral("capture 第二台设备上复制的内容")), QStringLiteral("ok"));
    ASSERT_TRUE(waitUntil([] { return storedWithText(QStringLiteral("第二台设备上复制的内容")).has_value(); }, 120'000))
        << app.log().toStdString();
    // Live receiving may also put it on the clipboard, and the refresh that follows shows it first.
    ASSERT_TRUE(app.waitForLog(QRegularExpression(QStringLiteral("history_list reason=(stored|reload|refresh) count=2 ")), 30'000))
        << app.log().toStdString();

    // Records of every kind written by another program arrive with the reload as well.
    helper({QStringLiteral("link"), QStringLiteral("https://example.com/tavrin")});
    helper({QStringLiteral("rich"), QStringLiteral("加粗的富文本"), QStringLiteral("<b>加粗的富文本</b>")});
    const QString image = helper({QStringLiteral("image"), QStringLiteral("300")});
    ASSERT_TRUE(image.startsWith(QStringLiteral("id "))) << image.toStdString();
    EXPECT_EQ(helper({QStringLiteral("code"), QStringLiteral("482913"), QStringLiteral("招商银行")}), QStringLiteral("ok"));
    ASSERT_TRUE(app.waitForLog(QRegularExpression(QStringLiteral("history_list reason=(reload|stored) count=5 ")), 30'000))
        << app.log().toStdString();
    QElapsedTimer settle;
    settle.start();
    waitUntil([&] { return settle.elapsed() > 2500; }, 5'000); // the inbox poll and a frame
    grab(QStringLiteral("history-list"));

    // A history link handed over by a second `tavrin` opens the record in the running window.
    const QString id = image.mid(3);
    EXPECT_EQ(run(binDir + QStringLiteral("/tavrin"), {QStringLiteral("tavrin://history?record=") + id + QStringLiteral("&action=save")}, env),
              QString());
    ASSERT_TRUE(app.waitForLog(QStringLiteral("history_detail record=") + id + QStringLiteral(" opened=true"), 30'000))
        << app.log().toStdString();
    EXPECT_TRUE(app.log().contains(QStringLiteral("history_route record=") + id + QStringLiteral(" action=save")));
    // The detail screen opened for it and ran the link's action: the picture is in Pictures.
    const QString pictures = userHome.path() + QStringLiteral("/Pictures");
    EXPECT_TRUE(waitUntil([&] { return !QDir(pictures).entryList(QDir::Files).isEmpty(); }, 30'000))
        << app.log().toStdString();
    grab(QStringLiteral("detail-from-link"));
    second.ask(QStringLiteral("quit"), 5'000);
}

TEST_F(AppWindowTest, StartsToItsFirstFrameWithTenThousandRecords)
{
    const QString home = qEnvironmentVariable("TAVRIN_HOME");
    LocalHistory::store().transaction([](HistoryState& state) {
        state = HistoryState();
        state.legacyMigrated = true;
        const double now = Date::now().referenceSeconds();
        for (int i = 0; i < 10'000; ++i) {
            const QString text = QStringLiteral("记录 %1：一段足够长的剪贴板文字，用来衡量启动时间。").arg(i);
            Clip clip(text.left(40), text, Clip::Kind::text, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"), QStringLiteral("iphone"));
            clip.fingerprint = ImageImport::textFingerprint(text);
            clip.capturedAt = Date::fromReferenceSeconds(now - i);
            state.records.push_back(clip);
        }
        state.retentionDays = 365;
    });
    App app(env);
    ASSERT_TRUE(app.waitForLog(QStringLiteral("first_frame"), 120'000)) << app.log().toStdString();
    const qint64 wall = app.sinceStart();
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("first_frame elapsed_ms=(\\d+)")).match(app.log());
    ASSERT_TRUE(m.hasMatch());
    EXPECT_TRUE(app.log().contains(QStringLiteral("history_list reason=load count=10000")));
    RecordProperty("first_frame_ms_wall", int(wall));
    RecordProperty("first_frame_ms_in_app", m.captured(1).toInt());
    std::printf("start-up with 10000 records: first frame %lld ms after exec, %d ms after the window began loading\n",
                static_cast<long long>(wall), m.captured(1).toInt());
    grab(QStringLiteral("history-10000"));
    (void)home;
}

TEST_F(DrivenWindowTest, BothFileDialogsOpenAndRowsDeleteWithTheMouse)
{
    seed(4);
    const QString image = helper({QStringLiteral("image"), QStringLiteral("300")});
    ASSERT_TRUE(image.startsWith(QStringLiteral("id "))) << image.toStdString();
    auto app = startApp();
    EXPECT_FALSE(app->log().contains(QStringLiteral("qml_module_missing"))) << app->log().toStdString();

    // A drag across a row swipes it open and copies nothing; its "删除" asks, and the record goes.
    const QString before = clipboard();
    // On a loaded machine the list may still be settling when the row is first found: a drag that
    // missed is tried again from where the row is now, as a user would.
    std::optional<Element> remove;
    for (int attempt = 0; attempt < 3 && !remove; ++attempt) {
        auto row = driver->waitFor(QStringLiteral("记录 1"));
        ASSERT_TRUE(row.has_value()) << "attempt " << attempt << ", the tree shows:\n" << driver->dump();
        swipe(*row);
        remove = driver->waitFor(QStringLiteral("删除"), 10'000);
    }
    grab(QStringLiteral("row-swiped"));
    ASSERT_TRUE(remove.has_value()) << "the swipe did not open\n" << driver->dump();
    EXPECT_EQ(clipboard(), before) << "the drag copied the row";
    ASSERT_TRUE(driver->click(remove->centre()));
    auto confirm = driver->waitFor(QStringLiteral("删除记录"), 10'000);
    ASSERT_TRUE(confirm.has_value()) << "the revealed 删除 did nothing";
    ASSERT_TRUE(driver->click(confirm->centre()));
    EXPECT_TRUE(waitUntil([] { return !storedWithText(QStringLiteral("记录 1")).has_value(); }, 20'000));

    // The context menu's "删除" does the same.
    auto row = driver->waitFor(QStringLiteral("记录 2"));
    ASSERT_TRUE(row.has_value());
    ASSERT_TRUE(driver->click(row->centre(), 3));
    remove = driver->waitFor(QStringLiteral("删除"), 10'000);
    ASSERT_TRUE(remove.has_value()) << "no context menu";
    ASSERT_TRUE(driver->click(remove->centre()));
    confirm = driver->waitFor(QStringLiteral("删除记录"), 10'000);
    ASSERT_TRUE(confirm.has_value());
    ASSERT_TRUE(driver->click(confirm->centre()));
    EXPECT_TRUE(waitUntil([] { return !storedWithText(QStringLiteral("记录 2")).has_value(); }, 20'000));

    // "从照片导入" opens its file dialog, in Chinese, and the app lives on.
    auto importButton = driver->waitFor(QStringLiteral("导入剪贴板"));
    ASSERT_TRUE(importButton.has_value());
    ASSERT_TRUE(driver->click(importButton->centre()));
    auto fromPhotos = driver->waitFor(QStringLiteral("从照片导入"));
    ASSERT_TRUE(fromPhotos.has_value());
    const auto dialogOpen = [&](const QString& title) {
        return driver->waitFor(title, 20'000, [](const Element& e) { return e.role.contains(QStringLiteral("dialog")); });
    };
    ASSERT_TRUE(driver->click(fromPhotos->centre()));
    auto dialog = dialogOpen(QStringLiteral("从照片导入"));
    ASSERT_TRUE(app->running()) << app->log().toStdString();
    ASSERT_TRUE(dialog.has_value()) << app->log().toStdString();
    grab(QStringLiteral("import-file-dialog"));
    auto cancel = driver->find(QStringLiteral("取消"), [&](const Element& e) { return dialog->rect.contains(e.rect); });
    ASSERT_TRUE(cancel.has_value()) << "the dialog's buttons are not in Chinese";
    ASSERT_TRUE(driver->click(cancel->centre()));
    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(QStringLiteral("从照片导入")).has_value() || !app->running(); }, 20'000));
    auto closeImport = driver->waitFor(QStringLiteral("取消"));
    ASSERT_TRUE(closeImport.has_value());
    ASSERT_TRUE(driver->click(closeImport->centre()));
    ASSERT_TRUE(driver->waitGone(QStringLiteral("从照片导入")));

    // "分享图片" of a picture's detail opens the save dialog.
    std::optional<Element> picture;
    for (const Clip& r : LocalHistory::store().snapshot().records)
        if (r.kind == Clip::Kind::image)
            picture = driver->waitFor(r.title);
    ASSERT_TRUE(picture.has_value());
    ASSERT_TRUE(driver->click(picture->centre()));
    ASSERT_TRUE(driver->waitFor(QStringLiteral("内容详情")).has_value());
    // The actions sit below the picture: the wheel brings them up.
    const auto notDialog = [](const Element& e) { return !e.role.contains(QStringLiteral("dialog")); };
    std::optional<Element> share;
    for (int turn = 0; turn < 10 && !(share = driver->find(QStringLiteral("分享图片"), notDialog)); ++turn)
        ASSERT_TRUE(driver->wheel(QPoint(210, 600), 3));
    ASSERT_TRUE(share.has_value()) << driver->dump();
    ASSERT_TRUE(waitUntil([&] {
        const auto again = driver->find(QStringLiteral("分享图片"), notDialog);
        return again && std::exchange(share, again)->rect == again->rect;
    }, 10'000)); // the sheet has stopped scrolling
    ASSERT_TRUE(driver->click(share->centre()));
    dialog = dialogOpen(QStringLiteral("分享图片"));
    ASSERT_TRUE(app->running()) << app->log().toStdString();
    ASSERT_TRUE(dialog.has_value()) << app->log().toStdString();
    grab(QStringLiteral("share-file-dialog"));
}

TEST_F(AppWindowTest, CapturesCopiesMadeWhileShownButNotFocused)
{
    App app(env);
    ASSERT_TRUE(app.waitForLog(QStringLiteral("history_list reason=refresh"), 60'000)) << app.log().toStdString();
    LineProgram focus(binDir + QStringLiteral("/tavrin_app_helper"), {QStringLiteral("focus")}, env);
    ASSERT_EQ(focus.reply(), QStringLiteral("focused"));
    LineProgram copier(binDir + QStringLiteral("/tavrin_pasteboard_helper"), {QStringLiteral("copy"), QStringLiteral("窗口未聚焦时复制的文字")}, env);
    ASSERT_TRUE(copier.reply().startsWith(QStringLiteral("count ")));
    // No return to the window: the change of the clipboard alone brings the copy in.
    EXPECT_TRUE(waitUntil([] { return storedWithText(QStringLiteral("窗口未聚焦时复制的文字")).has_value(); }, 20'000))
        << app.log().toStdString();
    copier.close();
    focus.close();
}

TEST_F(DrivenWindowTest, TheListFollowsAFilterRoundTripAndANewCodeComesIntoView)
{
    // Codes need a signed-in session: a second device signs in and its session is shared.
    QTemporaryDir otherHome;
    QProcessEnvironment other = env;
    other.insert(QStringLiteral("TAVRIN_HOME"), otherHome.path());
    LineProgram second(binDir + QStringLiteral("/tavrin_sync_device"), {cloud.restBase().toString(), cloud.relayBase().toString()}, other);
    ASSERT_FALSE(signIn(second, QStringLiteral("driven-window@example.test")).isEmpty());
    const QString group = QStringLiteral("/Keychain/shared/") + Info::value(Info::sharedKeychainAccessGroupKey);
    QDir().mkpath(qEnvironmentVariable("TAVRIN_HOME") + group);
    for (const QString& item : QDir(otherHome.path() + group).entryList({QStringLiteral("*.item")}, QDir::Files))
        QFile::copy(otherHome.path() + group + u'/' + item, qEnvironmentVariable("TAVRIN_HOME") + group + u'/' + item);
    second.ask(QStringLiteral("quit"), 5'000);

    seed(30);
    auto app = startApp();
    auto all = driver->waitFor(QStringLiteral("筛选全部"), 30'000);
    ASSERT_TRUE(all.has_value());
    auto first = driver->waitFor(QStringLiteral("记录 0"));
    ASSERT_TRUE(first.has_value());

    // A new code at the top of 全部 is in view when it arrives.
    EXPECT_EQ(helper({QStringLiteral("code"), QStringLiteral("482913"), QStringLiteral("招商银行")}), QStringLiteral("ok"));
    auto code = driver->waitForRowWith(QStringLiteral("482913"));
    ASSERT_TRUE(code.has_value()) << driver->dump();
    QElapsedTimer settle;
    settle.start();
    waitUntil([&] { return settle.elapsed() > 1000; }, 5'000); // the list has laid out the header
    code = driver->findRowWith(QStringLiteral("482913"));
    ASSERT_TRUE(code.has_value());
    EXPECT_GE(code->rect.top(), all->rect.bottom()) << "the code row slid above the list\n" << driver->dump();
    grab(QStringLiteral("new-code-at-top"));

    // Wheel up, 验证码, 清除, back to 全部: the first row is the newest record, and a click copies it.
    first = driver->find(QStringLiteral("记录 0"));
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(driver->wheel(first->centre(), 3));
    ASSERT_TRUE(driver->wheel(first->centre(), -6));
    auto codesChip = driver->waitFor(QStringLiteral("筛选验证码"), 10'000);
    ASSERT_TRUE(codesChip.has_value());
    ASSERT_TRUE(driver->click(codesChip->centre()));
    auto clear = driver->waitFor(QStringLiteral("清除"));
    ASSERT_TRUE(clear.has_value()) << driver->dump();
    ASSERT_TRUE(driver->click(clear->centre()));
    ASSERT_TRUE(driver->waitRowGone(QStringLiteral("482913")));
    ASSERT_TRUE(driver->click(all->centre()));
    first = driver->waitFor(QStringLiteral("记录 0"));
    ASSERT_TRUE(first.has_value()) << driver->dump();
    std::optional<Element> topRow;
    for (const Element& e : driver->elements())
        if (e.role == QStringLiteral("list item") && (!topRow || e.rect.top() < topRow->rect.top()))
            topRow = e;
    ASSERT_TRUE(topRow.has_value());
    EXPECT_EQ(topRow->name, QStringLiteral("记录 0"));
    ASSERT_TRUE(driver->click(topRow->centre()));
    EXPECT_TRUE(waitUntil([&] { return clipboard() == QStringLiteral("text 记录 0"); }, 10'000)) << clipboard().toStdString();

    // A code swipes open and its "删除" deletes it; the context menu's does too.
    EXPECT_EQ(helper({QStringLiteral("code"), QStringLiteral("771122"), QStringLiteral("网店")}), QStringLiteral("ok"));
    EXPECT_EQ(helper({QStringLiteral("code"), QStringLiteral("334455"), QStringLiteral("快递")}), QStringLiteral("ok"));
    code = driver->waitForRowWith(QStringLiteral("771122"));
    ASSERT_TRUE(code.has_value()) << driver->dump();
    ASSERT_TRUE(driver->waitForRowWith(QStringLiteral("334455")).has_value());
    code = driver->findRowWith(QStringLiteral("771122"));
    ASSERT_TRUE(code.has_value());
    swipe(*code);
    auto remove = driver->waitFor(QStringLiteral("删除"), 10'000);
    ASSERT_TRUE(remove.has_value()) << "the code row did not swipe open\n" << driver->dump();
    ASSERT_TRUE(driver->click(remove->centre()));
    EXPECT_TRUE(driver->waitRowGone(QStringLiteral("771122"))) << "the revealed 删除 did nothing";
    code = driver->findRowWith(QStringLiteral("334455"));
    ASSERT_TRUE(code.has_value());
    ASSERT_TRUE(driver->click(code->centre(), 3));
    remove = driver->waitFor(QStringLiteral("删除"), 10'000);
    ASSERT_TRUE(remove.has_value()) << "no context menu on the code row\n" << driver->dump();
    ASSERT_TRUE(driver->click(remove->centre()));
    EXPECT_TRUE(driver->waitRowGone(QStringLiteral("334455")));
}

} // namespace
} // namespace tavrin
