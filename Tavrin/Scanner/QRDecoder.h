// Reads QR codes, and nothing else, from camera frames and pictures on a worker thread of its own.
// A frame that arrives while the worker is busy is dropped; the first text found is delivered
// once, after which the decoder takes no more frames.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <optional>

class QVideoFrame;

namespace tavrin {

class QRDecoder : public QObject {
    Q_OBJECT

public:
    // Frames wider or higher than this are scaled down before decoding; a camera never needs more.
    static constexpr int maximumSide = 1600;

    explicit QRDecoder(QObject* parent = nullptr);
    // Waits for the frame in hand, so the worker never outlives the decoder.
    ~QRDecoder() override;

    // The text of the first QR code in the image; pure, safe on any thread.
    static std::optional<QString> decode(const QImage& image);

    // Hands one frame to the worker; false when it was dropped (worker busy, or stopped).
    bool submit(const QImage& frame);
    // The same for a camera frame, converted to an image on the worker.
    bool submit(const QVideoFrame& frame);
    // The same for a picture file the user picked, read on the worker; files over the picture
    // input limit are not read.
    bool submitFile(const QString& path);
    // No frame is taken from now on and no text is delivered. Harmless when repeated.
    void stop();
    bool stopped() const { return stopped_; }
    bool busy() const { return busy_; }

signals:
    // Once, on the thread that owns the decoder.
    void decoded(const QString& text);
    // A submitted image was read and held no code.
    void nothingFound();

private:
    bool post(std::function<QImage()> image);
    void finished(const std::optional<QString>& text);

    QThread thread_;
    QObject* worker_;
    bool busy_ = false;
    bool stopped_ = false;
};

} // namespace tavrin
