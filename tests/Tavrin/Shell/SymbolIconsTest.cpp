// Every symbol the records and screens use maps to an icon the installed theme has.
#include "Tavrin/Shell/AppWindow.h"
#include "Tavrin/Shell/SymbolIcons.h"

#include <QIcon>
#include <gtest/gtest.h>

using namespace tavrin;

// Checks that symbol names map to icons the theme really has, and that text matching no symbol
// exactly ends at the fallback icon. The second test shows the match is exact: neither a change of
// case nor a trailing space is forgiven.
TEST(SymbolIcons, EveryMappedIconExistsInTheTheme)
{
    AppWindow::registerTypes();
    for (const char* symbol : {"doc.text", "link", "photo", "iphone", "iphone.gen3", "ipad", "laptopcomputer",
                               "desktopcomputer", "chevron.right", "chevron.down", "checkmark", "xmark.circle.fill", "magnifyingglass",
                               "plus", "keyboard", "envelope", "clipboard", "lock.shield", "qrcode.viewfinder",
                               "exclamationmark.circle", "photo.badge.plus"}) {
        const QString name = SymbolIcons::iconName(QString::fromLatin1(symbol));
        // The fallback is in the theme too, so the theme check alone would pass for a symbol that
        // has no mapping.
        EXPECT_NE(name, SymbolIcons::fallbackIconName()) << symbol;
        EXPECT_TRUE(QIcon::hasThemeIcon(name)) << symbol << " -> " << name.toStdString();
    }
    EXPECT_TRUE(QIcon::hasThemeIcon(SymbolIcons::fallbackIconName()));
}

TEST(SymbolIcons, UnknownOrPathLikeDeviceTextsGetTheFallback)
{
    for (const char* device : {"", "../../etc/passwd", "/usr/share/icons/Adwaita/index.theme", "IPHONE", "iphone "})
        EXPECT_EQ(SymbolIcons::iconName(QString::fromLatin1(device)), SymbolIcons::fallbackIconName()) << device;
}
