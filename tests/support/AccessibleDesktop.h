// The accessibility tree of programs on a test's X display, for end-to-end tests that act as a
// user: a private D-Bus session with the AT-SPI bus on it, programs started with environment()
// publish their controls there, and find() locates a control by its accessible name so the test
// can press it, or click and type into it through XTest (xdotool).
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QDBusConnection;

namespace tavrin::test {

class AccessibleDesktop {
public:
    struct Control {
        QString service;
        QString path;
        QString name;
        QString role;
        QRect extents; // screen coordinates
    };

    // `display` is the X display the programs draw on.
    explicit AccessibleDesktop(const QString& display);
    ~AccessibleDesktop();

    // False (with errorText()) when the session or the accessibility bus did not come up.
    bool start();
    QString errorText() const { return error_; }
    // What a program needs to publish its controls here.
    QProcessEnvironment environment(QProcessEnvironment base) const;

    // The first showing control whose name equals `name` (and whose role contains `role` when
    // given), searched for up to `timeoutMs` while the event loop runs.
    std::optional<Control> find(const QString& name, const QString& role = {}, int timeoutMs = 20'000);
    // The first showing control that `match` takes, searched for in the same way. The controls
    // `match` sees carry no extents yet (extents() reads them).
    std::optional<Control> find(const std::function<bool(const Control&)>& match, int timeoutMs = 20'000);
    // Where the control is on screen now.
    QRect extents(const Control& control);
    // Every showing control's "role: name", for failure messages.
    QStringList dump();

    // The control's text (a text field's or a label's).
    QString text(const Control& control);
    // Runs the control's first action (a button's press).
    bool press(const Control& control);
    // A left click in the middle of the control, through XTest.
    bool click(const Control& control);
    // Turns the mouse wheel over the control, `steps` notches down (up when negative), through XTest.
    bool wheel(const Control& control, int steps);
    // Clicks the control and types `text` into it, through XTest.
    bool type(const Control& control, const QString& text);

private:
    template<class Visit>
    bool walk(const QString& service, const QString& path, int depth, Visit& visit);
    bool xdotool(const QStringList& arguments);

    QString display_;
    QProcess session_;
    QProcess launcher_;
    QString sessionAddress_;
    QString busAddress_;
    std::unique_ptr<QDBusConnection> bus_;
    QString error_;
};

} // namespace tavrin::test
