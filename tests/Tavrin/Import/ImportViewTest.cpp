// The import sheet's view model on the real encrypted store of a private container: photos from
// files (order, limit, progress, unreadable files, a store that cannot save), text and paste.
#include "Platform/Core/Clock.h"
#include "support/Doubles/MemoryPasteboard.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Tavrin/Import/ImportView.h"
#include "support/PrivateContainer.h"
#include "support/ScreenCapture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace tavrin {
namespace {

// The call runs while globals are initialised, so the container is registered before any test body
// starts. The pointer itself is not read below, hence the attribute; the call is what matters.
[[maybe_unused]] auto* const container = test::addPrivateContainer();

// Begins with a space because the number of failed photos goes straight in front of it: two stored
// and one failed give "已添加 2 张，1" followed by this tail.
const QString partialTail = QStringLiteral(" 张无法读取。请确认照片已下载，且每张不超过 32 MiB / 1600 万像素后重试。");

// The seed shifts all three channels, so photos of equal size still differ in content. With seed 1
// the top left pixel is (17, 1, 53), with seed 2 it is (34, 2, 106).
QByteArray png(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 31 + seed * 17) & 0xff, (y * 7 + seed) & 0xff, (seed * 53) & 0xff));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // ASSERT_TRUE needs a function returning void, so a failed encode is recorded here and the
    // bytes are returned anyway.
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

// Each test drives a view from makeView(), mostly through runImport(), then compares three things:
// the message on the view, the list passed to the reload callback, and the store itself. The store
// is shared by the whole process, which is why SetUp empties it.
class ImportViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE(files.isValid());
        // Every test starts from an empty history.
        LocalHistory::store().transaction([](HistoryState& state) { state.records.clear(); });
    }
    // Reading the history back starts the image-title worker; it is left to finish between tests.
    void TearDown() override { ImageImport::waitForTitles(); }

    // Writes into the fixture's temporary folder and replaces a file of the same name. The file is
    // closed on return, so the bytes are on disk before the caller hands the URL to an import.
    QUrl writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    }

    // The width carries the seed, so a record's title tells which photo it came from: photo(12) is
    // 20 × 6.
    QUrl photo(int seed) { return writeFile(QStringLiteral("photo-%1.png").arg(seed), png(8 + seed, 6, seed)); }

    // The callback captures the fixture, so a view must not outlive its test; holding it in a
    // local unique_ptr ensures that.
    std::unique_ptr<ImportView> makeView()
    {
        return std::make_unique<ImportView>(
            [this](std::vector<Clip> records) {
                // Counted apart from the list, because a reload with no records and no reload at
                // all both leave `shown` empty.
                ++reloads;
                shown = std::move(records);
            },
            Clock::system());
    }

    // Runs one photo import to its end, recording the progress lines it showed.
    void runImport(ImportView& view, const QList<QUrl>& urls)
    {
        // wait() reports only signals that arrive while it is waiting. The import therefore has to
        // be still running when importPhotos() returns, which the assertion before the wait
        // checks.
        QSignalSpy finished(&view, &ImportView::photoImportFinished);
        progress.clear();
        auto connection = QObject::connect(&view, &ImportView::photoProgressChanged, [&] {
            progress.append(view.photoProgress());
            EXPECT_TRUE(view.loadingPhotos());
            EXPECT_FALSE(view.canClose()) << "picker, 取消 and closing the sheet are refused meanwhile";
            EXPECT_FALSE(view.canAdd());
        });
        view.importPhotos(urls);
        ASSERT_TRUE(view.loadingPhotos());
        ASSERT_TRUE(finished.wait(120000));
        // The lambda refers to this call's parameter, and a view may be imported into twice; left
        // connected, it would add every progress line of the second run twice.
        QObject::disconnect(connection);
        EXPECT_FALSE(view.loadingPhotos());
    }

    QTemporaryDir files;
    // Holds the list of the latest reload and keeps it when no reload follows, so read it together
    // with `reloads`.
    std::vector<Clip> shown;
    int reloads = 0;
    QStringList progress;
};

TEST_F(ImportViewTest, PhotosBecomeOneRecordEachInSelectionOrderWithProgress)
{
    auto view = makeView();
    // With text already typed, the canAdd() check inside runImport() shows that the running import
    // blocks adding, not an empty editor.
    view->setText(QStringLiteral("稍后添加"));
    const QByteArray first = png(20, 10, 1);
    const QByteArray second = png(12, 30, 2);
    runImport(*view, {writeFile("a.png", first), writeFile("b.png", second)});

    EXPECT_EQ(progress, (QStringList{"正在导入 1 / 2", "正在导入 2 / 2"}));
    EXPECT_EQ(view->importMessage(), QStringLiteral("已添加 2 张照片，每张对应一条记录。"));
    EXPECT_TRUE(view->canAdd()) << "the text waits for 添加";
    // One reload serves the whole selection, not one per photo.
    EXPECT_EQ(reloads, 1);
    ASSERT_EQ(shown.size(), 2u);
    // Newest first: the photo picked first was captured first.
    EXPECT_EQ(shown[1].fingerprint, ImageImport::fingerprint(ImageImport::normalize(first).data));
    // The expected value is computed from the normalized image data, not from the PNG bytes on
    // disk, so the test follows the same steps as the stored record.
    EXPECT_EQ(shown[0].fingerprint, ImageImport::fingerprint(ImageImport::normalize(second).data));
    EXPECT_EQ(shown[1].title, QStringLiteral("图片 · 20 × 10"));
    for (const Clip& record : shown) {
        EXPECT_EQ(record.kind, Clip::Kind::image);
        EXPECT_EQ(record.source, QStringLiteral("照片"));
        ASSERT_TRUE(record.imageFile);
        EXPECT_FALSE(LocalHistory::store().blob(*record.imageFile).isEmpty());
    }
    EXPECT_EQ(LocalHistory::store().snapshot().records, shown) << "what the list shows is what the store holds";
}

TEST_F(ImportViewTest, UnreadablePhotosAreCountedAndSkipped)
{
    struct Case {
        const char* name;
        // Called inside the loop, so a bad file is created only in its own round.
        std::function<QUrl()> bad;
    };
    const std::vector<Case> cases{
        {"not an image", [&] { return writeFile("garbage.png", QByteArray("not a picture at all")); }},
        {"empty file", [&] { return writeFile("empty.png", {}); }},
        {"missing file", [&] { return QUrl::fromLocalFile(files.filePath("gone.png")); }},
        {"folder", [&] {
             QDir(files.path()).mkpath("folder.png");
             return QUrl::fromLocalFile(files.filePath("folder.png"));
         }},
        {"past the input limit", [&] {
             QFile file(files.filePath("huge.png"));
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             // The file starts with a real PNG, so this case is about its length, one byte past
             // the limit, and not about broken content.
             file.write(png(4, 4, 9));
             EXPECT_TRUE(file.resize(ImageImport::maxInputBytes + 1)); // sparse: never read
             return QUrl::fromLocalFile(file.fileName());
         }},
        {"not a local file", [] { return QUrl(QStringLiteral("https://127.0.0.1/photo.png")); }},
    };
    int seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one test, so the history has to be emptied by hand before each round;
        // otherwise the count of two records would hold only for the first.
        SetUp();
        shown.clear();
        auto view = makeView();
        const QUrl before = photo(++seed);
        const QUrl bad = c.bad();
        const QUrl after = photo(++seed);
        runImport(*view, {before, bad, after});
        // The unreadable photo gets its progress line too.
        EXPECT_EQ(progress.size(), 3);
        EXPECT_EQ(view->importMessage(), QStringLiteral("已添加 2 张，1") + partialTail);
        ASSERT_EQ(shown.size(), 2u);
        // `seed` now belongs to the photo after the bad one, and the newest record comes first. In
        // the first round the seeds are 11 and 12, so the title starts with "图片 · 20 × 6", which
        // shows that the import went on past the failure.
        EXPECT_TRUE(shown[0].title.startsWith(QStringLiteral("图片 · %1 × 6").arg(8 + seed)));
    }
}

TEST_F(ImportViewTest, WhenEveryPhotoFailsTheMessageStillCountsZeroAdded)
{
    auto view = makeView();
    runImport(*view, {writeFile("x.png", "x"), writeFile("y.png", "y")});
    EXPECT_EQ(view->importMessage(), QStringLiteral("已添加 0 张，2") + partialTail);
    // Unreadable photos alone do not count as a store failure: the list is still reloaded, here
    // with no records.
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(shown.empty());
}

TEST_F(ImportViewTest, TwentyPhotosAtMostPerImport)
{
    auto view = makeView();
    QList<QUrl> urls;
    for (int i = 0; i < 21; ++i)
        urls.append(photo(100 + i));

    QSignalSpy loading(view.get(), &ImportView::loadingPhotosChanged);
    view->importPhotos(urls);
    EXPECT_TRUE(loading.isEmpty()) << "a choice of 21 starts nothing";
    EXPECT_EQ(view->importMessage(), QStringLiteral("单次最多 20 张，本次选择了 21 张，请重新选择。"));
    EXPECT_EQ(reloads, 0);

    // Dropping one URL gives exactly 20, the largest selection that is accepted, and the same view
    // can be used again after the refusal.
    urls.removeLast();
    runImport(*view, urls);
    EXPECT_EQ(progress.size(), 20);
    EXPECT_EQ(progress.last(), QStringLiteral("正在导入 20 / 20"));
    EXPECT_EQ(view->importMessage(), QStringLiteral("已添加 20 张照片，每张对应一条记录。"));
    EXPECT_EQ(shown.size(), 20u);
}

TEST_F(ImportViewTest, AStoreThatCannotSaveEndsWithTheLocalSaveFailure)
{
    auto view = makeView();
    // The history is moved aside rather than deleted, so it can be put back and the second import
    // has a working store.
    const QString history = LocalHistory::store().historyPath();
    // A folder where the sealed history file belongs: every transaction fails to read it.
    ASSERT_TRUE(QFile::rename(history, history + ".moved"));
    ASSERT_TRUE(QDir().mkdir(history));
    runImport(*view, {photo(1)});
    // rmdir() removes only an empty folder, so this also checks that the failed import left
    // nothing inside it.
    ASSERT_TRUE(QDir().rmdir(history));
    ASSERT_TRUE(QFile::rename(history + ".moved", history));

    EXPECT_TRUE(view->importMessage().startsWith(QStringLiteral("本地保存失败：")));
    EXPECT_GT(view->importMessage().size(), QStringLiteral("本地保存失败：").size()) << "the reason follows";
    EXPECT_EQ(reloads, 0) << "the list keeps what it showed";
    EXPECT_FALSE(view->loadingPhotos());

    runImport(*view, {photo(2)});
    EXPECT_EQ(view->importMessage(), QStringLiteral("已添加 1 张照片，每张对应一条记录。")) << "a new import clears it";
}

TEST_F(ImportViewTest, TextBecomesALinkOrATextRecordAndClosesTheSheet)
{
    struct Case {
        QString typed;
        Clip::Kind kind;
        QString stored;
    };
    // Surrounding whitespace is trimmed and inner line breaks stay. A link is recognised only when
    // the whole trimmed text is the address: a space and a further word turn the third case into
    // plain text.
    const std::vector<Case> cases{
        {"\n  https://example.com/a?b=1 \n", Clip::Kind::link, "https://example.com/a?b=1"},
        {"http://example.com", Clip::Kind::link, "http://example.com"},
        {"https://example.com 文字", Clip::Kind::text, "https://example.com 文字"},
        {"  第一行\n第二行  ", Clip::Kind::text, "第一行\n第二行"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        auto view = makeView();
        QSignalSpy dismissed(view.get(), &ImportView::dismissRequested);
        view->setText(c.typed);
        ASSERT_TRUE(view->canAdd());
        view->add();
        EXPECT_EQ(dismissed.size(), 1);
        EXPECT_FALSE(view->hasImportMessage());
        // The history is not emptied between cases, so records pile up and only the front one
        // belongs to the current case.
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front().text, c.stored);
        EXPECT_EQ(shown.front().kind, c.kind);
        EXPECT_EQ(shown.front().source, QStringLiteral("手动导入"));
    }
}

TEST_F(ImportViewTest, BlankTextCannotBeAddedAndRefusedTextKeepsTheSheetOpen)
{
    auto view = makeView();
    view->setText(QStringLiteral(" \n\t \n"));
    EXPECT_FALSE(view->canAdd());

    // Two texts that are not blank but are refused by add(): one with a NUL character in the
    // middle, one of 1024 × 1024 + 1 characters.
    for (const QString& refused : {QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"),
                                   QString(1'048'577, QLatin1Char('x'))}) {
        QSignalSpy dismissed(view.get(), &ImportView::dismissRequested);
        view->setText(refused);
        view->add();
        EXPECT_TRUE(dismissed.isEmpty());
        EXPECT_EQ(view->importMessage(), QStringLiteral("文本为空或超过大小限制")) << "shown without a prefix";
        EXPECT_EQ(view->text(), refused) << "the editor keeps what was typed";
    }
    EXPECT_EQ(reloads, 0);
    EXPECT_TRUE(LocalHistory::store().snapshot().records.empty());
}

TEST_F(ImportViewTest, PasteReplacesTheEditorWithEveryTextJoinedAndStoresNothing)
{
    MemoryPasteboard board;
    // The board lives on this test's stack, so the general pasteboard is set back to null below,
    // before the board is destroyed.
    Pasteboard::setGeneral(&board);
    auto view = makeView();
    view->setText(QStringLiteral("旧内容"));
    // The image between the two texts adds nothing, not even an empty line: the result has a
    // single line break.
    board.setItems({{{Pasteboard::plainTextType, QByteArray("第一段")}},
                    {{Pasteboard::pngType, png(2, 2, 1)}},
                    {{Pasteboard::plainTextType, QByteArray("second")}}});
    view->paste();
    EXPECT_EQ(view->text(), QStringLiteral("第一段\nsecond"));

    board.setItems({{{Pasteboard::pngType, png(2, 2, 1)}}});
    view->paste();
    EXPECT_EQ(view->text(), QStringLiteral("第一段\nsecond")) << "nothing to paste leaves the editor alone";
    Pasteboard::setGeneral(nullptr);
    EXPECT_EQ(reloads, 0);
    EXPECT_TRUE(LocalHistory::store().snapshot().records.empty());
}

TEST_F(ImportViewTest, DrawsOffscreen)
{
    auto view = makeView();
    // One good and one bad photo leave a partial-failure message, and the text set next fills the
    // editor, so the screen is drawn with both present.
    runImport(*view, {photo(1), writeFile("bad.png", "bad")});
    view->setText(QStringLiteral("https://example.com/导入"));
    QString errors;
    // The QML gets a plain pointer under the name "model_"; the view stays owned by this test and
    // outlives the capture.
    const QImage image = test::captureScreen(QUrl("qrc:/Tavrin/Import/ImportView.qml"),
                                             {{"model_", QVariant::fromValue<QObject*>(view.get())}}, {420, 820},
                                             "import", &errors);
    ASSERT_FALSE(image.isNull()) << errors.toStdString();
}

} // namespace
} // namespace tavrin
