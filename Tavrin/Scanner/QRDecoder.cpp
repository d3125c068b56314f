// ZXing sees a grey copy of each frame, limited to QR codes and allowed to try rotations and harder
// binarisation, since a phone held at an angle to a desktop screen is the usual case.
#include "Tavrin/Scanner/QRDecoder.h"

#include "Shared/Model/Capture/ImageImport.h"

// The reader's text as UTF-8, the form its next release keeps.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <QFileInfo>
#include <QImageReader>

#include <QMetaObject>
#include <QPointer>
#include <QVideoFrame>

namespace tavrin {

QRDecoder::QRDecoder(QObject* parent) : QObject(parent), worker_(new QObject)
{
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.setObjectName(QStringLiteral("qr-decoder"));
    thread_.start();
}

QRDecoder::~QRDecoder()
{
    thread_.quit();
    thread_.wait();
}

std::optional<QString> QRDecoder::decode(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    QImage grey = image;
    if (grey.width() > maximumSide || grey.height() > maximumSide)
        grey = grey.scaled(maximumSide, maximumSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    grey = grey.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull())
        return std::nullopt;
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                int(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return std::nullopt;
    const std::string text = result.text();
    if (text.empty())
        return std::nullopt;
    return QString::fromStdString(text);
}

bool QRDecoder::submit(const QImage& frame)
{
    return post([frame] { return frame; });
}

bool QRDecoder::submit(const QVideoFrame& frame)
{
    return post([frame] { return frame.toImage(); });
}

bool QRDecoder::submitFile(const QString& path)
{
    return post([path] {
        const QFileInfo info(path);
        if (!info.isFile() || info.size() > ImageImport::maxInputBytes)
            return QImage();
        QImageReader reader(path);
        reader.setAutoTransform(true);
        return reader.read();
    });
}

bool QRDecoder::post(std::function<QImage()> image)
{
    if (stopped_ || busy_)
        return false;
    busy_ = true;
    QPointer<QRDecoder> self(this);
    QMetaObject::invokeMethod(worker_, [self, image = std::move(image)] {
        std::optional<QString> text;
        try {
            text = decode(image());
        } catch (...) {
            // An unreadable frame is no code; the next one is tried.
        }
        // Back on the decoder's thread; dropped when the decoder is already gone.
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, text] {
                if (self)
                    self->finished(text);
            }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    return true;
}

void QRDecoder::finished(const std::optional<QString>& text)
{
    busy_ = false;
    if (stopped_)
        return;
    if (!text) {
        emit nothingFound();
        return;
    }
    stop();
    emit decoded(*text);
}

void QRDecoder::stop()
{
    stopped_ = true;
}

} // namespace tavrin
