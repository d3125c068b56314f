// Serves "image://symbol/<icon name>/<#rrggbb>": a freedesktop theme icon recoloured as one tint, as
// the screens draw every symbol. Symbolic icons that the theme ships only as "*.symbolic.png" are
// found too; a name the theme lacks gives the fixed fallback.
#pragma once

#include <QQuickImageProvider>

namespace tavrin {

class SymbolImages : public QQuickImageProvider {
public:
    SymbolImages();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The icon at about `side` pixels, untinted; null when the theme has no such name.
    static QImage themeIcon(const QString& name, int side);
};

} // namespace tavrin
