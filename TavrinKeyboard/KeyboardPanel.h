// The keyboard's panel on screen: a frameless window 340 points high across the screen, beside the
// field's cursor (KeyboardPanelPlacement), that never takes the keyboard focus from the field
// being typed into.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QQuickView;
class QQmlEngine;

namespace tavrin {

class KeyboardHost;
class KeyboardViewController;

class KeyboardPanel : public QObject {
    Q_OBJECT
public:
    static constexpr int height = 340;

    KeyboardPanel(KeyboardViewController& controller, KeyboardHost& host, QObject* parent = nullptr);
    ~KeyboardPanel() override;

    // Loads the panel's QML; false, with the QML errors in `errors`, when it cannot.
    bool load(QString* errors);
    QQuickView& view() { return *view_; }
    // What every engine that draws the panel needs (offscreen tests too).
    static void prepareEngine(QQmlEngine& engine, KeyboardViewController& controller);

private:
    void follow();
    // The cursor moved while shown: the panel moves only where it would hide it.
    void followCursor();

    KeyboardViewController& controller_;
    KeyboardHost& host_;
    std::unique_ptr<QQuickView> view_;
};

} // namespace tavrin
