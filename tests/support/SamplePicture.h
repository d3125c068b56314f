// The tests' stand-in photo: a blue PNG with a yellow block in its middle third, any size.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

namespace tavrin::test {

inline QByteArray samplePicture(int width, int height, QColor block = QColor(255, 196, 0))
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(22, 119, 248));
    painter.fillRect(QRect(width / 4, height / 4, width / 2, height / 2), block);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace tavrin::test
