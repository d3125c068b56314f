#include "TavrinKit/SymbolImages.h"

#include "TavrinKit/SymbolIcons.h"

#include <QDir>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>

namespace tavrin {

SymbolImages::SymbolImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImages::themeIcon(const QString& name, int side)
{
    // Only names of the table reach here, and they never hold a path separator.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (!plain.match(name).hasMatch())
        return {};
    // Qt's loader turns an unknown "x-symbolic" into the coloured "x": look for the symbolic
    // picture first and leave the loader the rest.
    if (!name.endsWith(QStringLiteral("-symbolic"))) {
        const QIcon icon = QIcon::fromTheme(name);
        return icon.isNull() ? QImage() : icon.pixmap(side, side).toImage();
    }
    // Symbolic icons in fixed sizes: the smallest size at least as large as asked, else the largest.
    QString best;
    int bestSize = 0;
    for (const QString& root : QIcon::themeSearchPaths()) {
        const QDir theme(root + u'/' + QIcon::themeName());
        for (const QString& sizeDir : theme.entryList({QStringLiteral("*x*")}, QDir::Dirs)) {
            const int s = sizeDir.section(u'x', 0, 0).toInt();
            if (s <= 0)
                continue;
            const QDir dir(theme.filePath(sizeDir));
            for (const QString& context : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QString file = dir.filePath(context + u'/' + name + QStringLiteral(".symbolic.png"));
                if (!QFile::exists(file))
                    continue;
                const bool better = best.isEmpty() || (s >= side && (bestSize < side || s < bestSize))
                    || (bestSize < side && s > bestSize);
                if (better) {
                    best = file;
                    bestSize = s;
                }
            }
        }
    }
    if (best.isEmpty()) {
        const QIcon icon = QIcon::fromTheme(name);
        return icon.isNull() ? QImage() : icon.pixmap(side, side).toImage();
    }
    // Read as the PNG it is named: left to guess, the reader first asks every image format plugin,
    // loading them all.
    QImageReader reader(best, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read().scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage SymbolImages::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const QString name = id.section(u'/', 0, 0);
    const QColor tint(id.section(u'/', 1, 1));
    const int side = requestedSize.isValid() ? std::max(requestedSize.width(), requestedSize.height()) : 32;
    QImage image = themeIcon(name, side);
    if (image.isNull())
        image = themeIcon(SymbolIcons::fallbackIconName(), side);
    if (image.isNull()) {
        image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (tint.isValid()) {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint);
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace tavrin
