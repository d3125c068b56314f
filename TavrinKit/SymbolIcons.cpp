// Symbol names mapped to Adwaita icon names (installed by scripts/setup).
#include "TavrinKit/SymbolIcons.h"
#include "Shared/Model/DeviceKind.h"

#include <QHash>

namespace tavrin::SymbolIcons {

namespace {

const QHash<QString, QString>& table()
{
    static const QHash<QString, QString> icons{
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        // The globe reads as a web link at row size; the chain did not.
        {QStringLiteral("link"), QStringLiteral("web-browser-symbolic")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic-symbolic")},
        {QStringLiteral("photo.badge.plus"), QStringLiteral("insert-image-symbolic")},
        {DeviceKind::local(), QStringLiteral("phone-symbolic")},
        {QStringLiteral("iphone.gen3"), QStringLiteral("phone-symbolic")},
        {QStringLiteral("smartphone"), QStringLiteral("phone-symbolic")},
        {QStringLiteral("ipad"), QStringLiteral("tablet-symbolic")},
        {QStringLiteral("laptopcomputer"), QStringLiteral("computer-symbolic")},
        {QStringLiteral("desktopcomputer"), QStringLiteral("computer-symbolic")},
        {QStringLiteral("laptopcomputer.and.iphone"), QStringLiteral("computer-symbolic")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next-symbolic")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous-symbolic")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("preferences-system-symbolic")},
        {QStringLiteral("chevron.down"), QStringLiteral("go-down-symbolic")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-clear-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        {QStringLiteral("plus"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("keyboard"), QStringLiteral("input-keyboard-symbolic")},
        {QStringLiteral("envelope"), QStringLiteral("mail-unread-symbolic")},
        {QStringLiteral("clipboard"), QStringLiteral("edit-paste-symbolic")},
        {QStringLiteral("lock.shield"), QStringLiteral("security-high-symbolic")},
        {QStringLiteral("qrcode.viewfinder"), QStringLiteral("camera-photo-symbolic")},
        {QStringLiteral("person.crop.circle.fill"), QStringLiteral("avatar-default-symbolic")},
        {QStringLiteral("icloud.and.arrow.down"), QStringLiteral("folder-download-symbolic")},
        {QStringLiteral("checkmark.icloud"), QStringLiteral("emblem-synchronizing-symbolic")},
        {QStringLiteral("icloud"), QStringLiteral("weather-overcast-symbolic")},
        {QStringLiteral("arrow.left.arrow.right"), QStringLiteral("media-playlist-repeat-symbolic")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("dialog-warning-symbolic")},
        // The row's favourite glyph, outline and filled; tinted like every symbol.
        {QStringLiteral("FavoriteOutline"), QStringLiteral("non-starred-symbolic")},
        {QStringLiteral("FavoriteFilled"), QStringLiteral("starred-symbolic")},
        // Text messages come from the phone; the theme's bubble carries a "new" plus that misleads.
        {QStringLiteral("message"), QStringLiteral("phone-symbolic")},
        {QStringLiteral("number.message"), QStringLiteral("phone-symbolic")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-ok-symbolic")},
        // The detail and import sheets' actions.
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste-symbolic")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("web-browser-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        // The mailbox list's rows, add button and guard.
        {QStringLiteral("envelope.fill"), QStringLiteral("mail-unread-symbolic")},
        {QStringLiteral("pencil"), QStringLiteral("document-edit-symbolic")},
        {QStringLiteral("plus.circle"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("avatar-default-symbolic")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("send-to-symbolic")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("document-save-symbolic")},
        {QStringLiteral("text.viewfinder"), QStringLiteral("insert-text-symbolic")},
        // The file dialog's folders, its way up and the pickers' mark.
        {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("arrow.up"), QStringLiteral("go-up-symbolic")},
        {QStringLiteral("chevron.up.chevron.down"), QStringLiteral("pan-down-symbolic")},
        // The keyboard's keys.
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous-symbolic")},
        {QStringLiteral("arrow.up.right.square"), QStringLiteral("web-browser-symbolic")},
        {QStringLiteral("delete.backward"), QStringLiteral("edit-clear-symbolic")},
        {QStringLiteral("arrow.turn.down.left"), QStringLiteral("format-text-direction-ltr-symbolic")},
        {QStringLiteral("paperplane"), QStringLiteral("mail-send-symbolic")},
        {QStringLiteral("star"), QStringLiteral("non-starred-symbolic")},
        {QStringLiteral("star.fill"), QStringLiteral("starred-symbolic")},
    };
    return icons;
}

} // namespace

QString iconName(const QString& symbol)
{
    return table().value(symbol, fallbackIconName());
}

QString fallbackIconName()
{
    return QStringLiteral("image-missing-symbolic");
}

} // namespace tavrin::SymbolIcons
