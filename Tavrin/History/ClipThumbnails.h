// Serves "image://thumbnail/<record id>/<file>" to the rows' icons: the record's upright image with
// its longer side at most 132 pixels, read from its decrypted preview each time it is asked for.
#pragma once

#include <QQuickImageProvider>

namespace tavrin {

class ClipList;

class ClipThumbnails : public QQuickImageProvider {
public:
    explicit ClipThumbnails(const ClipList& clips);

    // The tile's corner radius as a share of its side (10 of 44 points).
    static constexpr double cornerFraction = 10.0 / 44.0;

    // With a requested size, the picture cropped to it with the tile's rounded corners left clear.
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
    static QImage rounded(const QImage& image, QSize size);

private:
    const ClipList& clips_;
};

} // namespace tavrin
