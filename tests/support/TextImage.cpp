// Draws the text pictures the recognition tests read back.
#include "support/TextImage.h"

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>

namespace tavrin::test {

QString cjkFontFamily()
{
    // The lookup runs on the first call only, and later calls return the stored name, even an
    // empty one. If the font cannot be loaded, the id is -1, the family list is empty and the loop
    // falls through to the empty text.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"));
        for (const QString& f : QFontDatabase::applicationFontFamilies(id))
            if (f.contains(QStringLiteral("SC")))
                return f;
        return QString();
    }();
    return family;
}

QByteArray textImage(const QStringList& lines)
{
    // Height grows by 90 pixels a line: two lines give 260, with baselines at 90 and 180.
    QImage image(900, 80 + 90 * int(lines.size()), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(cjkFontFamily());
    font.setPixelSize(48);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(40, 90 + 90 * i, lines[i]);
    // Painting must end before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

} // namespace tavrin::test
