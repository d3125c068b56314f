// The keyboard's panel on screen: a frameless window along the bottom of the screen, 340 points
// high, that never takes the keyboard focus from the field being typed into.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QQuickView;
class QQmlEngine;

namespace tavrin {

class KeyboardViewController;

class KeyboardPanel : public QObject {
    Q_OBJECT
public:
    static constexpr int height = 340;

    explicit KeyboardPanel(KeyboardViewController& controller, QObject* parent = nullptr);
    ~KeyboardPanel() override;

    // Loads the panel's QML; false, with the QML errors in `errors`, when it cannot.
    bool load(QString* errors);
    QQuickView& view() { return *view_; }
    // What every engine that draws the panel needs (offscreen tests too).
    static void prepareEngine(QQmlEngine& engine, KeyboardViewController& controller);

private:
    void follow();

    KeyboardViewController& controller_;
    std::unique_ptr<QQuickView> view_;
};

} // namespace tavrin
