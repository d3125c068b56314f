// The pasteboard layer: type mapping, the readers over item representations, the in-memory board and
// the real QClipboard of the offscreen platform.
#include "support/Doubles/MemoryPasteboard.h"
#include "Platform/Pasteboard/QtPasteboard.h"
#include "support/PrivateContainer.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Runs the clipboard code at three levels: the table of type identifiers, a board held in memory,
// and a Qt board over the application's one QClipboard. An item is a map from type name to bytes,
// and setItems replaces the whole contents. The image tests draw pixels with sampleImage, turn
// them into bytes here and tell by the decoded size which representation was read. The Qt tests
// share the process's clipboard, so their fixture empties it around each test. The last test swaps
// the process-wide general board and has to put it back.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // EXPECT, not ASSERT: a fatal gtest check can only stand in a function that returns void.
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// Makes a picture whose red grows by 30 per column and green by 40 per row, so a swapped, turned
// or shifted copy does not compare equal. qRgba keeps the low byte of each channel: row 8 of the 3
// by 9 picture gives 320, stored as 64. Alpha is 255 throughout, so formats without transparency
// lose nothing.
QImage sampleImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 30, y * 40, 200, 255));
    }
    return image;
}

TEST(PasteboardTypes, PhoneIdentifiersMapToMimeTypes)
{
    // Several identifiers may share one MIME type, letter case is ignored, and a name that is
    // already a MIME type comes back unchanged. An identifier without a mapping, the empty one
    // included, gives no value rather than a default type.
    const struct {
        const char* identifier;
        std::optional<QString> mime;
    } cases[] = {
        {"public.utf8-plain-text", QStringLiteral("text/plain")},
        {"public.plain-text", QStringLiteral("text/plain")},
        {"public.url", QStringLiteral("text/uri-list")},
        {"public.html", QStringLiteral("text/html")},
        {"public.rtf", QStringLiteral("text/rtf")},
        {"public.png", QStringLiteral("image/png")},
        {"public.jpeg", QStringLiteral("image/jpeg")},
        {"com.compuserve.gif", QStringLiteral("image/gif")},
        {"public.heic", QStringLiteral("image/heic")},
        {"Public.PNG", QStringLiteral("image/png")},
        {"application/x-tavrin-event", QStringLiteral("application/x-tavrin-event")},
        {"public.utf16-plain-text", std::nullopt},
        {"public.movie", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Pasteboard::mimeType(QString::fromLatin1(c.identifier)), c.mime) << c.identifier;
}

TEST(MemoryPasteboard, ReadersTakeTheFirstItemHoldingTheTypeOrAnAlias)
{
    // Starts at a chosen count, so the steps below can be checked as plain numbers: 41 at first,
    // 42 after the first setItems, 43 after the second.
    MemoryPasteboard board(41);
    EXPECT_EQ(board.changeCount(), 41);
    EXPECT_FALSE(board.string());
    EXPECT_FALSE(board.hasImages());

    // The first item has no plain text, so string() goes on to the second, where the charset
    // parameter does not hide the type. HTML is in the first and third items and the first wins.
    // The rich text is found although it is stored as application/rtf.
    board.setItems({
        {{QStringLiteral("text/html"), "<b>first</b>"}},
        {{QStringLiteral("text/plain;charset=utf-8"), "第二"}, {QStringLiteral("application/rtf"), "{\\rtf1}"}},
        {{QStringLiteral("text/plain"), "third"}, {QStringLiteral("text/html"), "<i>third</i>"}},
    });
    EXPECT_EQ(board.changeCount(), 42);
    EXPECT_EQ(board.string(), QStringLiteral("第二"));
    EXPECT_EQ(board.data(Pasteboard::htmlType), QByteArray("<b>first</b>"));
    EXPECT_EQ(board.data(Pasteboard::rtfType), QByteArray("{\\rtf1}"));
    // A type that no item holds gives no value, which differs from a value of zero bytes.
    EXPECT_FALSE(board.data(Pasteboard::markerType));
    ASSERT_EQ(board.items().size(), 3u);
    EXPECT_EQ(board.items()[2].at(QStringLiteral("text/html")), QByteArray("<i>third</i>"));

    // Emptying the board is a change like any other and moves the count too.
    board.setItems({});
    EXPECT_EQ(board.changeCount(), 43);
    EXPECT_TRUE(board.items().empty());
}

TEST(MemoryPasteboard, ImagePrefersPngAndSkipsWhatDoesNotDecode)
{
    const QImage png = sampleImage(6, 4);
    const QImage other = sampleImage(3, 9);
    MemoryPasteboard board;

    // The sizes tell the representations apart: 6 by 4 can only be the PNG, 3 by 9 only the BMP.
    // The BMP is listed first, so listing order does not decide.
    board.setItems({{{QStringLiteral("image/bmp"), encoded(other, "BMP")}, {Pasteboard::pngType, encoded(png, "PNG")}}});
    ASSERT_TRUE(board.hasImages());
    ASSERT_TRUE(board.image());
    EXPECT_EQ(board.image()->image.size(), QSize(6, 4));

    // A broken PNG falls back to the next representation, then to the next item.
    board.setItems({{{Pasteboard::pngType, "not a png"}, {QStringLiteral("image/bmp"), encoded(other, "BMP")}}});
    ASSERT_TRUE(board.image());
    EXPECT_EQ(board.image()->image.size(), QSize(3, 9));
    // The first item holds nothing but a JPEG that does not decode, so the reader has to go on to
    // the second item.
    board.setItems({{{Pasteboard::jpegType, "broken"}}, {{Pasteboard::pngType, encoded(png, "PNG")}}});
    ASSERT_TRUE(board.image());
    EXPECT_EQ(board.image()->image.size(), QSize(6, 4));

    board.setItems({{{Pasteboard::pngType, "broken"}, {Pasteboard::plainTextType, "text"}}});
    // hasImages goes by the types present and does not decode, so it can be true while image() is
    // empty. Code that asks the first must still check the second.
    EXPECT_TRUE(board.hasImages());
    EXPECT_FALSE(board.image());
}

TEST(MemoryPasteboard, ImageIsTurnedUpright)
{
    QByteArray tiff;
    QBuffer buffer(&tiff);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    // TIFF support comes from an optional Qt plugin; without it the test has no input and is
    // skipped, not failed.
    if (!writer.supportsOption(QImageIOHandler::ImageTransformation))
        GTEST_SKIP() << "no TIFF writer with orientation";
    // The writer records the turn as orientation metadata beside pixels that stay 6 by 4. A reader
    // that ignores it would report 6 by 4; applying the quarter turn gives the 4 by 6 expected
    // below.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(sampleImage(6, 4)));

    MemoryPasteboard board;
    board.setItems({{{QStringLiteral("image/tiff"), tiff}}});
    ASSERT_TRUE(board.image());
    EXPECT_EQ(board.image()->image.size(), QSize(4, 6));
}

// Boards made without a count file keep theirs in the container: a private one.
[[maybe_unused]] auto* const container = test::addPrivateContainer();

// The clipboard belongs to the application and outlives each test, so it is emptied before a test,
// against earlier contents, and after it, for whatever runs next.
class QtPasteboardTest : public ::testing::Test {
protected:
    void SetUp() override { QGuiApplication::clipboard()->clear(); }
    void TearDown() override { QGuiApplication::clipboard()->clear(); }
    QClipboard& clipboard() { return *QGuiApplication::clipboard(); }
};

TEST_F(QtPasteboardTest, EveryProgramReadsOneCountThatMovesOncePerCopy)
{
    QTemporaryDir container;
    ASSERT_TRUE(container.isValid());
    const QString file = container.filePath(QStringLiteral("change-count"));
    // The app and the keyboard: two programs on one count file, both told of every change.
    QtPasteboard app(file);
    QtPasteboard keyboard(file);
    // The start value is not fixed, only at least 4294967296, so everything below is checked
    // relative to it.
    const std::int64_t start = app.changeCount();
    EXPECT_GE(start, std::int64_t{1} << 32);
    EXPECT_EQ(keyboard.changeCount(), start);
    // A program started later finds the same count for the same contents.
    EXPECT_EQ(QtPasteboard(file).changeCount(), start);

    clipboard().setText(QStringLiteral("one"));
    // The keyboard is asked first here and the app first after the next copy: the count must not
    // depend on which program looks first.
    EXPECT_EQ(keyboard.changeCount(), start + 1);
    EXPECT_EQ(app.changeCount(), start + 1);
    // The same text copied again is a new copy, counted once although both programs heard of it.
    clipboard().setText(QStringLiteral("one"));
    EXPECT_EQ(app.changeCount(), start + 2);
    EXPECT_EQ(keyboard.changeCount(), start + 2);
    // The app's own write counts once as well, not once for the write and again when the clipboard
    // reports the change.
    app.setItems({{{Pasteboard::plainTextType, "two"}}});
    EXPECT_EQ(keyboard.changeCount(), start + 3);
    EXPECT_EQ(app.changeCount(), start + 3);
    // Reading the count does not move it.
    EXPECT_EQ(app.changeCount(), app.changeCount());
    EXPECT_EQ(QtPasteboard(file).changeCount(), start + 3);

    // Another container starts elsewhere.
    QTemporaryDir other;
    EXPECT_NE(QtPasteboard(other.filePath(QStringLiteral("change-count"))).changeCount(), start + 3);
}

// The count file is not flushed to the disk: after a power cut it may be empty or hold zeros.
TEST_F(QtPasteboardTest, ACountFileLeftDamagedStartsANewCountThatMovesAgain)
{
    // An empty file, one of 24 zero bytes, and one with digits but cut short. Each gets a folder
    // of its own, so no case sees the file another one repaired.
    for (const QByteArray& damaged : {QByteArray(), QByteArray(24, '\0'), QByteArray("12 ")}) {
        QTemporaryDir container;
        ASSERT_TRUE(container.isValid());
        const QString file = container.filePath(QStringLiteral("change-count"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(damaged);
        // Closing writes out QFile's buffer; the board below has to find the damaged bytes on
        // opening.
        out.close();
        QtPasteboard board(file);
        const std::int64_t start = board.changeCount();
        // Nothing is salvaged: "12 " does not resume at 12, since the new start is again at least
        // 4294967296.
        EXPECT_GE(start, std::int64_t{1} << 32);
        clipboard().setText(QStringLiteral("after"));
        EXPECT_EQ(board.changeCount(), start + 1);
        // A fresh board knows only the file, so finding the same count shows that the file was
        // repaired, not just the first board's memory.
        EXPECT_EQ(QtPasteboard(file).changeCount(), start + 1) << "written whole again";
    }
}

TEST_F(QtPasteboardTest, WithoutACountFileTheCountStillMovesWithEveryChange)
{
    // The parent folder does not exist, so the file can be neither opened nor created.
    QtPasteboard alone(QStringLiteral("/nonexistent/tavrin/change-count"));
    const std::int64_t start = alone.changeCount();
    clipboard().setText(QStringLiteral("three"));
    EXPECT_EQ(alone.changeCount(), start + 1);
    clipboard().setText(QStringLiteral("three"));
    EXPECT_EQ(alone.changeCount(), start + 2);
    EXPECT_EQ(alone.changeCount(), start + 2);
}

TEST_F(QtPasteboardTest, ReadsWhatAnotherApplicationPut)
{
    QtPasteboard board;
    EXPECT_TRUE(board.itemTypes().empty());
    EXPECT_FALSE(board.string());

    // On the heap because setMimeData takes ownership; it must not be deleted here.
    auto* mime = new QMimeData;
    mime->setText(QStringLiteral("你好 world"));
    mime->setHtml(QStringLiteral("<b>你好</b> world"));
    mime->setData(QStringLiteral("text/rtf"), "{\\rtf1 hi}");
    mime->setData(Pasteboard::markerType, R"({"v":1,"event":"x"})");
    clipboard().setMimeData(mime);

    // A QMimeData is one set of formats, so everything another application offers reads as a
    // single item.
    ASSERT_EQ(board.itemTypes().size(), 1u);
    EXPECT_EQ(board.string(), QStringLiteral("你好 world"));
    EXPECT_EQ(board.data(Pasteboard::htmlType), QStringLiteral("<b>你好</b> world").toUtf8());
    EXPECT_EQ(board.data(Pasteboard::rtfType), QByteArray("{\\rtf1 hi}"));
    EXPECT_EQ(board.data(Pasteboard::markerType), QByteArray(R"({"v":1,"event":"x"})"));
    EXPECT_FALSE(board.hasImages());
}

TEST_F(QtPasteboardTest, AnImageHeldOnlyAsQImageReadsAsPng)
{
    QtPasteboard board;
    const QImage image = sampleImage(5, 7);
    clipboard().setImage(image);

    ASSERT_TRUE(board.hasImages());
    ASSERT_EQ(board.itemTypes().size(), 1u);
    // Qt holds such an image under a name of its own. The board lists PNG in its place, so callers
    // meet only a real format.
    EXPECT_TRUE(board.itemTypes()[0].contains(Pasteboard::pngType));
    EXPECT_FALSE(board.itemTypes()[0].contains(QStringLiteral("application/x-qt-image")));
    const std::optional<QByteArray> png = board.data(Pasteboard::pngType);
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    ASSERT_TRUE(board.image());
    // PNG is lossless but may decode to another pixel layout, and QImage's comparison looks at the
    // format too, hence the conversion.
    EXPECT_EQ(board.image()->image.convertToFormat(QImage::Format_ARGB32), image);
}

TEST_F(QtPasteboardTest, WritesOneItemWithEveryRepresentation)
{
    QtPasteboard board;
    const QByteArray png = encoded(sampleImage(2, 2), "PNG");
    // The clipboard has room for one item, so the two are merged: for a type both hold the first
    // item's value stays ("marker", not "later"), and the second adds only the text the first
    // lacks.
    board.setItems({{{Pasteboard::markerType, "marker"}, {Pasteboard::pngType, png}},
                    {{Pasteboard::markerType, "later"}, {Pasteboard::plainTextType, "text"}}});

    const QMimeData* mime = clipboard().mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->data(Pasteboard::markerType), QByteArray("marker"));
    EXPECT_EQ(mime->data(Pasteboard::pngType), png);
    EXPECT_EQ(mime->text(), QStringLiteral("text"));
    EXPECT_EQ(board.items().size(), 1u);
    EXPECT_EQ(board.image()->image.size(), QSize(2, 2));

    board.setItems({});
    // No items means an empty list, not one item without types.
    EXPECT_TRUE(board.itemTypes().empty());
}

TEST(GeneralPasteboard, IsTheSystemClipboardUnlessReplaced)
{
    Pasteboard& system = Pasteboard::general();
    EXPECT_NE(dynamic_cast<QtPasteboard*>(&system), nullptr);
    MemoryPasteboard memory;
    // The board is used in place, not copied, so it must stay alive for as long as it is the
    // general one.
    Pasteboard::setGeneral(&memory);
    EXPECT_EQ(&Pasteboard::general(), &memory);
    // Has to happen before memory goes out of scope, or general() would refer to a destroyed
    // board. Null brings back the very same system board as before.
    Pasteboard::setGeneral(nullptr);
    EXPECT_EQ(&Pasteboard::general(), &system);
}

} // namespace
} // namespace tavrin
