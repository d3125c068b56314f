// Content fingerprints and the one image form the history stores (upright PNG within fixed limits).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace tavrin {

class Clock;
class HistoryStore;

namespace ImageImport {

inline constexpr qsizetype maxInputBytes = 33'554'432;
inline constexpr qsizetype maxPngBytes = 33'554'432;
inline constexpr double maxPixels = 16'000'000;
// The failure of a picture that cannot be read or is past the limits above.
inline const QString unreadableMessage = QStringLiteral("图片无法读取或超过 32 MiB / 1600 万像素限制");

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
// Whether normalize refuses data for its size alone, judged from the byte count and the header's
// pixel size without decoding a pixel. False when the header cannot be read.
bool exceedsLimits(const QByteArray& data);

// The title an image record carries until its text is read: "图片 · 1170 × 2532".
QString placeholderTitle(int width, int height);

// Image titles by text recognition, done by the process's ImageImportTitles worker.
// The title from the recognised lines (ImageImportTitles::title).
QString imageTitle(const QStringList& lines);
// Starts this process's image-title worker on a background thread unless one is running, and returns
// at once; does nothing in the keyboard and share programs. The worker keeps the store alive while it
// runs and lets go of it before it ends.
void scheduleTitles(std::shared_ptr<HistoryStore> store);
// The same with the clock the retry times are read from (tests); the clock must outlive the worker.
void scheduleTitles(std::shared_ptr<HistoryStore> store, const Clock& clock);
// Blocks until no worker is running and its thread has ended.
void waitForTitles();

} // namespace ImageImport
} // namespace tavrin
