// Serves "image://thumbnail/<record id>/<file>" to the rows' icons: the record's upright image with
// its longer side at most 132 pixels, read from its decrypted preview each time it is asked for.
#pragma once

#include <QQuickImageProvider>

namespace tavrin {

class ClipList;

class ClipThumbnails : public QQuickImageProvider {
public:
    explicit ClipThumbnails(const ClipList& clips);

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    const ClipList& clips_;
};

} // namespace tavrin
