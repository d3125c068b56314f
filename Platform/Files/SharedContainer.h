// The app-group container: one directory every Tavrin program of this user shares.
#pragma once

#include <QString>

namespace tavrin::SharedContainer {

// $TAVRIN_HOME if set, else $XDG_DATA_HOME/tavrin (~/.local/share/tavrin); created 0700.
QString root();
// The same path, neither made nor checked.
QString location();
// A sub-directory of the container, created 0700.
QString directory(const QString& name);

} // namespace tavrin::SharedContainer
