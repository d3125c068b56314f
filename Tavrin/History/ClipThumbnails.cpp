/*
 * Resolves an image URL to a record in the live list and renders its thumbnail, cropped and
 * rounded when a size is asked for. An identifier that does not parse, an absent record or a
 * missing thumbnail gives a null image.
 */
#include "Tavrin/History/ClipThumbnails.h"

#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipPresentation.h"
#include "Tavrin/History/ClipList.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace tavrin {

ClipThumbnails::ClipThumbnails(const ClipList& clips) : QQuickImageProvider(QQuickImageProvider::Image), clips_(clips)
{
}

// Centres the image, so what overhangs is cut equally on both sides: 88x44 in a 44x44 tile is
// drawn at x = -22. The radius there is 44 * 10/44 = 10.
QImage ClipThumbnails::rounded(const QImage& image, QSize size)
{
    // QML's clip cuts to the tile's rectangle, never to its radius: the corners are cut here.
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const qreal radius = std::min(size.width(), size.height()) * cornerFraction;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    painter.setClipPath(path);
    painter.drawImage(QPointF((size.width() - image.width()) / 2.0, (size.height() - image.height()) / 2.0), image);
    painter.end();
    return out;
}

QImage ClipThumbnails::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    QImage image;
    // The part before the first slash is the identifier; the file name after it is not used for
    // the lookup.
    const auto uuid = Uuid::parse(id.section(u'/', 0, 0));
    if (const Clip* clip = uuid ? clips_.find(*uuid) : nullptr) {
        if (auto thumbnail = ClipPresentation::thumbnail(*clip))
            image = std::move(*thumbnail);
    }
    if (!image.isNull() && requestedSize.isValid()) {
        // Expanding fills the whole tile: 132x66 for 44x44 becomes 88x44, and rounded() crops the
        // rest.
        image = image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        image = rounded(image, requestedSize);
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace tavrin
