// AT-SPI over Qt D-Bus: the registry's root lists the programs, each program's tree is walked by
// GetChildren, and a control's place on screen comes from its Component extents.
#include "AccessibleDesktop.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QUuid>
#include <cstdlib>

namespace tavrin::test {

namespace {

// Index into the first 32-bit word of the state list that GetState returns: 1u << 25 is
// 0x02000000, the mask walk() tests.
constexpr int showingBit = 25;
const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");

// An accessible object's full address. The bus name is needed as well as the path, because a child
// can belong to another process than its parent, as the programs under the registry's root do.
struct Reference {
    QString service;
    QString path;
};

// Unpacks an array of (name, path) structures. An error reply or one without arguments gives an
// empty list, so walk() treats a program that has quit or timed out as having no children.
QList<Reference> references(const QDBusMessage& reply)
{
    QList<Reference> children;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return children;
    const QDBusArgument array = reply.arguments().constFirst().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        Reference r;
        QDBusObjectPath path;
        array.beginStructure();
        array >> r.service >> path;
        array.endStructure();
        r.path = path.path();
        children.append(r);
    }
    array.endArray();
    return children;
}

// Polls `done` while the event loop runs, which is also what brings in QProcess output and state
// changes. `done` is tested before the clock, so it runs at least once even with a timeout of 0,
// and a slow `done` can overrun the limit because time is checked only between calls.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

} // namespace

AccessibleDesktop::AccessibleDesktop(const QString& display) : display_(display) {}

AccessibleDesktop::~AccessibleDesktop()
{
    // The connection's name has to be read before bus_ is reset, since Qt keeps a named connection
    // registered until disconnectFromBus.
    if (bus_)
        QDBusConnection::disconnectFromBus(bus_->name());
    bus_.reset();
    // The launcher goes before the session daemon whose bus it uses. Each gets five seconds to end
    // by itself before it is killed.
    for (QProcess* p : {&launcher_, &session_}) {
        if (p->state() == QProcess::Running) {
            p->terminate();
            if (!p->waitForFinished(5'000))
                p->kill();
            p->waitForFinished(2'000);
        }
    }
}

// Each step needs the one before: the daemon prints the session address, the launcher is started
// with it, and the launcher's service hands out the address of the accessibility bus. After a
// failure the processes already started keep running until the destructor stops them.
bool AccessibleDesktop::start()
{
    session_.setProgram(QStringLiteral("dbus-daemon"));
    // Without forking, the daemon stays the process that session_ controls and can terminate; its
    // address goes to standard output.
    session_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    session_.start();
    QByteArray out;
    // Output may arrive in pieces, so only a newline shows that the address is complete. The wait
    // also ends when the daemon exits, which is why the newline is tested once more afterwards.
    if (!session_.waitForStarted(10'000)
        || !waitFor([&] { out += session_.readAllStandardOutput(); return out.contains('\n') || session_.state() != QProcess::Running; }, 20'000)
        || !out.contains('\n')) {
        error_ = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    sessionAddress_ = QString::fromUtf8(out.trimmed());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionAddress_);
    env.insert(QStringLiteral("DISPLAY"), display_);
    launcher_.setProcessEnvironment(env);
    launcher_.setProgram(QStringLiteral("/usr/libexec/at-spi-bus-launcher"));
    launcher_.setArguments({QStringLiteral("--launch-immediately")});
    launcher_.start();
    if (!launcher_.waitForStarted(10'000)) {
        error_ = QStringLiteral("at-spi-bus-launcher did not start");
        return false;
    }
    // Connection names are shared across the whole process, so a fresh UUID keeps several desktops
    // in one test program apart.
    const QString sessionName = QStringLiteral("session-") + QUuid::createUuid().toString(QUuid::Id128);
    QDBusConnection session = QDBusConnection::connectToBus(sessionAddress_, sessionName);
    // A started launcher may not have claimed its bus name yet, so failed or empty replies are
    // simply asked again.
    const bool asked = waitFor([&] {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusReply<QString> reply = session.call(call, QDBus::Block, 2'000);
        if (reply.isValid() && !reply.value().isEmpty())
            busAddress_ = reply.value();
        return !busAddress_.isEmpty();
    }, 20'000);
    QDBusConnection::disconnectFromBus(sessionName);
    if (!asked) {
        error_ = QStringLiteral("the accessibility bus did not come up");
        return false;
    }
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(busAddress_, QStringLiteral("a11y-") + QUuid::createUuid().toString(QUuid::Id128)));
    if (!bus_->isConnected()) {
        error_ = QStringLiteral("cannot connect to the accessibility bus");
        return false;
    }
    return true;
}

// Call this after start(), as the session address is empty before. DISPLAY is not set here and has
// to come from `base`.
QProcessEnvironment AccessibleDesktop::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionAddress_);
    // Makes Qt publish its accessibility tree even though no screen reader is running.
    base.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    base.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    return base;
}

// Depth-first search below the given object, which is not itself visited. `visit` returning true
// ends the whole walk, and that true is passed up through every level. It needs the connection
// made by start().
template<class Visit>
bool AccessibleDesktop::walk(const QString& service, const QString& path, int depth, Visit& visit)
{
    // Bounds the recursion should a tree refer back to itself. Only this branch is given up; the
    // callers go on with its siblings.
    if (depth > 60)
        return false;
    const QDBusMessage children = bus_->call(
        QDBusMessage::createMethodCall(service, path, accessible, QStringLiteral("GetChildren")), QDBus::Block, 5'000);
    for (const Reference& child : references(children)) {
        if (child.path == QLatin1String("/org/a11y/atspi/null"))
            continue;
        const QDBusReply<QList<uint>> states = bus_->call(
            QDBusMessage::createMethodCall(child.service, child.path, accessible, QStringLiteral("GetState")), QDBus::Block, 5'000);
        // A hidden control is skipped with its whole subtree, and so is one whose state cannot be
        // read.
        if (!states.isValid() || states.value().isEmpty() || !(states.value().at(0) & (1u << showingBit)))
            continue;
        Control control;
        control.service = child.service;
        control.path = child.path;
        QDBusMessage get = QDBusMessage::createMethodCall(child.service, child.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << accessible << QStringLiteral("Name");
        const QDBusReply<QDBusVariant> name = bus_->call(get, QDBus::Block, 5'000);
        if (name.isValid())
            control.name = name.value().variant().toString();
        const QDBusReply<QString> role = bus_->call(
            QDBusMessage::createMethodCall(child.service, child.path, accessible, QStringLiteral("GetRoleName")), QDBus::Block, 5'000);
        if (role.isValid())
            control.role = role.value();
        // Parents are visited before their children, so when both match, the outer control wins.
        if (visit(control))
            return true;
        if (walk(child.service, child.path, depth + 1, visit))
            return true;
    }
    return false;
}

// The name must be equal but the role need only contain the text: "button" also accepts "push
// button".
std::optional<AccessibleDesktop::Control> AccessibleDesktop::find(const QString& name, const QString& role, int timeoutMs)
{
    return find([&](const Control& c) { return c.name == name && (role.isEmpty() || c.role.contains(role)); }, timeoutMs);
}

std::optional<AccessibleDesktop::Control> AccessibleDesktop::find(const std::function<bool(const Control&)>& match, int timeoutMs)
{
    std::optional<Control> found;
    auto visit = [&](const Control& c) {
        if (match(c)) {
            found = c;
            return true;
        }
        return false;
    };
    // Every attempt walks again from the registry's root, so programs and controls that appear
    // meanwhile are seen. The timeout is checked between walks, not during one.
    waitFor([&] {
        walk(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"), 0, visit);
        return found.has_value();
    }, timeoutMs);
    if (!found)
        return std::nullopt;
    // Read once for the match only, which spares a call per visited control. If it fails the
    // rectangle is empty, and click() and wheel() then refuse the control.
    found->extents = extents(*found);
    return found;
}

QRect AccessibleDesktop::extents(const Control& control)
{
    QDBusMessage call = QDBusMessage::createMethodCall(control.service, control.path, QStringLiteral("org.a11y.atspi.Component"),
                                                       QStringLiteral("GetExtents"));
    // Coordinate type 0 asks for positions relative to the screen, which the mouse moves rely on.
    call << uint(0);
    const QDBusMessage reply = bus_->call(call, QDBus::Block, 5'000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QDBusArgument box = reply.arguments().constFirst().value<QDBusArgument>();
    int x = 0, y = 0, w = 0, h = 0;
    box.beginStructure();
    box >> x >> y >> w >> h;
    box.endStructure();
    return QRect(x, y, w, h);
}

QStringList AccessibleDesktop::dump()
{
    QStringList lines;
    auto visit = [&](const Control& c) {
        lines << c.role + QStringLiteral(": ") + c.name;
        // Never reporting a match makes the walk go through the whole showing tree.
        return false;
    };
    walk(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"), 0, visit);
    return lines;
}

QString AccessibleDesktop::text(const Control& control)
{
    QDBusMessage call = QDBusMessage::createMethodCall(control.service, control.path, QStringLiteral("org.a11y.atspi.Text"),
                                                       QStringLiteral("GetText"));
    // From offset 0 to -1, meaning the end of the text. A failed call returns an empty string,
    // just as an empty field does.
    call << 0 << -1;
    const QDBusReply<QString> reply = bus_->call(call, QDBus::Block, 5'000);
    return reply.isValid() ? reply.value() : QString();
}

// Goes over D-Bus without moving the pointer, so it needs no extents. True requires both a valid
// reply and the program reporting that the action ran.
bool AccessibleDesktop::press(const Control& control)
{
    QDBusMessage call = QDBusMessage::createMethodCall(control.service, control.path, QStringLiteral("org.a11y.atspi.Action"),
                                                       QStringLiteral("DoAction"));
    call << 0;
    const QDBusReply<bool> reply = bus_->call(call, QDBus::Block, 5'000);
    return reply.isValid() && reply.value();
}

bool AccessibleDesktop::xdotool(const QStringList& arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), arguments);
    // Blocks until the tool ends, without running the event loop. A tool that cannot start,
    // crashes, takes over 20 seconds or exits non-zero counts as failure.
    return p.waitForFinished(20'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool AccessibleDesktop::click(const Control& control)
{
    if (control.extents.isEmpty())
        return false;
    // Uses the extents stored in `control`, so one that has moved since find() is clicked at its
    // old place. An extent at (10, 20) sized 100 by 40 gives the point (59, 39).
    const QPoint centre = control.extents.center();
    return xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

// X reports wheel notches as button clicks, 4 for up and 5 for down. With `steps` at -3, button 4
// is clicked three times, 40 ms apart.
bool AccessibleDesktop::wheel(const Control& control, int steps)
{
    if (control.extents.isEmpty() || steps == 0)
        return false;
    const QPoint centre = control.extents.center();
    return xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()), QStringLiteral("click"),
                    QStringLiteral("--repeat"), QString::number(std::abs(steps)), QStringLiteral("--delay"), QStringLiteral("40"),
                    steps > 0 ? QStringLiteral("5") : QStringLiteral("4")});
}

// The click gives the control keyboard focus, as the typed keys go to whatever holds it; if the
// click fails nothing is typed.
bool AccessibleDesktop::type(const Control& control, const QString& text)
{
    return click(control) && xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

} // namespace tavrin::test
