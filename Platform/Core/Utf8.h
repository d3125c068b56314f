// UTF-8 to QString that keeps every character: QString::fromUtf8 drops a leading U+FEFF.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace tavrin::Utf8 {

// Invalid sequences become U+FFFD, as with QString::fromUtf8; a leading byte-order mark stays.
QString decode(QByteArrayView bytes);

} // namespace tavrin::Utf8
