// Symbol names mapped to Adwaita icon names (installed by scripts/setup).
#include "Tavrin/Shell/SymbolIcons.h"

#include <QHash>

namespace tavrin::SymbolIcons {

namespace {

// Built on the first call and kept until the process ends; C++ runs a static local's
// initialisation once even when threads race for it. Callers get a const reference, so a lookup
// never copies the map.
const QHash<QString, QString>& table()
{
    // Several symbols may share one icon, as iphone, iphone.gen3 and smartphone all give phone.
    // Keys must stay unique: QHash inserts the list in order, so a repeated key would silently
    // replace the earlier entry.
    static const QHash<QString, QString> icons{
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic")},
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("link"), QStringLiteral("insert-link")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic")},
        {QStringLiteral("photo.badge.plus"), QStringLiteral("insert-image")},
        {QStringLiteral("iphone"), QStringLiteral("phone")},
        {QStringLiteral("iphone.gen3"), QStringLiteral("phone")},
        {QStringLiteral("smartphone"), QStringLiteral("phone")},
        {QStringLiteral("ipad"), QStringLiteral("tablet-symbolic")},
        {QStringLiteral("laptopcomputer"), QStringLiteral("computer")},
        {QStringLiteral("desktopcomputer"), QStringLiteral("computer")},
        {QStringLiteral("laptopcomputer.and.iphone"), QStringLiteral("computer")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next")},
        {QStringLiteral("chevron.down"), QStringLiteral("go-down")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-clear")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("keyboard"), QStringLiteral("input-keyboard")},
        {QStringLiteral("envelope"), QStringLiteral("mail-unread")},
        {QStringLiteral("clipboard"), QStringLiteral("edit-paste")},
        {QStringLiteral("lock.shield"), QStringLiteral("security-high")},
        {QStringLiteral("qrcode.viewfinder"), QStringLiteral("camera-photo")},
        {QStringLiteral("person.crop.circle.fill"), QStringLiteral("avatar-default")},
        {QStringLiteral("icloud.and.arrow.down"), QStringLiteral("folder-download")},
        {QStringLiteral("checkmark.icloud"), QStringLiteral("emblem-synchronizing")},
        {QStringLiteral("arrow.left.arrow.right"), QStringLiteral("media-playlist-repeat")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-default")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("web-browser")},
        {QStringLiteral("trash"), QStringLiteral("user-trash")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-send")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("document-save")},
        {QStringLiteral("text.viewfinder"), QStringLiteral("insert-text")},
    };
    return icons;
}

} // namespace

// The whole name must match, case included, and no suffix is stripped: doc.text is found, but
// doc.text.fill would get the fallback although its stem has an entry. Each variant in use
// therefore needs its own row.
QString iconName(const QString& symbol)
{
    // value() leaves the shared map unchanged on a miss, where operator[] on a mutable hash would
    // insert an empty entry.
    return table().value(symbol, fallbackIconName());
}

// No row in the table maps to this name, so a caller can compare it with the result of iconName to
// learn that a symbol has no entry.
QString fallbackIconName()
{
    return QStringLiteral("image-missing");
}

} // namespace tavrin::SymbolIcons
