// Content fingerprints and image normalisation: the wire vectors, container independence, orientation,
// size limits and every failure message.
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Capture/ImageImport.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Encodes through QImageWriter into memory. The check is EXPECT rather than ASSERT because ASSERT
// needs a void function, so a format that cannot be written is recorded as a failure and the test
// goes on with whatever bytes there are.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return bytes;
}

// With autoTransform left off, this gives the pixel grid as the container stores it, ignoring any
// orientation tag. A failed read gives a null image without recording a test failure.
QImage decoded(const QByteArray& bytes, bool autoTransform = false)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(autoTransform);
    return reader.read();
}

// The generator starts from the same seed on each call, so equal sizes and alpha choices give
// equal pixels in every run. Without alpha the top byte is forced to 0xff: 0x12345678 becomes
// 0xff345678, which is what Format_RGB32 expects.
QImage noise(int width, int height, bool alpha)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, random.generate() | (alpha ? 0 : 0xff000000u));
    return image;
}

// Hex in lower case, two characters a byte, so the 32 byte hash becomes 64 characters, the form in
// which the vectors below are written.
QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(Crypto::sha256(bytes).toHex());
}

// The image scheme's stream built by hand from RGBA quadruples, top row first.
QString expectedImageFingerprint(int width, int height, const QByteArray& rgba)
{
    // The tag is 13 characters, and the zero byte appended next makes it the 14 bytes that
    // imagePrefix must have.
    QByteArray stream("image/rgba/v1", 13);
    stream.append('\0');
    char size[8];
    // Written byte by byte in a fixed order, whatever the machine's own is: a width of 1 becomes
    // 01 00 00 00.
    qToLittleEndian<quint32>(quint32(width), size);
    qToLittleEndian<quint32>(quint32(height), size + 4);
    stream.append(size, 8);
    // The length is not checked here, so the caller must pass exactly 4 * width * height bytes.
    stream.append(rgba);
    return sha256Hex(stream);
}

// A JPEG with an EXIF APP1 segment holding only the orientation tag, inserted after SOI.
QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation)
{
    // The lengths are given explicitly throughout because the literals hold zero bytes; without
    // them each would end at its first zero.
    QByteArray exif("Exif\0\0", 6);
    exif.append("MM\0\x2a\0\0\0\x08", 8);            // big-endian TIFF header, IFD0 at offset 8
    exif.append("\0\x01", 2);                        // one entry
    exif.append("\x01\x12\0\x03\0\0\0\x01", 8);      // Orientation, SHORT, count 1
    // A SHORT sits at the front of the four byte value field, with the rest filled up by zeros:
    // orientation 6 becomes 00 06 00 00.
    exif.append(char(orientation >> 8)).append(char(orientation & 0xff)).append("\0\0", 2);
    exif.append("\0\0\0\0", 4);                      // no next IFD
    QByteArray segment("\xff\xe1", 2);
    // A JPEG segment length counts its own two bytes but not the marker. The block is 6 + 8 + 2 +
    // 8 + 4 + 4 = 32 bytes, so 34 is written, as 00 22.
    const quint16 length = quint16(exif.size() + 2);
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(exif);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The checksum PNG puts after each chunk, worked out bit by bit: start from all ones, use the
// reflected polynomial, invert at the end.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (char ch : bytes) {
        // The cast keeps a byte such as 0x89 from being sign-extended where char is signed, which
        // would disturb the upper 24 bits.
        crc ^= quint8(ch);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out was set.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid 1 x 1 PNG whose header claims another size: nothing but the header says how big it is.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png = encoded(noise(1, 1, false), "png");
    // IHDR comes first in a PNG: 8 bytes of signature, 4 of length and 4 of type put the width at
    // offset 16 and the height at 20.
    qToBigEndian(width, png.data() + 16);
    qToBigEndian(height, png.data() + 20);
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is
    // stored at 29. It must be computed after both sizes are written, or a decoder would reject
    // the chunk for its checksum instead of its size.
    qToBigEndian(crc32(png.mid(12, 17)), png.data() + 29);
    return png;
}

// A 1 x 1 GIF of two frames, red then blue, each an LZW stream of clear, one index, end.
QByteArray twoFrameGif()
{
    QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
    gif.append("\xff\x00\x00\x00\x00\xff", 6); // colour 0 red, colour 1 blue
    for (const char* pixels : {"\x02\x44\x01\x00", "\x02\x4c\x01\x00"}) {
        gif.append("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);
        gif.append("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02", 11);
        // Copied by count because the last of the four bytes is zero and belongs to the frame.
        gif.append(pixels, 4);
    }
    return gif.append('\x3b');
}

// Passes only if run throws a ClipboardFailure with exactly this message. Another exception type
// is not caught here and fails the whole test through gtest; a wrong message is recorded and the
// caller carries on.
void expectFailure(const std::function<void()>& run, const QString& message)
{
    try {
        run();
        ADD_FAILURE() << "no failure, expected " << message.toStdString();
    } catch (const ClipboardFailure& failure) {
        EXPECT_EQ(failure.errorDescription(), message);
    }
}

// What normalize reports when it refuses input before decoding, whether for length, pixel count or
// an unusable header. Damage found while decoding has its own message, and fingerprint uses a
// single message for all the refusals tested here.
const QString unreadable = "图片无法读取或超过 32 MiB / 1600 万像素限制";

} // namespace

TEST(ImageImportDigest, TextFingerprintVectors)
{
    EXPECT_EQ(ImageImport::textFingerprint("clip"), "9984b0b549df2bf5da9b42fe3c24f5de0963e86f54de54ee5827bf8575cef147");
    EXPECT_EQ(ImageImport::textFingerprint("你好"), "c1447a8fd41bddc4e1f5df2c91753a348e58664332e6948e21308d3efff5c392");
    // Ties the two entry points together: a text fingerprint is the digest of the UTF-8 bytes
    // under the text prefix.
    EXPECT_EQ(ImageImport::digest("clip", ImageImport::textPrefix), ImageImport::textFingerprint("clip"));
    // Seven visible characters and the closing zero byte make 8; for images it is 13 and one, 14.
    EXPECT_EQ(ImageImport::textPrefix.toUtf8().size(), 8);
    EXPECT_EQ(ImageImport::imagePrefix.toUtf8().size(), 14);
    // Empty data hashes the prefix alone; the zero byte is part of it.
    EXPECT_EQ(ImageImport::digest({}, ImageImport::textPrefix), sha256Hex(QByteArray("text/v1\0", 8)));
    // Leaving out the zero byte after the tag gives another hash, so a prefix typed by hand
    // without it will not match.
    EXPECT_NE(ImageImport::digest("clip", "text/v1"), ImageImport::textFingerprint("clip"));
    // Stored exactly: no trimming, no normalisation, line ends as they are.
    EXPECT_NE(ImageImport::textFingerprint("clip "), ImageImport::textFingerprint("clip"));
    EXPECT_NE(ImageImport::textFingerprint("a\r\n"), ImageImport::textFingerprint("a\n"));
}

TEST(ImageImportFingerprint, PixelVectors)
{
    QImage red(1, 1, QImage::Format_RGB32);
    red.setPixel(0, 0, 0xffff0000u);
    EXPECT_EQ(ImageImport::fingerprint(encoded(red, "png")),
              expectedImageFingerprint(1, 1, QByteArray("\xff\x00\x00\xff", 4)));
    // The 26 bytes the vector names.
    QByteArray stream("image/rgba/v1\0\x01\0\0\0\x01\0\0\0\xff\0\0\xff", 26);
    // This stream does not come from expectedImageFingerprint, so a mistake in that helper cannot
    // hide behind an equal mistake in the code under test. It is 14 bytes of prefix, 4 of width, 4
    // of height and 4 of pixel.
    EXPECT_EQ(ImageImport::fingerprint(encoded(red, "png")), sha256Hex(stream));

    // Held premultiplied as (128, 64, 0, 128) it enters as (255, 128, 0, 128); transparent is all zero.
    QImage pixels(2, 1, QImage::Format_RGBA8888_Premultiplied);
    uchar* line = pixels.scanLine(0);
    // Undoing the premultiplication gives 128 * 255 / 128 = 255 for red and 64 * 255 / 128 =
    // 127.5, rounded to 128, for green. The second pixel has colour left under zero alpha, which
    // must not reach the hash.
    const uchar values[8] = {128, 64, 0, 128, 10, 20, 30, 0};
    std::copy(values, values + 8, line);
    EXPECT_EQ(ImageImport::fingerprint(encoded(pixels, "png")),
              expectedImageFingerprint(2, 1, QByteArray("\xff\x80\x00\x80\0\0\0\0", 8)));

    // Rows top first, each left to right.
    QImage grid(2, 2, QImage::Format_RGB32);
    // All twelve colour bytes differ, so swapped rows, columns or channels would change the
    // result.
    grid.setPixel(0, 0, 0xff010203u);
    grid.setPixel(1, 0, 0xff040506u);
    grid.setPixel(0, 1, 0xff070809u);
    grid.setPixel(1, 1, 0xff0a0b0cu);
    EXPECT_EQ(ImageImport::fingerprint(encoded(grid, "png")),
              expectedImageFingerprint(2, 2, QByteArray("\x01\x02\x03\xff\x04\x05\x06\xff\x07\x08\x09\xff\x0a\x0b\x0c\xff", 16)));
}

TEST(ImageImportFingerprint, DoesNotDependOnTheContainer)
{
    // An odd width brings row padding into play: at three bytes a pixel a row takes 111 bytes,
    // which BMP fills up to 112. Padding that leaked into the stream would change the fingerprint.
    const QImage opaque = noise(37, 23, false);
    const QString png = ImageImport::fingerprint(encoded(opaque, "png"));
    for (const char* format : {"bmp", "ppm", "tiff"}) {
        SCOPED_TRACE(format);
        const QByteArray bytes = encoded(opaque, format);
        EXPECT_EQ(ImageImport::fingerprint(bytes), png);
        // Normalising must not change the identity of an upright image, so the bytes before and
        // after it have to agree.
        EXPECT_EQ(ImageImport::fingerprint(ImageImport::normalize(bytes).data), png);
    }
    // Translucent pixels are compared between TIFF and PNG only, since PPM has no alpha channel.
    const QImage translucent = noise(19, 11, true);
    EXPECT_EQ(ImageImport::fingerprint(encoded(translucent, "tiff")),
              ImageImport::fingerprint(encoded(translucent, "png")));
}

TEST(ImageImportNormalize, AppliesAQuarterTurnBeforeHashing)
{
    // Lossless: TIFF with its own orientation tag, checked pixel by pixel.
    const QImage stored = noise(3, 2, false);
    // The inner block ends the writer and the buffer before these bytes are read.
    QByteArray tiff;
    {
        QBuffer buffer(&tiff);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tiff");
        // If the plugin could not store the tag, the checks below would fail for a reason that has
        // nothing to do with normalize.
        ASSERT_TRUE(writer.supportsOption(QImageIOHandler::ImageTransformation));
        // This only sets the tag; the pixels are still written as a 3 x 2 grid, and turning them
        // is left to the reader.
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        ASSERT_TRUE(writer.write(stored));
    }
    const ImageImport::Normalized upright = ImageImport::normalize(tiff);
    EXPECT_EQ(upright.width, 2);
    EXPECT_EQ(upright.height, 3);
    const QImage turned = stored.transformed(QTransform().rotate(90));
    // QImage comparison also looks at the format, so the decoded image is brought to that of the
    // expected one first.
    EXPECT_EQ(decoded(upright.data).convertToFormat(QImage::Format_RGB32), turned);
    // Clockwise: the stored top-left pixel is now top-right.
    EXPECT_EQ(decoded(upright.data).pixel(1, 0), stored.pixel(0, 0));
    EXPECT_EQ(ImageImport::fingerprint(upright.data), ImageImport::fingerprint(encoded(turned, "png")));
    // The fingerprint of the container itself is of the stored grid, unturned.
    EXPECT_EQ(ImageImport::fingerprint(tiff), ImageImport::fingerprint(encoded(stored, "png")));

    // A camera JPEG stored 3000 x 2000 with EXIF orientation 6 comes back 2000 x 3000.
    QImage photo(3000, 2000, QImage::Format_RGB32);
    photo.fill(0xff336699u);
    // One white corner breaks the symmetry of the flat colour, so a turn in the wrong direction
    // gives a different picture.
    photo.setPixel(0, 0, 0xffffffffu);
    const QByteArray jpeg = withExifOrientation(encoded(photo, "jpeg"), 6);
    const ImageImport::Normalized normalized = ImageImport::normalize(jpeg);
    EXPECT_EQ(normalized.width, 2000);
    EXPECT_EQ(normalized.height, 3000);
    // JPEG is lossy, so the expected pixels come from decoding the same file without its
    // orientation and turning that, not from photo.
    const QImage rotatedByHand = decoded(jpeg).transformed(QTransform().rotate(90));
    EXPECT_EQ(ImageImport::fingerprint(normalized.data), ImageImport::fingerprint(encoded(rotatedByHand, "png")));
}

TEST(ImageImportNormalize, TakesOnlyTheFirstImageOfAnAnimation)
{
    const QByteArray gif = twoFrameGif();
    {
        QBuffer buffer;
        buffer.setData(gif);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // Makes sure the decoder really sees two frames; with a single one the rest would prove
        // nothing.
        ASSERT_EQ(reader.imageCount(), 2);
    }
    QImage red(1, 1, QImage::Format_RGB32);
    red.setPixel(0, 0, 0xffff0000u);
    QImage blue(1, 1, QImage::Format_RGB32);
    blue.setPixel(0, 0, 0xff0000ffu);
    const QString first = ImageImport::fingerprint(encoded(red, "png"));
    // The two colours must have different fingerprints, or a match with the first frame would not
    // rule out the second.
    ASSERT_NE(first, ImageImport::fingerprint(encoded(blue, "png")));

    EXPECT_EQ(ImageImport::fingerprint(gif), first);
    const ImageImport::Normalized normalized = ImageImport::normalize(gif);
    EXPECT_EQ(normalized.width, 1);
    EXPECT_EQ(normalized.height, 1);
    EXPECT_EQ(ImageImport::fingerprint(normalized.data), first);
}

TEST(ImageImportLimits, PixelCountLimitOfBothOperations)
{
    // 4000 * 4000 is exactly the 16,000,000 pixels allowed, and 4001 * 4000 = 16,004,000 is just
    // over. A flat colour compresses well, which keeps the input length limit out of this test.
    QImage atLimit(4000, 4000, QImage::Format_RGB32);
    atLimit.fill(0xff808080u);
    const QByteArray accepted = encoded(atLimit, "png");
    EXPECT_EQ(ImageImport::normalize(accepted).width, 4000);
    EXPECT_EQ(ImageImport::fingerprint(accepted).size(), 64);

    QImage over(4001, 4000, QImage::Format_RGB32);
    over.fill(0xff808080u);
    const QByteArray refused = encoded(over, "png");
    expectFailure([&] { ImageImport::normalize(refused); }, unreadable);
    expectFailure([&] { ImageImport::fingerprint(refused); }, "图片无法解码");

    // A header claiming 100000 x 100000 is refused from the header alone, never decoded.
    const QByteArray huge = pngClaiming(100000, 100000);
    // The claimed area is 10,000,000,000 pixels, a number that does not fit in 32 bits.
    expectFailure([&] { ImageImport::normalize(huge); }, unreadable);
    expectFailure([&] { ImageImport::fingerprint(huge); }, "图片无法解码");
}

TEST(ImageImportLimits, InputLengthIsCheckedBeforeDecoding)
{
    // A valid PNG padded after its end still decodes; the length alone decides.
    QByteArray padded = encoded(noise(5, 5, false), "png");
    // Fills the file up to exactly the limit; the next check pins that constant to 32 * 1024 *
    // 1024. One more byte then turns the same picture from accepted to refused.
    padded.append(QByteArray(ImageImport::maxInputBytes - padded.size(), '\0'));
    ASSERT_EQ(padded.size(), 33'554'432);
    EXPECT_EQ(ImageImport::normalize(padded).width, 5);
    padded.append('\0');
    expectFailure([&] { ImageImport::normalize(padded); }, unreadable);
}

TEST(ImageImportFailures, UndecodableInputsGiveTheirMessages)
{
    // Noise hardly compresses, so the pixel data makes up most of the file and a cut at half its
    // length falls inside it, with the header intact.
    const QByteArray png = encoded(noise(40, 40, false), "png");
    struct Case {
        const char* name;
        QByteArray bytes;
        QString normalizeMessage;
        QString fingerprintMessage;
    };
    // The first three are refused before decoding. The cut file has a good header and fails later,
    // which is the one case where normalize gives its decoding message.
    const Case cases[] = {
        {"empty", {}, unreadable, "图片无法解码"},
        {"text", "not an image at all", unreadable, "图片无法解码"},
        {"zero-size header", pngClaiming(0, 5), unreadable, "图片无法解码"},
        {"cut inside the pixel data", png.left(png.size() / 2), "图片解码失败", "图片无法解码"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure([&] { ImageImport::normalize(c.bytes); }, c.normalizeMessage);
        expectFailure([&] { ImageImport::fingerprint(c.bytes); }, c.fingerprintMessage);
    }
}

TEST(ImageImportNormalize, ReencodesAsPngKeepingPixels)
{
    const QImage image = noise(64, 48, true);
    const ImageImport::Normalized result = ImageImport::normalize(encoded(image, "bmp"));
    EXPECT_TRUE(result.data.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(result.width, 64);
    EXPECT_EQ(result.height, 48);
    const QImage back = decoded(result.data);
    // The reference is the decoded BMP and not the source image, and both sides drop to RGB32, so
    // what the BMP encoder does with alpha plays no part.
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), decoded(encoded(image, "bmp")).convertToFormat(QImage::Format_RGB32));
}
