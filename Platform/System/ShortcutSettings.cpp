// One row per desktop: the name it puts in XDG_CURRENT_DESKTOP and how its settings open on the
// page where a custom shortcut runs a command.
#include "Platform/System/ShortcutSettings.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtGlobal>

namespace tavrin::ShortcutSettings {

namespace {

// Finds and starts the desktop's keyboard settings from a fixed table. open() passes
// XDG_CURRENT_DESKTOP to find(), which walks its names and then the whole table, asking located()
// whether a row's program exists. The path and page found go to a detached process.
struct Desktop {
    const char* name; // lower case, as XDG_CURRENT_DESKTOP names it
    const char* program;
    const char* page;
};

// Order counts: rows with the same name are tried from the top, so systemsettings wins over
// systemsettings5, and the fallback in find() takes the first installed program.
constexpr Desktop desktops[] = {
    {"gnome", "gnome-control-center", "keyboard"},
    {"unity", "gnome-control-center", "keyboard"},
    {"budgie", "budgie-control-center", "keyboard"},
    {"kde", "systemsettings", "kcm_keys"},
    {"kde", "systemsettings5", "kcm_keys"},
    {"x-cinnamon", "cinnamon-settings", "keyboard"},
    {"xfce", "xfce4-keyboard-settings", nullptr},
    {"mate", "mate-keybinding-properties", nullptr},
    {"lxqt", "lxqt-config-globalkeyshortcuts", nullptr},
};

std::optional<Program> located(const Desktop& desktop, const std::function<QString(const QString&)>& locate)
{
    const QString path = locate(QString::fromLatin1(desktop.program));
    if (path.isEmpty())
        return std::nullopt;
    return Program{path, desktop.page ? QStringList{QString::fromLatin1(desktop.page)} : QStringList()};
}

} // namespace

std::optional<Program> find(const QString& current, const std::function<QString(const QString&)>& locate)
{
    // With "ubuntu:GNOME" the first name matches no row and the second, lowered to "gnome", tries
    // gnome-control-center.
    for (const QString& name : current.toLower().split(u':', Qt::SkipEmptyParts)) {
        for (const Desktop& desktop : desktops) {
            if (name == QLatin1String(desktop.name))
                if (auto program = located(desktop, locate))
                    return program;
        }
    }
    // Reached too when a named desktop's own program is not installed.
    for (const Desktop& desktop : desktops)
        if (auto program = located(desktop, locate))
            return program;
    return std::nullopt;
}

bool open()
{
    const std::optional<Program> program = find(qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                                [](const QString& name) { return QStandardPaths::findExecutable(name); });
    return program && QProcess::startDetached(program->path, program->arguments);
}

} // namespace tavrin::ShortcutSettings
