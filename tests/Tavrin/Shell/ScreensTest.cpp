// Every screen and sheet of the app window drawn offscreen from its view model, one PNG each in
// <build>/screenshots: a broken binding or a missing component fails here.
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Sync/CloudController.h"
#include "Tavrin/Account/AccountDetailsView.h"
#include "Tavrin/Devices/DevicesView.h"
#include "Tavrin/Login/EmailLoginView.h"
#include "Tavrin/Pairing/PairingView.h"
#include "Tavrin/History/ClipThumbnails.h"
#include "Tavrin/Groups/GroupManagerView.h"
#include "Tavrin/Mail/MailConfigurationEditor.h"
#include "Tavrin/Mail/MailManagementView.h"
#include "Tavrin/History/HistoryView.h"
#include "Tavrin/Settings/SettingsView.h"
#include "Tavrin/Shell/AppShell.h"
#include "Tavrin/Shell/AppWindow.h"
#include "TavrinKit/UiKit.h"
#include "Tavrin/History/ClipList.h"
#include "support/AppFixture.h"
#include "support/PrivateContainer.h"
#include "support/SamplePicture.h"
#include "support/ScreenCapture.h"

#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

// The initialiser calls addPrivateContainer during static initialisation, before gtest runs a
// test; the pointer itself is not read afterwards.
[[maybe_unused]] auto* container = test::addPrivateContainer();

// A 3:2 picture, so the square 88 by 88 tile requested further down also exercises a source of
// another shape.
QByteArray picture()
{
    return test::samplePicture(600, 400);
}

class ScreensTest : public test::AppFixture {
protected:
    // Loads the real Main.qml with the given shell as its "shell" property, so a screen is chosen
    // by changing the view models before the call. A failed ASSERT in here leaves only this
    // helper: the calling test goes on to its next screen.
    void capture(AppShell& shell, const QString& name)
    {
        QString errors;
        const QImage image = test::captureScreen(
            QUrl(QStringLiteral("qrc:/Tavrin/Shell/Main.qml")), {{"shell", QVariant::fromValue<QObject*>(&shell)}},
            {420, 820}, name, &errors, [&](QQmlEngine& engine) {
                // The QML engine takes ownership of an image provider, hence a new one for each
                // capture and no delete. The provider works on this shell's clips, so the shell
                // has to outlive the engine.
                engine.addImageProvider(QStringLiteral("thumbnail"), new ClipThumbnails(shell.clips()));
            });
        ASSERT_FALSE(image.isNull()) << name.toStdString() << ": " << errors.toStdString();
        // Something was drawn beyond the background.
        int inked = 0;
        // Looks at every seventh pixel in both directions. At 420 by 820 that is 60 columns by 118
        // rows, 7080 samples, of which more than 50 must differ from white.
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                inked += image.pixelColor(x, y) != QColor(Qt::white);
        EXPECT_GT(inked, 50) << name.toStdString();
    }
};

TEST_F(ScreensTest, EveryScreenAndSheetDraws)
{
    {
        // Built while nothing is stored yet, and gone at the end of the block before the first
        // record is added.
        AppShell empty(nullptr, clock);
        capture(empty, QStringLiteral("history-empty"));
    }

    HistoryStore& store = LocalHistory::store();
    // Takes the clip by value, so stamping the time leaves the caller's copy unchanged.
    auto add = [&](Clip clip) {
        clip.capturedAt = Date::now();
        store.capture(clip);
    };
    add(CaptureService::text(QStringLiteral("周五下午三点在三楼会议室开会"), QStringLiteral("系统剪贴板")));
    add(CaptureService::text(QStringLiteral("https://example.com/tavrin/docs"), QStringLiteral("系统剪贴板")));
    add(CaptureService::text(QStringLiteral("加粗的富文本标题"), QStringLiteral("系统剪贴板"),
                             {{CaptureService::htmlFormat, QByteArray("<b>加粗的富文本标题</b>")}}));
    Clip image = LocalHistory::importPhoto(picture());
    add(image);
    // The device id D-MAC has to match the key "device:D-MAC" chosen further down, or that filter
    // would have nothing to show.
    Clip remote = test::record(QStringLiteral("来自 MacBook 的笔记"), Clip::Kind::text, QStringLiteral("laptopcomputer"),
                               QStringLiteral("MacBook Pro"), QStringLiteral("D-MAC"));
    add(remote);
    // Codes go to a store of their own, which is why the count checked below is five and not six.
    VerificationInboxStore::capture(test::code(QStringLiteral("482913"), QStringLiteral("招商银行"), Date::now()));

    AppShell shell(nullptr);
    HistoryView& view = shell.history();
    view.setActive(true);
    view.reload();
    // Fatal, because the steps below index into the records.
    ASSERT_EQ(shell.clips().records().size(), 5u);
    // Gives the favourites filter a record to show. Records are listed newest first, so index 1 is
    // the photo, added just before the MacBook note.
    view.toggleFavorite(Uuid::upperText(shell.clips().records()[1].id));
    capture(shell, QStringLiteral("history-list"));

    // Each key is the label in the interface's language, and the data above holds a match for
    // each: the favourite, the photo, the link and the code.
    const std::vector<std::pair<QString, QString>> filters{{QStringLiteral("收藏"), QStringLiteral("filter-favorites")},
                                                          {QStringLiteral("图片"), QStringLiteral("filter-images")},
                                                          {QStringLiteral("链接"), QStringLiteral("filter-links")},
                                                          {QStringLiteral("验证码"), QStringLiteral("code-inbox")}};
    for (const auto& [key, name] : filters) {
        view.setFilter(key);
        capture(shell, name);
    }
    // The code inbox's "管理邮箱" over the list.
    view.setFilter(QStringLiteral("验证码"));
    view.openMailManager();
    ASSERT_NE(view.mailManager(), nullptr);
    capture(shell, QStringLiteral("code-inbox-mailboxes"));
    view.closeMailManager();
    // Back to the unfiltered list first, so that the empty result comes from the query alone.
    view.setFilter(QStringLiteral("全部"));
    view.setQuery(QStringLiteral("没有这样的内容"));
    capture(shell, QStringLiteral("history-no-match"));
    view.setQuery(QString());

    view.openDeviceSheet();
    capture(shell, QStringLiteral("device-sheet"));
    view.chooseDevice(QStringLiteral("device:D-MAC"));
    capture(shell, QStringLiteral("filter-device"));
    // An invalid QVariant carries no device key, so the screens that follow are not narrowed to
    // D-MAC.
    view.chooseDevice(QVariant());

    // Only raises the question; cancelDelete then withdraws it and the records stay as they were
    // for the copy below.
    view.askDelete(Uuid::upperText(shell.clips().records()[0].id));
    capture(shell, QStringLiteral("delete-alert"));
    view.cancelDelete();

    view.copy(Uuid::upperText(shell.clips().records()[1].id));
    capture(shell, QStringLiteral("copied-message"));

    // The settings tab, its clearing question and the group manager with a refused name.
    view.closeDetail();
    store.createGroup(QStringLiteral("工作"));
    store.createGroup(QStringLiteral("旅行"));
    shell.setSelectedTab(AppShell::settingsTab);
    capture(shell, QStringLiteral("settings"));
    shell.settings().askClear();
    capture(shell, QStringLiteral("settings-clear-question"));
    shell.settings().cancelClear();
    shell.settings().openGroupManager();
    GroupManagerView& groups = *shell.settings().groupManager();
    // The same word is the key of the favourites filter above; add() refuses it and the manager
    // stays open to be drawn.
    groups.setName(QStringLiteral("收藏"));
    groups.add();
    capture(shell, QStringLiteral("group-manager"));
    shell.settings().closeGroupManager();
    // The mailbox list (signed out here: its guard) and the editor sheet over it.
    shell.settings().openMailManager();
    ASSERT_NE(shell.settings().mailManager(), nullptr);
    capture(shell, QStringLiteral("mailbox-list"));
    shell.settings().mailManager()->add();
    ASSERT_NE(shell.settings().mailManager()->editor(), nullptr);
    shell.settings().mailManager()->editor()->setEmail(QStringLiteral("someone@qq.com"));
    capture(shell, QStringLiteral("mailbox-editor"));
    shell.settings().closeMailManager();
    shell.settings().openSmsSetup();
    ASSERT_NE(shell.settings().smsSetup(), nullptr);
    capture(shell, QStringLiteral("sms-setup"));
    shell.settings().closeSmsSetup();
    shell.setSelectedTab(AppShell::historyTab);

    // The local-records alert over the disabled list.
    const QString path = store.historyPath();
    // A directory in place of the history file makes reading fail. The swap has to come before the
    // shell is built, since construction is when it reads the history.
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".aside")));
    ASSERT_TRUE(QDir().mkpath(path));
    AppShell failed(nullptr, clock);
    capture(failed, QStringLiteral("storage-alert"));
    // The directory must go first: QFile::rename does not overwrite an existing target.
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(QFile::rename(path + QStringLiteral(".aside"), path));
    ImageImport::waitForTitles();
}

TEST_F(ScreensTest, ModulesLoadQtSpeaksChineseAndTheSmallPartsStayReadable)
{
    // Every module the screens import loads, the file dialog's fallback with its own imports too.
    AppWindow::registerTypes();
    QQmlEngine engine;
    UiKit::prepareEngine(engine);
    // Joining the list makes a failure print the names of the missing modules; with none missing
    // the result is empty and equals QString().
    EXPECT_EQ(AppWindow::unavailableModules(engine).join(QStringLiteral(", ")), QString());

    // Qt's own texts (the file dialog's buttons) in the interface's language.
    ASSERT_TRUE(UiKit::installTranslations());
    // Without a loaded translation, translate() returns the source text "Cancel", which would fail
    // here.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));

    // The toast banner draws its text in ink, not in the disabled grey.
    QQmlComponent banner(&engine);
    // The URL only sets the base for resolving names: import "." then means qrc:/TavrinKit, where
    // the banner is found. A plain object with the three properties takes the presenter's place.
    banner.setData(R"(import QtQuick
import "."
Item {
    width: 300; height: 200
    AccountToastBanner {
        presenter: QtObject { property bool shown: true; property string message: "验证码已删除"; property string symbol: "checkmark" }
    }
})", QUrl(QStringLiteral("qrc:/TavrinKit/BannerCheck.qml")));
    std::unique_ptr<QObject> root(banner.create());
    ASSERT_TRUE(root) << banner.errorString().toStdString();
    QQuickItem* text = nullptr;
    // Finds the label by what it displays. Items without a text property yield an invalid
    // QVariant, which converts to an empty string and does not match.
    for (QQuickItem* item : root->findChildren<QQuickItem*>())
        if (item->property("text").toString() == QStringLiteral("验证码已删除"))
            text = item;
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isEnabled());
    // Lightness runs from 0 to 255, so below 80 is a dark colour.
    EXPECT_LT(text->property("color").value<QColor>().lightness(), 80);

    // Thumbnails come with the tile's rounded corners cut clear.
    Clip image = LocalHistory::importPhoto(picture());
    image.capturedAt = Date::now();
    LocalHistory::store().capture(image);
    // Built after the capture, so that records()[0] exists when the id is read.
    AppShell shell(nullptr, clock);
    ClipThumbnails thumbnails(shell.clips());
    QSize size;
    const QImage tile = thumbnails.requestImage(Uuid::upperText(shell.clips().records()[0].id) + QStringLiteral("/x"), &size, {88, 88});
    ASSERT_EQ(tile.size(), QSize(88, 88));
    // Pixels run from 0 to 87: two opposite corners must be fully transparent and the centre
    // opaque.
    EXPECT_EQ(tile.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(tile.pixelColor(87, 87).alpha(), 0);
    EXPECT_EQ(tile.pixelColor(44, 44).alpha(), 255);
    ImageImport::waitForTitles();
}

TEST_F(ScreensTest, TheDevicesTabAndEveryAccountScreenDraw)
{
    AppShell shell(nullptr, clock);
    shell.setSelectedTab(AppShell::devicesTab);
    DevicesView& devices = shell.devices();
    // The fixture's session is already stored, but the view counts as signed out until bootstrap()
    // below has loaded it, so the signed-out screens come first.
    capture(shell, QStringLiteral("devices-signed-out"));

    devices.openLogin();
    ASSERT_NE(devices.login(), nullptr);
    devices.login()->setEmail(QStringLiteral("me@example.com"));
    // Two digits only, so the sheet is drawn with a partly typed code.
    devices.login()->setCode(QStringLiteral("12"));
    capture(shell, QStringLiteral("login-sheet"));
    devices.sheetClosed();

    // Offscreen there is no camera: the sheet takes its failure path.
    devices.openScan();
    capture(shell, QStringLiteral("pairing-sheet"));
    devices.sheetClosed();

    // The session the fixture stored, as the start-up task loads it.
    QCoro::waitFor(shell.cloud().bootstrap());
    ASSERT_TRUE(devices.signedIn());
    capture(shell, QStringLiteral("devices-signed-in"));
    devices.openDetails();
    AccountDetailsView* details = devices.details();
    ASSERT_NE(details, nullptr);
    details->setWindowActive(true);
    capture(shell, QStringLiteral("account-details"));
    // Here, switching sync on opens the recovery setup sheet, which is closed again before the key
    // sheet is opened.
    details->toggleSync(true);
    ASSERT_TRUE(details->setupOpen());
    capture(shell, QStringLiteral("recovery-setup-sheet"));
    details->setupClosed();
    details->showRecoveryKey();
    ASSERT_TRUE(details->keySheetOpen());
    capture(shell, QStringLiteral("recovery-key-sheet"));
    details->keySheetClosed();
    devices.detailsClosed();
}

} // namespace
} // namespace tavrin
