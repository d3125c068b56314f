// The share program's pieces in process, on the real store of a private container: what a drop and
// standard input become, and its window drawn offscreen before and after a run with a failure.
#include "Platform/Core/Clock.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/History/HistoryStore.h"
#include "TavrinShare/ShareAttachment.h"
#include "TavrinShare/ShareViewController.h"
#include "support/PrivateContainer.h"
#include "support/ScreenCapture.h"

#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Turns drops and command-line arguments into a ShareInput, hands it to a ShareViewController and
// checks what the run leaves in the history store and on screen. The initializer of this variable
// sets up the container before the tests start; the pointer itself is not used again. The store is
// shared by the tests, so the fixture empties it before each one. An import ends asynchronously:
// the tests attach a spy, call importItems() and then run the event loop until the signal arrives.
[[maybe_unused]] auto* const container = test::addPrivateContainer();

class ShareViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        // The first test expects exactly one record, so records left by another test would break
        // it.
        LocalHistory::store().transaction([](HistoryState& state) { state.records.clear(); });
    }
    // Title work may outlast the import that began it; waiting here keeps it from running on into
    // the next test's cleared store.
    void TearDown() override { ImageImport::waitForTitles(); }

    QTemporaryDir files;
};

TEST_F(ShareViewControllerTest, ADropOfTextKeepsItsRichFormatsAndADropOfLinksGivesOneItemEach)
{
    QMimeData rich;
    rich.setText(QStringLiteral("加粗的文字"));
    rich.setHtml(QStringLiteral("<b>加粗的文字</b>"));
    rich.setData(QStringLiteral("text/rtf"), QByteArray("{\\rtf1 bold}"));
    // Three formats of one text make one attachment, not three; 21 is the most attachments kept.
    const ShareInput text = ShareInput::fromMimeData(rich, 21);
    ASSERT_EQ(text.attachments.size(), 1u);
    EXPECT_EQ(text.attachments[0].types(), (QStringList{"text/plain", "text/html", "text/rtf"}));

    QMimeData links;
    links.setUrls({QUrl(QStringLiteral("https://example.com/a")), QUrl::fromLocalFile(files.filePath("x.png"))});
    const ShareInput list = ShareInput::fromMimeData(links, 21);
    ASSERT_EQ(list.attachments.size(), 2u);
    EXPECT_EQ(list.attachments[0].types(), QStringList{"text/uri-list"});
    EXPECT_EQ(list.attachments[1].types(), QStringList{"image/png"}) << "a file that is not there is typed by its name";

    ShareViewController controller(text, Clock::system());
    // Attached before the import starts, so that the signal cannot be missed.
    QSignalSpy ended(&controller, &ShareViewController::finished);
    controller.importItems();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 60'000));
    EXPECT_EQ(ended.first().first().toInt(), ShareViewController::completedStatus);
    const std::vector<Clip> records = LocalHistory::store().snapshot().records;
    ASSERT_EQ(records.size(), 1u);
    // A record without formats becomes an empty map, and at() then throws and fails the test
    // instead of reading an empty optional.
    const auto formats = records[0].formats.value_or(std::map<QString, QByteArray>());
    EXPECT_EQ(formats.at(CaptureService::htmlFormat), QByteArray("<b>加粗的文字</b>"));
    EXPECT_EQ(formats.at(CaptureService::rtfFormat), QByteArray("{\\rtf1 bold}"));
    EXPECT_EQ(records[0].source, QStringLiteral("系统分享"));
}

TEST_F(ShareViewControllerTest, OnlyTheFirstTwentyOneItemsAreLookedAtAndAllAreCounted)
{
    QStringList words;
    for (int i = 0; i < 10'000; ++i)
        words.append(QStringLiteral("https://example.com/%1").arg(i));
    const ShareInput input = ShareInput::fromArguments(words, 21);
    // count and attachments part ways beyond the limit: 10,000 items are reported while 21 are
    // held.
    EXPECT_EQ(input.count, 10'000);
    EXPECT_EQ(input.attachments.size(), 21u);
}

TEST_F(ShareViewControllerTest, TheWindowDrawsBeforeAndAfterARunWithAFailure)
{
    QFile note(files.filePath("note.txt"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("一段文字");
    // Closing flushes the text to disk, so the import finds the whole note.
    note.close();
    // gone.txt is not created, so one of the two items must fail.
    ShareViewController controller(ShareInput::fromArguments({note.fileName(), files.filePath("gone.txt")}, 21), Clock::system());
    const QUrl qml(QStringLiteral("qrc:/TavrinShare/ShareWindow.qml"));
    // Passed as a QObject pointer, so the window shows this very controller; it lives on the stack
    // past both captures.
    const QVariantMap properties{{"controller", QVariant::fromValue<QObject*>(&controller)}};
    QString errors;
    EXPECT_FALSE(test::captureScreen(qml, properties, {420, 380}, QStringLiteral("share-ready"), &errors).isNull())
        << errors.toStdString();

    QSignalSpy status(&controller, &ShareViewController::statusChanged);
    controller.importItems();
    // Waits for the status, not for finished: after a failure the window stays open with its
    // message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status.isEmpty(); }, 60'000));
    // note.txt is the one added and gone.txt the one not added; the second line gives the reason
    // for the failure.
    EXPECT_EQ(controller.status(), QStringLiteral("已添加 1 条，1 条未添加。\n内容无法读取"));
    EXPECT_TRUE(controller.showsClose());
    EXPECT_FALSE(controller.canAdd());
    // The same controller is drawn again, now with the failure text and the close button in place
    // of adding.
    EXPECT_FALSE(test::captureScreen(qml, properties, {420, 380}, QStringLiteral("share-after-failure"), &errors).isNull())
        << errors.toStdString();
}

} // namespace
} // namespace tavrin
