// The app's three colours, and the few neutral ones its controls draw with, shared by every screen
// (QML reads them through the Theme singleton).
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
    Q_PROPERTY(QColor red READ red CONSTANT)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT)
    Q_PROPERTY(QColor grouped READ grouped CONSTANT)
    Q_PROPERTY(QColor separator READ separator CONSTANT)
    Q_PROPERTY(QColor faint READ faint CONSTANT)

public:
    using QObject::QObject;

    // The tint of the whole app and the accent of icons and highlights.
    static QColor blue() { return QColor::fromRgbF(0.086f, 0.467f, 0.973f, 1.0f); }
    // Dark text and icons such as screen titles.
    static QColor ink() { return QColor::fromRgbF(0.15f, 0.21f, 0.3f, 1.0f); }
    // The platform's standard blue (not `blue`) as the pale fill behind icons and chips.
    static QColor soft() { return QColor::fromRgbF(0.0f, 122.0f / 255.0f, 1.0f, 0.075f); }
    // Destructive actions and failures.
    static QColor red() { return QColor(0xff, 0x3b, 0x30); }
    // Secondary text: captions, values, placeholders.
    static QColor secondary() { return QColor(0x6e, 0x6e, 0x73); }
    // The background behind grouped cards, and the fill of a switch that is off.
    static QColor grouped() { return QColor(0xf2, 0xf2, 0xf7); }
    // Hairlines between rows, and a pressed row's fill.
    static QColor separator() { return QColor(0xe5, 0xe5, 0xea); }
    // A control that cannot be used now.
    static QColor faint() { return QColor(0xc7, 0xc7, 0xcc); }
};

} // namespace tavrin
