// Opens the desktop's input-method settings, where the user adds Tavrin as an input source: the
// desktop's own keyboard settings where it has them, otherwise IBus's preferences.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tavrin {

class InputMethodSettings {
public:
    // The command lines to try, in order, on a desktop named as $XDG_CURRENT_DESKTOP names it.
    static QList<QStringList> commands(const QString& desktop);
    // Starts the first of them that is installed, on its own; false when none could be started.
    static bool open();
};

} // namespace tavrin
