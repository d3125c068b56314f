// Frames come from the capture session's video sink on the main thread; converting and decoding
// happen on the decoder's worker, which drops frames while it is busy.
#include "Tavrin/Scanner/QRScanner.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

namespace tavrin {

QRScanner::QRScanner(QObject* parent) : QObject(parent)
{
    connect(&decoder_, &QRDecoder::decoded, this, [this](const QString& text) {
        if (delivered_)
            return;
        delivered_ = true;
        stop();
        emit scanned(text);
    });
}

QRScanner::~QRScanner()
{
    stop();
}

void QRScanner::setVideoOutput(QObject* output)
{
    if (output == output_)
        return;
    output_ = output;
    emit videoOutputChanged();
    // Started from the event loop, so a failure is never reported while the screen is being built.
    if (output_ && !started_) {
        started_ = true;
        QMetaObject::invokeMethod(this, &QRScanner::start, Qt::QueuedConnection);
    }
}

void QRScanner::start()
{
    if (delivered_ || failed_ || stopped_ || !output_)
        return;
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull()) {
        fail(cameraFailure);
        return;
    }
    camera_ = std::make_unique<QCamera>(device);
    if (camera_->error() != QCamera::NoError) {
        fail(cameraFailure);
        return;
    }
    session_ = std::make_unique<QMediaCaptureSession>();
    session_->setCamera(camera_.get());
    session_->setVideoOutput(output_.data());
    QVideoSink* sink = session_->videoSink();
    if (!sink) {
        fail(scanFailure);
        return;
    }
    connect(camera_.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString&) {
        if (error != QCamera::NoError)
            fail(cameraFailure);
    });
    connect(sink, &QVideoSink::videoFrameChanged, this, &QRScanner::frame);
    camera_->start();
}

void QRScanner::frame(const QVideoFrame& frame)
{
    if (delivered_ || failed_ || decoder_.busy() || !frame.isValid())
        return;
    decoder_.submit(frame);
}

void QRScanner::fail(const QString& message)
{
    if (failed_ || delivered_ || stopped_)
        return;
    failed_ = true;
    stop();
    emit failed(message);
}

void QRScanner::stop()
{
    stopped_ = true;
    decoder_.stop();
    if (camera_ && camera_->isActive())
        camera_->stop();
}

} // namespace tavrin
