// Image facts are read from the file's header, never by decoding the whole picture.
#include "Shared/Model/ClipPresentation.h"

#include "Shared/Model/DeviceIdentity.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/DeviceKind.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <cmath>

namespace tavrin::ClipPresentation {

namespace {

// Turns a record into what a screen shows: labels, relative times, keys for its source device, and
// pictures. Everything about an image starts at imageURL, which has LocalHistory put a readable
// copy on disk or picks the placeholder; imageInformation and metadata then read only its header,
// while image and thumbnail decode it. No result is kept between calls, so each one opens the file
// again. Missing data leads to a fallback text or to nothing.
const QString htmlKey = QStringLiteral("HTML Format");
const QString rtfKey = QStringLiteral("Rich Text Format");
const QString separator = QStringLiteral(" · ");

// The placeholder picture delivered beside each program that shows records.
std::optional<QString> placeholderPicture()
{
    // applicationDirPath needs an application object, so a program without one gets no
    // placeholder.
    if (!QCoreApplication::instance())
        return std::nullopt;
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/landscape.jpg");
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

struct Header {
    int width = 0;
    int height = 0;
    QString format;
};

// Nothing is returned for an unreadable file, and also for a format whose reader cannot tell the
// size beforehand. The size is as stored, before any rotation.
std::optional<Header> headerOf(const QString& path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid())
        return std::nullopt;
    return Header{size.width(), size.height(), QString::fromLatin1(reader.format())};
}

QString formatName(const QString& type)
{
    if (type.contains(u"png"))
        return QStringLiteral("PNG 图片");
    if (type.contains(u"heic") || type.contains(u"heif"))
        return QStringLiteral("HEIC 图片");
    if (type.contains(u"jpeg"))
        return QStringLiteral("JPEG 图片");
    return QStringLiteral("图片");
}

bool hasFormat(const Clip& clip, const QString& key)
{
    return clip.formats && clip.formats->count(key);
}

} // namespace

QString symbol(const Clip& clip)
{
    switch (clip.kind) {
    case Clip::Kind::text:
        return QStringLiteral("doc.text");
    case Clip::Kind::link:
        return QStringLiteral("link");
    case Clip::Kind::image:
        return QStringLiteral("photo");
    }
    return QStringLiteral("doc.text");
}

QString relativeTime(const Clip& clip, Date now)
{
    if (!clip.capturedAt)
        return clip.time;
    const double minutes = std::trunc(now.secondsSince(*clip.capturedAt) / 60);
    // Written as a negation so that a not-a-number difference lands here too, along with capture
    // times in the future. 59 seconds give 0.98, cut to 0.
    if (!(minutes >= 1))
        return QStringLiteral("刚刚");
    // The cap keeps the cast within 64 bits for absurd dates.
    const auto m = static_cast<std::int64_t>(std::min(minutes, 9.0e15));
    if (m < 60)
        return QString::number(m) + QStringLiteral(" 分钟前");
    // Whole units are cut, not rounded: 90 minutes show as 1 hour, 1439 as 23 hours, 1440 as 1
    // day.
    if (m >= 1440)
        return QString::number(m / 1440) + QStringLiteral(" 天前");
    return QString::number(m / 60) + QStringLiteral(" 小时前");
}

QString compactMetadata(const Clip& clip, Date now)
{
    const std::optional<ImageInformation> info = imageInformation(clip);
    // An image shows its size here, "800 × 600 px" becoming "800 × 600"; other records, and images
    // without a readable header, show their source. The QString copy is there because remove edits
    // in place.
    const QString middle = info ? QString(info->dimensions).remove(QStringLiteral(" px")) : clip.source;
    return sourceDeviceLabel(clip) + separator + middle + separator + relativeTime(clip, now);
}

std::optional<ImageInformation> imageInformation(const Clip& clip)
{
    if (clip.kind != Clip::Kind::image)
        return std::nullopt;
    const std::optional<QString> path = imageURL(clip);
    if (!path)
        return std::nullopt;
    const std::optional<Header> header = headerOf(*path);
    if (!header)
        return std::nullopt;
    const QFileInfo file(*path);
    return ImageInformation{
        QString::number(header->width) + QStringLiteral(" × ") + QString::number(header->height) + QStringLiteral(" px"),
        file.exists() ? file.size() : 0, formatName(header->format)};
}

QString sourceDeviceLabel(const Clip& clip)
{
    // A name stored in the record wins over the present one, so a renamed device keeps its old
    // name on old records.
    if (clip.deviceName)
        return *clip.deviceName;
    if (DeviceKind::isLocal(clip.device))
        return DeviceIdentity::name();
    return QStringLiteral("未知设备");
}

QString sourceDeviceKey(const Clip& clip)
{
    // Local is tested first so that this computer has one key whatever else the record holds. The
    // prefixes keep an origin id from equaling a key built from label and device.
    if (DeviceKind::isLocal(clip.device))
        return QStringLiteral("local");
    if (clip.originDeviceID)
        return QStringLiteral("device:") + *clip.originDeviceID;
    return QStringLiteral("legacy:") + sourceDeviceLabel(clip) + u':' + clip.device;
}

QString platformLabel(const Clip& clip)
{
    if (clip.originPlatform)
        return DeviceKind::shownPlatform(*clip.originPlatform);
    if (DeviceKind::isLocal(clip.device))
        return DeviceKind::shownPlatform(DeviceKind::platform(true));
    return QStringLiteral("来源设备");
}

QString deletionNote(const QString& title)
{
    return QStringLiteral("将删除“%1”。").arg(title);
}

QString copyTimeLabel(const Clip& clip)
{
    if (!clip.capturedAt)
        return QStringLiteral("未记录");
    const QDateTime local = clip.capturedAt->toQDateTime().toLocalTime();
    // In the interface's language whatever the system's is: a numeric date and the time with seconds.
    const QLocale locale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    return locale.toString(local.date(), QLocale::ShortFormat) + u' ' + locale.toString(local.time(), QStringLiteral("HH:mm:ss"));
}

std::optional<QString> imageURL(const Clip& clip)
{
    // Checked before the kind, so a file name counts on other kinds as well. An invalid name or a
    // failed decryption yields nothing, and the placeholder does not step in.
    if (clip.imageFile) {
        try {
            return LocalHistory::imageURL(*clip.imageFile);
        } catch (...) {
            return std::nullopt;
        }
    }
    if (clip.kind == Clip::Kind::image)
        return placeholderPicture();
    return std::nullopt;
}

QString formatLabel(const Clip& clip)
{
    if (clip.kind == Clip::Kind::image) {
        const std::optional<ImageInformation> info = imageInformation(clip);
        return info ? info->format : QStringLiteral("图片");
    }
    if (hasFormat(clip, rtfKey))
        return hasFormat(clip, htmlKey) ? QStringLiteral("富文本 / HTML · RTF") : QStringLiteral("富文本 / RTF");
    if (hasFormat(clip, htmlKey))
        return QStringLiteral("富文本 / HTML");
    return clip.kind == Clip::Kind::link ? QStringLiteral("链接 / 纯文本") : QStringLiteral("纯文本");
}

QString metadata(const Clip& clip, Date now)
{
    QStringList parts;
    if (clip.kind == Clip::Kind::image) {
        parts.append(QStringLiteral("图片"));
        if (const std::optional<QString> path = imageURL(clip))
            if (const std::optional<Header> header = headerOf(*path))
                parts.append(QString::number(header->width) + QStringLiteral(" × ") + QString::number(header->height));
    }
    parts.append(clip.source);
    parts.append(sourceDeviceLabel(clip));
    parts.append(relativeTime(clip, now));
    return parts.join(separator);
}

std::optional<QImage> image(const Clip& clip)
{
    const std::optional<QString> path = imageURL(clip);
    if (!path)
        return std::nullopt;
    QImageReader reader(*path);
    // Turns the picture as its orientation metadata asks; the reader leaves that off by default.
    reader.setAutoTransform(true);
    QImage decoded = reader.read();
    if (decoded.isNull())
        return std::nullopt;
    return decoded;
}

std::optional<QImage> thumbnail(const Clip& clip)
{
    const std::optional<QString> path = imageURL(clip);
    if (!path)
        return std::nullopt;
    QImageReader reader(*path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The scaled size must be set before read, so the decoder can shrink while reading. Smaller
    // pictures keep their size, and an unknown size means a full decode. The box is square, so a
    // quarter turn still fits; expandedTo saves a very thin picture from a side of 0.
    if (size.isValid() && std::max(size.width(), size.height()) > thumbnailSide)
        reader.setScaledSize(size.scaled(thumbnailSide, thumbnailSide, Qt::KeepAspectRatio).expandedTo({1, 1}));
    QImage decoded = reader.read();
    if (decoded.isNull())
        return std::nullopt;
    return decoded;
}

} // namespace tavrin::ClipPresentation
