// QClipboard behind the pasteboard interface: QMimeData formats are the types of its single item.
#include "Platform/Pasteboard/QtPasteboard.h"

#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Files/LockFile.h"
#include "Platform/Files/SharedContainer.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QRandomGenerator>
#include <QtEndian>


namespace tavrin {

namespace {

// What Qt lists for an image it holds only as a QImage (set in this process with setImageData).
const QString qtImageFormat = QStringLiteral("application/x-qt-image");

const QMimeData* currentMimeData()
{
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

// A fresh count starts far from any other container's, so counts of different devices never look alike.
std::int64_t randomStart()
{
    return QRandomGenerator::system()->bounded(qint64{1} << 32, qint64{1} << 52);
}

// The exclusive lock on the file beside the count, held until the returned value goes.
LockFile lockCount(const QString& path)
{
    LockFile lock;
    if (const int error = lock.open(path))
        throw FileError(QStringLiteral("cannot open %1").arg(path), error);
    if (const int error = lock.lock(LockFile::Mode::exclusive))
        throw FileError(QStringLiteral("cannot lock %1").arg(path), error);
    return lock;
}

struct StoredCount {
    std::int64_t count = 0;
    QByteArray digest;
};

// "<count> <hex digest>"; anything else reads as no count.
std::optional<StoredCount> readCount(const QString& path)
{
    if (!FileProtection::exists(path))
        return std::nullopt;
    const QList<QByteArray> parts = FileProtection::readAll(path).trimmed().split(' ');
    bool ok = false;
    const std::int64_t count = parts.value(0).toLongLong(&ok);
    if (parts.size() != 2 || !ok)
        return std::nullopt;
    return StoredCount{count, QByteArray::fromHex(parts[1])};
}

} // namespace

QtPasteboard::QtPasteboard(QString countFile) : countFile_(std::move(countFile))
{
    connection_ = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged,
                                   [this] { signalled_ = true; });
}

QtPasteboard::~QtPasteboard()
{
    QObject::disconnect(connection_);
}

std::int64_t QtPasteboard::changeCount() const
{
    // Nothing changed that this program heard of: another program's copy would have signalled too.
    if (seen_ && !signalled_)
        return *seen_;
    const bool signalled = std::exchange(signalled_, false);
    const QByteArray digest = contentDigest();
    std::int64_t count;
    try {
        count = sharedCount(digest, signalled);
    } catch (const FileError&) {
        count = localCount(digest, signalled);
    }
    seen_ = count;
    seenDigest_ = digest;
    return count;
}

std::int64_t QtPasteboard::sharedCount(const QByteArray& digest, bool signalled) const
{
    if (countFile_.isEmpty())
        countFile_ = SharedContainer::directory(QStringLiteral("Pasteboard")) + QStringLiteral("/change-count");
    const LockFile lock = lockCount(countFile_ + QStringLiteral(".lock"));
    const std::optional<StoredCount> stored = readCount(countFile_);
    std::int64_t count;
    if (!stored)
        count = randomStart();
    else if (stored->digest != digest)
        count = stored->count + 1;
    // The same contents copied again: moved once, by whichever program reads first after the copy.
    else if (signalled && seen_ == stored->count)
        count = stored->count + 1;
    else
        return stored->count;
    // Not flushed to the disk: the clipboard it counts does not outlive a power cut either, and a
    // file lost or damaged by one starts a new count (readCount() gives none).
    FileProtection::writeReplaceable(countFile_, QByteArray::number(count) + ' ' + digest.toHex() + '\n');
    return count;
}

std::int64_t QtPasteboard::localCount(const QByteArray& digest, bool signalled) const
{
    if (!seen_)
        return randomStart();
    return digest != seenDigest_ || signalled ? *seen_ + 1 : *seen_;
}

// Hashes the representations a scan reads: the texts, the marker and one image. Type names alone are
// left out, since the program that owns the clipboard lists other names than the programs reading it.
QByteArray QtPasteboard::contentDigest() const
{
    QByteArray stream;
    const auto append = [&stream](const QString& type, const std::optional<QByteArray>& bytes) {
        char size[8];
        qToLittleEndian<quint64>(bytes ? quint64(bytes->size()) : ~quint64{0}, size);
        stream.append(type.toUtf8()).append('\0').append(size, 8).append(bytes.value_or(QByteArray()));
    };
    for (const QString& type : {plainTextType, htmlType, rtfType, markerType})
        append(type, data(type));
    QString image;
    for (const QStringList& types : itemTypes()) {
        for (const QString& type : types) {
            if (type == pngType || (image.isEmpty() && type.startsWith(QLatin1String("image/"))))
                image = type;
        }
    }
    if (!image.isEmpty())
        append(image, data(image));
    return Crypto::sha256(stream);
}

std::vector<QStringList> QtPasteboard::itemTypes() const
{
    const QMimeData* mime = currentMimeData();
    if (!mime)
        return {};
    QStringList types = mime->formats();
    if (types.removeAll(qtImageFormat) > 0 && !types.contains(pngType) && mime->hasImage())
        types.append(pngType);
    if (types.isEmpty())
        return {};
    return {types};
}

std::optional<QByteArray> QtPasteboard::data(std::size_t item, const QString& type) const
{
    const QMimeData* mime = currentMimeData();
    if (item != 0 || !mime)
        return std::nullopt;
    if (mime->hasFormat(type))
        return mime->data(type);
    if (type == pngType && mime->hasImage()) {
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        QByteArray png;
        QBuffer buffer(&png);
        if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return std::nullopt;
        return png;
    }
    return std::nullopt;
}

void QtPasteboard::setItems(const std::vector<Item>& items)
{
    auto* mime = new QMimeData;
    for (const Item& item : items) {
        for (const auto& [type, bytes] : item) {
            if (!mime->hasFormat(type))
                mime->setData(type, bytes);
        }
    }
    // The clipboard takes ownership.
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

} // namespace tavrin
