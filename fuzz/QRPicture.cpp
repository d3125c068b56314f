// Any bytes read as a picture the user picked, or as a grey camera frame, either yield a QR code's
// text or nothing; the decoder never crashes on them.
#include "Tavrin/Scanner/QRDecoder.h"

#include <QImage>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)tavrin::QRDecoder::decode(QImage::fromData(bytes));
    // A frame: the first two bytes give its width, the rest its grey pixels.
    if (size > 2) {
        const int width = 1 + ((data[0] << 8 | data[1]) % 512);
        const int height = int((size - 2) / std::size_t(width));
        if (height > 0) {
            QImage frame(width, height, QImage::Format_Grayscale8);
            for (int y = 0; y < height; ++y)
                std::copy_n(data + 2 + std::size_t(y) * std::size_t(width), width, frame.scanLine(y));
            (void)tavrin::QRDecoder::decode(frame);
        }
    }
    return 0;
}
