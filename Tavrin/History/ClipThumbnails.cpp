#include "Tavrin/History/ClipThumbnails.h"

#include "Platform/Uuid.h"
#include "Shared/Model/ClipPresentation.h"
#include "Tavrin/Shell/ClipList.h"

namespace tavrin {

ClipThumbnails::ClipThumbnails(const ClipList& clips) : QQuickImageProvider(QQuickImageProvider::Image), clips_(clips)
{
}

QImage ClipThumbnails::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    QImage image;
    const auto uuid = Uuid::parse(id.section(u'/', 0, 0));
    if (const Clip* clip = uuid ? clips_.find(*uuid) : nullptr) {
        if (auto thumbnail = ClipPresentation::thumbnail(*clip))
            image = std::move(*thumbnail);
    }
    if (!image.isNull() && requestedSize.isValid())
        image = image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}

} // namespace tavrin
