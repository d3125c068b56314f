/*
 * Turns a window's visibility and minimised state into a phase, and the application's focus into a
 * separate signal for a return after an absence. Both inputs arrive from the Qt signals connected
 * in watch or by direct calls. Window changes go through update, which emits only when the
 * computed phase differs from the stored one; losing focus arms a clock alarm that marks the
 * absence as real.
 */
#include "Tavrin/Shell/ScenePhase.h"

#include <QGuiApplication>

namespace tavrin {

ScenePhase::ScenePhase(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

ScenePhase::~ScenePhase() = default;

const char* ScenePhase::name(Phase phase)
{
    switch (phase) {
    case Phase::active:
        return "active";
    case Phase::inactive:
        return "inactive";
    case Phase::background:
        return "background";
    }
    return "inactive";
}

void ScenePhase::watch(QWindow* window)
{
    window_ = window;
    auto read = [this] {
        if (!window_)
            return;
        const QWindow::Visibility v = window_->visibility();
        setWindowState(v != QWindow::Hidden, v == QWindow::Minimized || (window_->windowStates() & Qt::WindowMinimized));
    };
    connect(window, &QWindow::visibilityChanged, this, read);
    connect(window, &QWindow::windowStateChanged, this, read);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { setFocused(state == Qt::ApplicationActive); });
    // Signals report changes only, so the present state is read once.
    read();
    setFocused(QGuiApplication::applicationState() == Qt::ApplicationActive);
}

void ScenePhase::setWindowState(bool visible, bool minimised)
{
    visible_ = visible;
    minimised_ = minimised;
    update();
}

void ScenePhase::setFocused(bool focused)
{
    if (focused == focused_)
        return;
    focused_ = focused;
    if (!focused) {
        leaving_ = clock_.schedule(focusDebounce, [this] {
            leaving_.reset();
            away_ = true;
        });
        return;
    }
    leaving_.reset();
    if (std::exchange(away_, false) && phase_ == Phase::active)
        emit reactivated();
}

void ScenePhase::update()
{
    // A hidden window stays inactive only until the phase first changes; after that, hiding gives
    // background and nothing leads back to inactive.
    Phase next = Phase::inactive;
    if (visible_ && !minimised_)
        next = Phase::active;
    else if (phase_ != Phase::inactive || minimised_)
        next = Phase::background;
    if (next == phase_)
        return;
    phase_ = next;
    if (phase_ == Phase::active)
        away_ = false; // the phase change refreshes already
    emit phaseChanged(phase_);
}

} // namespace tavrin
