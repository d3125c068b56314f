// Loads one screen's QML offscreen with its view model, waits for a rendered frame and
// saves it as <build>/screenshots/<name>.png, so a broken binding fails the test.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>

class QQmlEngine;

namespace tavrin::test {

// Empty image (with the QML errors or warnings in `errors`) when the screen cannot be shown or
// warned while it loaded and drew.
// `prepare`, when given, sets the engine up before the screen loads (image providers, say).
QImage captureScreen(const QUrl& qml, const QVariantMap& properties, QSize size, const QString& name,
                     QString* errors = nullptr, const std::function<void(QQmlEngine&)>& prepare = {});

} // namespace tavrin::test
