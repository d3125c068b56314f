// Pictures of the loaded records for the panel, decrypted only when a row or the overlay shows one.
#include "TavrinKeyboard/KeyboardImages.h"

#include "Shared/Model/ClipPresentation.h"
#include "TavrinKeyboard/KeyboardViewController.h"

namespace tavrin {

KeyboardImages::KeyboardImages(const KeyboardViewController& controller)
    : QQuickImageProvider(QQuickImageProvider::Image), controller_(controller)
{
}

QImage KeyboardImages::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const qsizetype slash = id.indexOf(u'/');
    const QString kind = id.left(slash);
    const std::optional<Clip> clip = controller_.record(id.mid(slash + 1));
    std::optional<QImage> image;
    if (clip)
        image = kind == u"full" ? ClipPresentation::image(*clip) : ClipPresentation::thumbnail(*clip);
    QImage out = image.value_or(QImage());
    if (!out.isNull() && requestedSize.isValid())
        out = out.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (size)
        *size = out.size();
    return out;
}

} // namespace tavrin
