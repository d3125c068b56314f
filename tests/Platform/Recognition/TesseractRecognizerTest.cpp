// Text recognition on real Tesseract over images rendered here with the Noto CJK font.
#include "Platform/Recognition/TesseractRecognizer.h"

#include "support/TextImage.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Feeds encoded images to the recognizer and checks the lines of text it returns, in order. A
// picture without text gives an empty list, while bytes that do not decode or missing models
// throw, so callers can tell the two apart.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

} // namespace

TEST(TesseractRecognizer, ReadsChineseAndEnglishLinesTopToBottom)
{
    ASSERT_FALSE(test::cjkFontFamily().isEmpty()) << "Noto Sans CJK is not installed";
    TesseractRecognizer recognizer;
    const QStringList lines = recognizer.recognize(test::textImage({"剪贴板历史记录", "Hello Tavrin 2025"}));
    EXPECT_EQ(lines, QStringList({"剪贴板历史记录", "Hello Tavrin 2025"})) << lines.join(" | ").toStdString();
    // The engine is kept: a second image on the same recognizer.
    const QStringList again = recognizer.recognize(test::textImage({"你好世界 Hello"}));
    EXPECT_EQ(again, QStringList({"你好世界 Hello"})) << again.join(" | ").toStdString();
}

TEST(TesseractRecognizer, FindsNothingInAnImageWithoutText)
{
    TesseractRecognizer recognizer;
    QImage blank(400, 300, QImage::Format_ARGB32);
    // Every pixel has zero alpha here and the second fill is opaque; neither a see-through nor a
    // coloured background may be read as characters.
    blank.fill(Qt::transparent);
    EXPECT_TRUE(recognizer.recognize(png(blank)).isEmpty());
    blank.fill(QColor(40, 120, 200));
    EXPECT_TRUE(recognizer.recognize(png(blank)).isEmpty());
}

TEST(TesseractRecognizer, UndecodableBytesAndMissingModelsAreErrors)
{
    TesseractRecognizer recognizer;
    EXPECT_THROW(recognizer.recognize("not an image"), TextRecognitionError);
    // Built outside EXPECT_THROW on purpose of the check: construction must succeed even with a
    // folder that does not exist, and the error comes only with the first recognize.
    TesseractRecognizer nowhere("chi_sim+eng", "/nonexistent/tessdata");
    EXPECT_THROW(nowhere.recognize(test::textImage({"x"})), TextRecognitionError);
}
