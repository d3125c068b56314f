// The app's three colours, shared by every screen (QML reads them through the Theme singleton).
#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavrin {

class Theme : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor blue READ blue CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor soft READ soft CONSTANT)

public:
    using QObject::QObject;

    // The tint of the whole app and the accent of icons and highlights.
    static QColor blue() { return QColor::fromRgbF(0.086f, 0.467f, 0.973f, 1.0f); }
    // Dark text and icons such as screen titles.
    static QColor ink() { return QColor::fromRgbF(0.15f, 0.21f, 0.3f, 1.0f); }
    // The platform's standard blue (not `blue`) as the pale fill behind icons and chips.
    static QColor soft() { return QColor::fromRgbF(0.0f, 122.0f / 255.0f, 1.0f, 0.075f); }
};

} // namespace tavrin
