// The delete key's touch rules: one deletion at touch-down, the next after 0.4 s, then one every
// 0.075 s while the finger stays on the key; sliding off stops it for the rest of that touch.
#pragma once

#include "Platform/Core/Clock.h"

#include <QObject>
#include <functional>
#include <memory>

namespace tavrin {

class RepeatingBackspaceButton : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
public:
    static constexpr auto firstRepeat = std::chrono::milliseconds(400);
    static constexpr auto repeatInterval = std::chrono::milliseconds(75);

    explicit RepeatingBackspaceButton(Clock& clock, QObject* parent = nullptr);

    std::function<void()> onDelete;

    // The touch: down on the key, each move (inside or not), up, or taken away by the system.
    Q_INVOKABLE void press();
    Q_INVOKABLE void move(bool inside);
    Q_INVOKABLE void release();
    Q_INVOKABLE void cancel();
    // The key left the screen.
    Q_INVOKABLE void leftWindow();
    // The screen reader's activation: one deletion when enabled; answers whether it was.
    Q_INVOKABLE bool accessibilityActivate();

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool value);
    bool repeating() const { return repeatTimer_ != nullptr; }
    // Stops any repetition without a deletion.
    void stopRepeating();

signals:
    void enabledChanged();

private:
    void schedule(Clock::Duration delay);
    void tick();

    Clock& clock_;
    std::unique_ptr<Clock::Alarm> repeatTimer_;
    bool enabled_ = true;
    bool tracking_ = false;
    bool inWindow_ = true;
};

} // namespace tavrin
