// Text recognition on real Tesseract over images rendered here with the Noto CJK font.
#include "Platform/TesseractRecognizer.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Draws known text into an image, encodes it as PNG bytes and compares what the recognizer reads
// with what was drawn. The font lookup runs once per process and feeds the drawing helper, whose
// output goes through the PNG helper to `recognize`. If the font file can't be loaded, the family
// is empty, which the reading test asserts against before it recognizes anything.
QString cjkFamily()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // The collection file holds several families; one with "SC" in its name is preferred, else
        // the first is taken, or an empty string when there are none.
        for (const QString& f : families)
            if (f.contains("SC"))
                return f;
        return families.value(0);
    }();
    return family;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

QByteArray rendered(const QStringList& lines)
{
    // Two lines give a height of 260 with baselines at 90 and 180, so 80 pixels stay free below
    // the last one.
    QImage image(900, 80 + 90 * int(lines.size()), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(cjkFamily());
    font.setPixelSize(48);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(40, 90 + 90 * i, lines[i]);
    // Painting has to end before the image is encoded, while the painter is still in scope.
    painter.end();
    return png(image);
}

} // namespace

TEST(TesseractRecognizer, ReadsChineseAndEnglishLinesTopToBottom)
{
    ASSERT_FALSE(cjkFamily().isEmpty()) << "Noto Sans CJK is not installed";
    TesseractRecognizer recognizer;
    const QStringList lines = recognizer.recognize(rendered({"剪贴板历史记录", "Hello Tavrin 2025"}));
    EXPECT_EQ(lines, QStringList({"剪贴板历史记录", "Hello Tavrin 2025"})) << lines.join(" | ").toStdString();
    // The engine is kept: a second image on the same recognizer.
    const QStringList again = recognizer.recognize(rendered({"你好世界 Hello"}));
    EXPECT_EQ(again, QStringList({"你好世界 Hello"})) << again.join(" | ").toStdString();
}

TEST(TesseractRecognizer, FindsNothingInAnImageWithoutText)
{
    TesseractRecognizer recognizer;
    QImage blank(400, 300, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    EXPECT_TRUE(recognizer.recognize(png(blank)).isEmpty());
    blank.fill(QColor(40, 120, 200));
    EXPECT_TRUE(recognizer.recognize(png(blank)).isEmpty());
}

TEST(TesseractRecognizer, UndecodableBytesAndMissingModelsAreErrors)
{
    TesseractRecognizer recognizer;
    EXPECT_THROW(recognizer.recognize("not an image"), TextRecognitionError);
    // Construction stands outside the expectation, so missing models must surface on the first
    // `recognize`. The image is a valid one, which leaves the models as the cause.
    TesseractRecognizer nowhere("chi_sim+eng", "/nonexistent/tessdata");
    EXPECT_THROW(nowhere.recognize(rendered({"x"})), TextRecognitionError);
}
