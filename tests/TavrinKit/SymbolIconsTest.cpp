// Every symbol the records and screens use maps to an icon the installed theme has.
#include "TavrinKit/UiKit.h"
#include "TavrinKit/SymbolIcons.h"
#include "TavrinKit/SymbolImages.h"

#include <QIcon>
#include <gtest/gtest.h>

using namespace tavrin;

// Walks a list of symbol names through the two steps a screen uses: SymbolIcons::iconName turns a
// symbol into an icon name, and SymbolImages::themeIcon loads that name at a given size. Both
// steps are checked, since a mapped name is of no use if the theme cannot supply it. The second
// test feeds iconName texts outside the mapping and expects the shared fallback.
TEST(SymbolIcons, EveryMappedIconExistsInTheTheme)
{
    UiKit::registerTypes();
    for (const char* symbol : {"doc.text", "link", "photo", "iphone", "iphone.gen3", "ipad", "laptopcomputer",
                               "desktopcomputer", "chevron.right", "chevron.down", "checkmark", "xmark.circle.fill", "magnifyingglass",
                               "plus", "keyboard", "envelope", "clipboard", "lock.shield", "qrcode.viewfinder",
                               "exclamationmark.circle", "photo.badge.plus", "laptopcomputer.and.iphone", "doc.text.magnifyingglass",
                               "checkmark.circle", "message", "number.message", "FavoriteOutline", "FavoriteFilled", "chevron.left",
                               "slider.horizontal.3", "person.crop.circle.fill", "icloud.and.arrow.down", "checkmark.icloud", "icloud",
                               "arrow.left.arrow.right", "envelope.fill", "pencil", "plus.circle", "person.crop.circle",
                               "trash", "folder", "arrow.up", "chevron.up.chevron.down"}) {
        const QString name = SymbolIcons::iconName(QString::fromLatin1(symbol));
        // Needed beside the null check below: an unmapped symbol gets the fallback, which loads
        // too, so a missing mapping would otherwise go unnoticed.
        EXPECT_NE(name, SymbolIcons::fallbackIconName()) << symbol;
        // As the screens load it: the theme's icon, or its symbolic picture.
        EXPECT_FALSE(SymbolImages::themeIcon(name, 32).isNull()) << symbol << " -> " << name.toStdString();
    }
    EXPECT_FALSE(SymbolImages::themeIcon(SymbolIcons::fallbackIconName(), 32).isNull());
    // A name that climbs out of its folder must give a null icon, not a picture from elsewhere.
    EXPECT_TRUE(SymbolImages::themeIcon(QStringLiteral("../legacy/edit-find"), 32).isNull());
}

TEST(SymbolIcons, UnknownOrPathLikeDeviceTextsGetTheFallback)
{
    // Matching is exact: "iphone" is mapped, yet a change of case or a trailing space already
    // leads to the fallback.
    for (const char* device : {"", "../../etc/passwd", "/usr/share/icons/Adwaita/index.theme", "IPHONE", "iphone "})
        EXPECT_EQ(SymbolIcons::iconName(QString::fromLatin1(device)), SymbolIcons::fallbackIconName()) << device;
}
