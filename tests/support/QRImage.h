// QR codes drawn for tests: a text as a picture of its code at a given side, with a quiet zone.
#pragma once

#include <QImage>
#include <QString>

namespace tavrin::test {

QImage qrImage(const QString& text, int side);

} // namespace tavrin::test
