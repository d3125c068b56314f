// Decoding goes through QImageReader so that the size limits are read from the header before any pixel
// is decoded; the fingerprint re-creates the premultiplied drawing the phone hashes, rounding included.
#include "Shared/Model/Capture/ImageImport.h"

#include "Platform/Core/Clock.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/Capture/ImageImportTitles.h"
#include "Shared/Model/ClipboardFailure.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

namespace tavrin::ImageImport {

namespace {

const QString& unreadable = unreadableMessage;

bool withinPixelLimit(qint64 width, qint64 height)
{
    // Both limits are inclusive: 4000 × 4000 makes exactly 16,000,000 and passes, 4001 × 4000
    // makes 16,004,000 and is refused. A zero or negative side fails first.
    return width >= 1 && height >= 1 && double(width) * double(height) <= maxPixels;
}

// Colour values are hashed in the device RGB space, which is sRGB.
void toDeviceRgb(QImage& image)
{
    // An image without a valid colour space keeps its values and is hashed as if they were sRGB
    // already.
    const QColorSpace space = image.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
}

} // namespace

QString digest(const QByteArray& data, const QString& prefix)
{
    // The prefix's closing zero byte survives toUtf8, since a QString carries its length.
    return QString::fromLatin1(Crypto::sha256(prefix.toUtf8() + data).toHex());
}

QString textFingerprint(const QString& text)
{
    return digest(text.toUtf8(), textPrefix);
}

QString fingerprint(const QByteArray& data)
{
    const auto undecodable = [] { return ClipboardFailure::unavailable("图片无法解码"); };
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // An orientation tag must not change the hash, which covers the grid as stored.
    // currentFingerprint normalises first, so the grid it passes is already upright.
    reader.setAutoTransform(false);
    const QSize declared = reader.size();
    // A header that gives no size is let through here; the check after decoding then decides.
    if (declared.isValid() && !withinPixelLimit(declared.width(), declared.height()))
        throw undecodable();
    QImage image = reader.read();
    if (image.isNull() || !withinPixelLimit(image.width(), image.height()))
        throw undecodable();
    toDeviceRgb(image);

    // Drawing into a premultiplied context, then undoing it, is what the other devices hash.
    const QImage drawn = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (drawn.isNull())
        throw ClipboardFailure::unavailable("图片像素无法读取");

    const int width = drawn.width();
    const int height = drawn.height();
    // Widened before multiplying, so that the row and buffer sizes are not computed in int.
    const qsizetype rowBytes = qsizetype(width) * 4;
    QByteArray stream;
    // 22 is the 14 bytes of the image prefix, zero byte included, plus 8 for width and height.
    stream.reserve(22 + rowBytes * height);
    stream.append(imagePrefix.toUtf8());
    char size[8];
    // The byte order is fixed whatever the host: a width of 1170 (0x0492) gives 92 04 00 00.
    qToLittleEndian<quint32>(quint32(width), size);
    qToLittleEndian<quint32>(quint32(height), size + 4);
    stream.append(size, 8);
    const qsizetype start = stream.size();
    stream.resize(start + rowBytes * height);
    // Taken only after the resize, which may move the buffer.
    auto* out = reinterpret_cast<uchar*>(stream.data() + start);
    for (int y = 0; y < height; ++y) {
        const uchar* in = drawn.constScanLine(y);
        for (qsizetype x = 0; x < rowBytes; x += 4, in += 4, out += 4) {
            const unsigned a = in[3];
            // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 =
            // 128. Alpha 0 skips the division and writes zeros, so fully transparent pixels all
            // hash alike; at alpha 255 the colour comes out unchanged.
            for (int c = 0; c < 3; ++c)
                out[c] = a == 0 ? 0 : uchar(std::min(255u, (in[c] * 255u + a / 2) / a));
            out[3] = uchar(a);
        }
    }
    return QString::fromLatin1(Crypto::sha256(stream).toHex());
}

bool exceedsLimits(const QByteArray& data)
{
    // The byte count is compared first, so oversized data never reaches the reader.
    if (data.size() > maxInputBytes)
        return true;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    return declared.isValid() && !withinPixelLimit(declared.width(), declared.height());
}

QString placeholderTitle(int width, int height)
{
    return QStringLiteral("图片 · %1 × %2").arg(width).arg(height);
}

Normalized normalize(const QByteArray& data)
{
    if (data.size() > maxInputBytes)
        throw ClipboardFailure::unavailable(unreadable);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        throw ClipboardFailure::unavailable(unreadable);
    // The header's pixel size, read without decoding: a huge image is refused here.
    const QSize declared = reader.size();
    // Stricter than fingerprint: a size the header does not give is refused too.
    if (!declared.isValid() || !withinPixelLimit(declared.width(), declared.height()))
        throw ClipboardFailure::unavailable(unreadable);

    // Must be set before read, which applies the orientation while decoding.
    reader.setAutoTransform(true);
    const QImage upright = reader.read();
    if (upright.isNull())
        throw ClipboardFailure::unavailable("图片解码失败");

    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "png");
    if (!writer.canWrite())
        throw ClipboardFailure::unavailable("图片编码失败");
    // Measured after encoding, because a small lossy input can grow past the limit as PNG.
    if (!writer.write(upright) || png.size() > maxPngBytes)
        throw ClipboardFailure::unavailable("图片编码后超过大小限制");
    // The size is that of the turned image: a stored 4032 × 3024 with a quarter turn returns 3024
    // × 4032. The pixel count stays the same, so the earlier limit still holds.
    return {png, upright.width(), upright.height()};
}

QString imageTitle(const QStringList& lines)
{
    return ImageImportTitles::title(lines);
}

void scheduleTitles(std::shared_ptr<HistoryStore> store)
{
    ImageImportTitles::process().schedule(std::move(store), Clock::system());
}

void scheduleTitles(std::shared_ptr<HistoryStore> store, const Clock& clock)
{
    ImageImportTitles::process().schedule(std::move(store), clock);
}

void waitForTitles()
{
    // By the time this returns the worker has also dropped its share of the store, which it resets
    // before clearing its running flag.
    ImageImportTitles::process().wait();
}

} // namespace tavrin::ImageImport
