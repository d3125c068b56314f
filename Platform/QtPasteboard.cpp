// QClipboard behind the pasteboard interface: QMimeData formats are the types of its single item.
#include "Platform/QtPasteboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QRandomGenerator>

namespace tavrin {

namespace {

// What Qt lists for an image it holds only as a QImage (set in this process with setImageData).
const QString qtImageFormat = QStringLiteral("application/x-qt-image");

// The clipboard owns the returned object and may replace it on a change, so each method asks again
// instead of keeping the pointer.
const QMimeData* currentMimeData()
{
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

} // namespace

// The upper bound is exclusive: the start lies between 2^32 and 2^52 - 1.
QtPasteboard::QtPasteboard()
    : count_(QRandomGenerator::system()->bounded(qint64{1} << 32, qint64{1} << 52))
{
    // The lambda captures this without a context object, so Qt cannot drop the connection by
    // itself; the destructor has to.
    connection_ = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged,
                                   [this] { ++count_; });
}

QtPasteboard::~QtPasteboard()
{
    QObject::disconnect(connection_);
}

std::int64_t QtPasteboard::changeCount() const
{
    // Copies made through setItems() count too, since they raise the same signal.
    return count_;
}

std::vector<QStringList> QtPasteboard::itemTypes() const
{
    const QMimeData* mime = currentMimeData();
    if (!mime)
        return {};
    QStringList types = mime->formats();
    // Qt's internal name is swapped for PNG, which data() encodes on request: a lone
    // "application/x-qt-image" is listed as "image/png".
    if (types.removeAll(qtImageFormat) > 0 && !types.contains(pngType) && mime->hasImage())
        types.append(pngType);
    // An empty clipboard has no items, rather than one item without types.
    if (types.isEmpty())
        return {};
    return {types};
}

std::optional<QByteArray> QtPasteboard::data(std::size_t item, const QString& type) const
{
    const QMimeData* mime = currentMimeData();
    if (item != 0 || !mime)
        return std::nullopt;
    // Bytes the owner offers are passed on unchanged; encoding is only the fallback for an image
    // held without PNG data.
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
    // With {text/plain: a} followed by {text/plain: b, text/html: c}, the clipboard gets a and c.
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
