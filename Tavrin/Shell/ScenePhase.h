// How a desktop window stands in for the phone's scene phase.
//
//   active      the window is visible and not minimised, whether or not it has the keyboard focus;
//   inactive    the window is not shown yet (the phase before the first frame);
//   background  the window is hidden or minimised.
//
// Focus moving to another window therefore leaves the phase (and with it the sync loop, the
// relay's lifecycle and the one-second reload) alone. What the phone does on returning from another
// app, capturing the clipboard and reloading, follows focus instead: when the window gets the focus
// back after it was away for at least `focusDebounce`, `reactivated` is emitted. Shorter absences
// (menus, dialogs, a quick pass through another window) count for nothing.
#pragma once

#include "Platform/Core/Clock.h"

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <memory>

namespace tavrin {

class ScenePhase : public QObject {
    Q_OBJECT

public:
    enum class Phase { active, inactive, background };
    static constexpr std::chrono::milliseconds focusDebounce{600};

    explicit ScenePhase(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~ScenePhase() override;

    void watch(QWindow* window);
    Phase phase() const { return phase_; }
    static const char* name(Phase phase);

    // The inputs, also driven directly by tests.
    void setWindowState(bool visible, bool minimised);
    void setFocused(bool focused);

signals:
    void phaseChanged(tavrin::ScenePhase::Phase phase);
    void reactivated();

private:
    void update();

    Clock& clock_;
    QPointer<QWindow> window_;
    bool visible_ = false;
    bool minimised_ = false;
    // Taken as focused until told otherwise, so a window that starts without the focus counts as away.
    bool focused_ = true;
    bool away_ = false;
    Phase phase_ = Phase::inactive;
    std::unique_ptr<Clock::Alarm> leaving_;
};

} // namespace tavrin
