// The one table from the symbol names records and screens use to icons of the desktop's
// freedesktop icon theme; anything not in it gets one fixed fallback.
#pragma once

#include <QString>

namespace tavrin::SymbolIcons {

// The icon-theme name for a symbol; a record's `device` text only ever selects from the table.
QString iconName(const QString& symbol);
// The icon shown for a symbol the table does not know.
QString fallbackIconName();

} // namespace tavrin::SymbolIcons
