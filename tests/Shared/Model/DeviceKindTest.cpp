// The device symbols: this device's own, the one chosen from a sender's name, and the one chosen
// from a directory entry's type.
#include "Platform/System/OperatingSystem.h"
#include "Shared/Model/DeviceKind.h"

#include <gtest/gtest.h>

using namespace tavrin;

// Makes googletest show a QString as quoted UTF-8 in failure messages. It stands outside the
// anonymous namespace because googletest finds PrintTo through the argument's own namespace, which
// for QString is the global one.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

TEST(DeviceKind, ThisDevicesSymbolIsTheOnlyLocalOne)
{
    EXPECT_TRUE(DeviceKind::isLocal(DeviceKind::local()));
    // With the flag set the name plays no part: the same "Office PC" gives desktopcomputer in the
    // next test, where the flag is false.
    EXPECT_EQ(DeviceKind::ofSender(QStringLiteral("Office PC"), true), DeviceKind::local());
    // The symbols given to other laptops and desktops are listed too, so local() must differ from
    // them or another computer would pass for this one.
    for (const char* other : {"iphone.gen3", "ipad", "laptopcomputer", "desktopcomputer", "IPHONE", "iphone ", ""}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(DeviceKind::isLocal(QString::fromUtf8(other)));
    }
}

TEST(DeviceKind, AnotherDevicesSymbolComesFromTheFirstWordItsNameHolds)
{
    // The order of the checks decides, not the position in the name: "ipad on an iPhone stand"
    // gives iphone.gen3 although iPad comes first. Next come iPad, then the laptop words, with
    // desktopcomputer for a name that matches nothing. Letter case is ignored.
    const struct {
        const char* name;
        const char* symbol;
    } cases[] = {
        {"Anna's IPHONE", "iphone.gen3"},
        {"我的 iPad Air", "ipad"},
        {"ipad on an iPhone stand", "iphone.gen3"},
        {"Work MacBook Pro", "laptopcomputer"},
        {"ThinkPad Laptop", "laptopcomputer"},
        {"laptop with an iPad", "ipad"},
        {"Office PC", "desktopcomputer"},
        {"", "desktopcomputer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceKind::ofSender(QString::fromUtf8(c.name), false), QString::fromUtf8(c.symbol));
    }
    // Stored as the phone writes them; shown with this computer's system for its own records.
    EXPECT_EQ(DeviceKind::platform(true), QStringLiteral("iOS · 本机"));
    EXPECT_EQ(DeviceKind::platform(false), QStringLiteral("云端设备"));
    EXPECT_EQ(DeviceKind::shownPlatform(DeviceKind::platform(true)), OperatingSystem::prettyName() + QStringLiteral(" · 本机"));
    // Only the full stored text for local records is replaced; a bare "iOS" comes back unchanged.
    for (const char* other : {"云端设备", "来源设备", "iOS", ""})
        EXPECT_EQ(DeviceKind::shownPlatform(QString::fromUtf8(other)), QString::fromUtf8(other));
}

TEST(DeviceKind, ADirectoryEntrysSymbolComesFromItsDeviceType)
{
    const struct {
        const char* type;
        const char* symbol;
    } cases[] = {
        {"smartphone", "iphone.gen3"}, {"tablet", "ipad"},          {"laptop", "laptopcomputer"},
        {"monitor", "desktopcomputer"}, {"Laptop", "desktopcomputer"}, {"", "desktopcomputer"},
    };
    // Types are matched exactly, unlike sender names: "Laptop" with a capital falls through to
    // desktopcomputer, as do unknown and empty types.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(DeviceKind::ofType(QString::fromUtf8(c.type)), QString::fromUtf8(c.symbol));
    }
}

} // namespace
