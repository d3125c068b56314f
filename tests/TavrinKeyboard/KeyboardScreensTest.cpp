// The keyboard's panel (list, filters, device overlay, detail overlay) and the app's keyboard
// set-up guide drawn offscreen from their view models, one PNG each in <build>/screenshots.
#include "support/Doubles/MemoryKeyboardHost.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Sync/CloudController.h"
#include "Tavrin/KeyboardSetup/KeyboardSetupView.h"
#include "TavrinKeyboard/KeyboardImages.h"
#include "TavrinKeyboard/KeyboardPanel.h"
#include "TavrinKeyboard/KeyboardViewController.h"
#include "support/AppFixture.h"
#include "support/PrivateContainer.h"
#include "support/SamplePicture.h"
#include "support/ScreenCapture.h"

#include <QBuffer>
#include <QPainter>
#include <QQmlEngine>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Fills the shared history and the code inbox with sample data, shows one keyboard controller on
// it and draws the panel after each change of its state, then draws the setup guide from a view of
// its own. The captures depend on their order, because the filter and overlay left by one step are
// what the next one starts from. The container is added during static initialisation, before any
// test runs.
[[maybe_unused]] auto* container = test::addPrivateContainer();

QByteArray picture()
{
    return test::samplePicture(600, 400);
}

class KeyboardScreensTest : public test::AppFixture {
protected:
    // The photo's title is read in the background; it ends before the program does.
    void TearDown() override
    {
        ImageImport::waitForTitles();
        AppFixture::TearDown();
    }
    // A failed assertion here returns from this helper only, so the test goes on to the remaining
    // pictures and one run can report several broken screens.
    void capture(const QUrl& qml, const QVariantMap& properties, QSize size, const QString& name,
                 const std::function<void(QQmlEngine&)>& prepare = {})
    {
        QString errors;
        const QImage image = test::captureScreen(qml, properties, size, name, &errors, prepare);
        ASSERT_FALSE(image.isNull()) << name.toStdString() << ": " << errors.toStdString();
        // Guards against a blank picture. Every seventh pixel is sampled in both directions: an
        // image of 420 by 820 pixels gives 60 by 118 samples, of which more than 50 must not be
        // white.
        int inked = 0;
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                inked += image.pixelColor(x, y) != QColor(Qt::white);
        EXPECT_GT(inked, 50) << name.toStdString();
    }
};

TEST_F(KeyboardScreensTest, PanelAndGuideDraw)
{
    const ClipGroup group(QUuid::createUuid(), QStringLiteral("工作"));
    Clip grouped = test::record(QStringLiteral("周五下午三点在三楼会议室开会"));
    grouped.groupIDs = QList<QUuid>{group.id};
    grouped.favorite = true;
    Clip image = LocalHistory::importPhoto(picture());
    test::putRecords({image, grouped, test::record(QStringLiteral("https://example.com/tavrin/docs"), Clip::Kind::link),
                      test::record(QStringLiteral("来自办公电脑的笔记"), Clip::Kind::text, QStringLiteral("laptopcomputer"),
                                   QStringLiteral("办公电脑"), QStringLiteral("dev-2"))});
    LocalHistory::store().transaction([&](HistoryState& s) { s.groups = {group}; });
    VerificationInboxStore::capture(test::code(QStringLiteral("482913"), QStringLiteral("招商银行"), clock.now()), std::nullopt,
                                    std::nullopt, clock.now());

    // The controller gets plain pointers to the host and the clock. The host is declared before it
    // and is therefore destroyed after it.
    MemoryKeyboardHost host;
    KeyboardViewController::Environment environment;
    environment.host = &host;
    environment.clock = &clock;
    environment.makeCloud = [this] {
        CloudController::Environment cloud;
        cloud.clock = &clock;
        return std::make_unique<CloudController>(true, std::move(cloud));
    };
    KeyboardViewController keyboard(std::move(environment));
    host.show();
    const QUrl panel(QStringLiteral("qrc:/TavrinKeyboard/KeyboardPanel.qml"));
    const QVariantMap properties{{QStringLiteral("keyboard"), QVariant::fromValue<QObject*>(&keyboard)}};
    const auto prepare = [&](QQmlEngine& engine) { engine.addImageProvider(QStringLiteral("keyboard"), new KeyboardImages(keyboard)); };
    const QSize size(420, KeyboardPanel::height);

    capture(panel, properties, size, QStringLiteral("keyboard-list"), prepare);
    keyboard.chooseFilter(QStringLiteral("group:") + Uuid::upperText(group.id));
    capture(panel, properties, size, QStringLiteral("keyboard-filters"), prepare);
    // Back to all records: the photo belongs to no group, so the search for its row further down
    // would not find it under the group filter.
    keyboard.chooseFilter(QStringLiteral("全部"));
    keyboard.showDeviceFilter();
    capture(panel, properties, size, QStringLiteral("keyboard-device-overlay"), prepare);
    keyboard.closeOverlay();
    // The photo's row number is not fixed, since codes come before records, so it is looked up by
    // id. Without a match no overlay opens and the assertion after the loop ends the test.
    for (int row = 0; row < keyboard.rows().rowCount(); ++row)
        if (keyboard.rows().data(keyboard.rows().index(row), KeyboardRows::RecordIDRole).toString() == image.id.toString(QUuid::WithoutBraces))
            keyboard.showDetailRow(row);
    ASSERT_EQ(keyboard.overlay(), QStringLiteral("detail"));
    EXPECT_TRUE(keyboard.detail().value(QStringLiteral("image")).toBool());
    capture(panel, properties, size, QStringLiteral("keyboard-detail-overlay"), prepare);
    keyboard.closeOverlay();
    keyboard.showDetailRow(keyboard.rows().rowCount() - 1);
    capture(panel, properties, size, QStringLiteral("keyboard-detail-text"), prepare);
    host.hide();

    KeyboardSetupView guide;
    capture(QUrl(QStringLiteral("qrc:/Tavrin/KeyboardSetup/KeyboardSetupView.qml")),
            {{QStringLiteral("view"), QVariant::fromValue<QObject*>(&guide)}}, {420, 820}, QStringLiteral("keyboard-setup"));
    EXPECT_TRUE(guide.testText().isEmpty());
    EXPECT_EQ(KeyboardSetupView::steps().size(), 3);
}

} // namespace
} // namespace tavrin
