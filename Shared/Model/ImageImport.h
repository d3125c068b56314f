// Content fingerprints and the one image form the history stores (upright PNG within fixed limits).
#pragma once

#include <QByteArray>
#include <QString>

namespace tavrin {

namespace ImageImport {

inline constexpr qsizetype maxInputBytes = 33'554'432;
inline constexpr qsizetype maxPngBytes = 33'554'432;
inline constexpr double maxPixels = 16'000'000;

// Scheme prefixes, closing zero byte included: it is hashed.
inline const QString textPrefix = QStringLiteral("text/v1") + QChar(u'\0');
inline const QString imagePrefix = QStringLiteral("image/rgba/v1") + QChar(u'\0');

struct Normalized {
    QByteArray data;
    int width = 0;
    int height = 0;
};

// Lowercase hex SHA-256 of the UTF-8 prefix followed by data.
QString digest(const QByteArray& data, const QString& prefix);
// The text scheme: digest of the text's UTF-8 bytes exactly as stored.
QString textFingerprint(const QString& text);
// The image scheme over the stored pixel grid (no orientation applied) of the first image:
// width and height as little-endian u32, then un-premultiplied RGBA rows, top row first.
QString fingerprint(const QByteArray& data);
// The first image re-rendered upright at full size and encoded as PNG.
Normalized normalize(const QByteArray& data);

} // namespace ImageImport
} // namespace tavrin
