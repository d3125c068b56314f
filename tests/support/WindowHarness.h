// The pieces of an end-to-end test of real windows: an X server and a session bus of their own,
// line-command helper programs, and the pointer with the accessibility tree.
#pragma once

#include "support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

// A D-Bus session of its own, for the accessibility bus the window and the driver meet on.
class SessionBus {
public:
    bool start()
    {
        return daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    }
    QString address() const { return daemon_.line(); }

private:
    LineDaemon daemon_;
};

// One element of the window as the accessibility tree shows it, in screen pixels.
struct Element {
    QString name;
    QString role;
    QRect rect;
    bool focused = false;
    QPoint centre() const { return rect.center(); }
};

// The pointer and the accessibility tree, through tests/support/programs/window_driver.py.
class WindowDriver {
public:
    // `application`: the accessibility name of the program to read.
    explicit WindowDriver(const QProcessEnvironment& env, const QString& application = QStringLiteral("tavrin"))
        : program_(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TAVRIN_SOURCE_DIR "/tests/support/programs/window_driver.py"), application}, env)
    {
    }
    std::vector<Element> elements()
    {
        std::vector<Element> out;
        const QJsonArray all = QJsonDocument::fromJson(program_.ask(QStringLiteral("list"), 30'000).toUtf8()).array();
        for (const auto& value : all) {
            const QJsonObject o = value.toObject();
            out.push_back({o[QStringLiteral("name")].toString(), o[QStringLiteral("role")].toString(),
                           QRect(o[QStringLiteral("x")].toInt(), o[QStringLiteral("y")].toInt(), o[QStringLiteral("w")].toInt(), o[QStringLiteral("h")].toInt()),
                           o[QStringLiteral("focused")].toBool()});
        }
        return out;
    }
    // The widest showing element of that name (a row rather than the label inside it).
    std::optional<Element> find(const QString& name, const std::function<bool(const Element&)>& also = {})
    {
        std::optional<Element> best;
        for (const Element& e : elements())
            if (e.name == name && e.rect.width() > 0 && e.rect.height() > 0 && (!also || also(e)) && (!best || e.rect.width() > best->rect.width()))
                best = e;
        return best;
    }
    // The row whose name holds `text` (a code row names its service, code and action in one).
    std::optional<Element> findRowWith(const QString& text)
    {
        for (const Element& e : elements())
            if (e.role == QStringLiteral("list item") && e.name.contains(text))
                return e;
        return std::nullopt;
    }
    std::optional<Element> waitForRowWith(const QString& text, int timeoutMs = 30'000)
    {
        std::optional<Element> found;
        waitUntil([&] { return (found = findRowWith(text)).has_value(); }, timeoutMs);
        return found;
    }
    bool waitRowGone(const QString& text, int timeoutMs = 30'000)
    {
        return waitUntil([&] { return !findRowWith(text).has_value(); }, timeoutMs);
    }
    std::optional<Element> waitFor(const QString& name, int timeoutMs = 30'000, const std::function<bool(const Element&)>& also = {})
    {
        std::optional<Element> found;
        waitUntil([&] { return (found = find(name, also)).has_value(); }, timeoutMs);
        return found;
    }
    // The element once it stands still: a page sliding in or a list still flicking takes no
    // clicks where it was read a moment ago.
    std::optional<Element> waitForStill(const QString& name, int timeoutMs = 30'000)
    {
        std::optional<Element> last;
        bool still = false;
        waitUntil([&] {
            const std::optional<Element> now = find(name);
            still = now && last && now->rect == last->rect;
            last = now;
            if (!still) {
                QElapsedTimer pause;
                pause.start();
                waitUntil([&] { return pause.elapsed() >= 200; }, 1'000);
            }
            return still;
        }, timeoutMs);
        return still ? last : std::nullopt;
    }
    // What the tree shows, for a failure's message.
    std::string dump()
    {
        QStringList lines;
        for (const Element& e : elements())
            lines << QStringLiteral("%1 \"%2\" %3,%4 %5x%6%7").arg(e.role, e.name).arg(e.rect.x()).arg(e.rect.y()).arg(e.rect.width()).arg(e.rect.height())
                         .arg(e.focused ? QStringLiteral(" focused") : QString());
        return lines.join(u'\n').toStdString();
    }
    bool waitGone(const QString& name, int timeoutMs = 30'000)
    {
        return waitUntil([&] { return !find(name).has_value(); }, timeoutMs);
    }
    bool click(QPoint at, int button = 1)
    {
        return program_.ask(QStringLiteral("click %1 %2 %3").arg(at.x()).arg(at.y()).arg(button)) == QStringLiteral("ok");
    }
    bool drag(QPoint from, QPoint to)
    {
        return program_.ask(QStringLiteral("drag %1 %2 %3 %4").arg(from.x()).arg(from.y()).arg(to.x()).arg(to.y())) == QStringLiteral("ok");
    }
    bool wheel(QPoint at, int steps)
    {
        return program_.ask(QStringLiteral("wheel %1 %2 %3").arg(at.x()).arg(at.y()).arg(steps)) == QStringLiteral("ok");
    }
    // Asks the X window (decimal id) to close, as a window manager's close button does.
    bool closeWindow(const QString& window)
    {
        return program_.ask(QStringLiteral("close ") + window) == QStringLiteral("ok");
    }

private:
    LineProgram program_;
};

} // namespace tavrin::test
