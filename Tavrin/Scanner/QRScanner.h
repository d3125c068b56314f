// The pairing screen's camera scanner: the default video input through Qt Multimedia, its live
// picture in the screen's VideoOutput, and its frames handed to the QR decoder. The first code is
// delivered once; a missing or failing camera is reported instead.
#pragma once

#include "Tavrin/Scanner/QRDecoder.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QCamera;
class QMediaCaptureSession;
class QVideoFrame;

namespace tavrin {

class QRScanner : public QObject {
    Q_OBJECT
    // The screen's VideoOutput item; the scanner starts once it is set.
    Q_PROPERTY(QObject* videoOutput READ videoOutput WRITE setVideoOutput NOTIFY videoOutputChanged)

public:
    static inline const QString cameraFailure = QStringLiteral("相机无法启动，请检查权限或稍后重试。");
    static inline const QString scanFailure = QStringLiteral("此设备无法扫描二维码。");

    explicit QRScanner(QObject* parent = nullptr);
    // Stops the capture.
    ~QRScanner() override;

    QObject* videoOutput() const { return output_; }
    void setVideoOutput(QObject* output);

    // Stops the capture and the decoder; repeated calls do nothing more.
    Q_INVOKABLE void stop();
    bool delivered() const { return delivered_; }

signals:
    void videoOutputChanged();
    void scanned(const QString& text);
    void failed(const QString& message);

private:
    void start();
    void fail(const QString& message);
    void frame(const QVideoFrame& frame);

    QPointer<QObject> output_;
    std::unique_ptr<QCamera> camera_;
    std::unique_ptr<QMediaCaptureSession> session_;
    QRDecoder decoder_;
    bool started_ = false;
    bool delivered_ = false;
    bool failed_ = false;
    bool stopped_ = false;
};

} // namespace tavrin
