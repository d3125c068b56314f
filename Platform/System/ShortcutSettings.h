// The desktop's keyboard-shortcut settings: where a command such as `tavrin sms --clipboard` gets a
// key of its own, the desktop's way to run an action on a message, as an automation is the phone's.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tavrin::ShortcutSettings {

struct Program {
    QString path;
    QStringList arguments;
    bool operator==(const Program&) const = default;
};

// The settings program of a desktop named in `desktops` (XDG_CURRENT_DESKTOP: names separated by
// colons, in order of preference), else of any desktop whose program is installed; none when no
// known one is. `locate` gives a program's path on PATH, empty when it is not there.
std::optional<Program> find(const QString& desktops, const std::function<QString(const QString&)>& locate);
// Starts the running desktop's program on its keyboard-shortcut page; false when none is
// installed or it did not start.
bool open();

} // namespace tavrin::ShortcutSettings
