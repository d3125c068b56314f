// Which program opens the desktop's keyboard-shortcut settings: the running desktop's first, then
// any installed one, and none when no known desktop's program is there.
#include "Platform/System/ShortcutSettings.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace tavrin;

TEST(ShortcutSettings, TheRunningDesktopsProgramComesFirst)
{
    using Program = ShortcutSettings::Program;
    const struct Case {
        const char* desktops;
        QSet<QString> installed;
        std::optional<Program> expected;
    } cases[] = {
        {"GNOME", {"gnome-control-center", "systemsettings"}, Program{"/usr/bin/gnome-control-center", {"keyboard"}}},
        {"ubuntu:GNOME", {"gnome-control-center"}, Program{"/usr/bin/gnome-control-center", {"keyboard"}}},
        {"KDE", {"gnome-control-center", "systemsettings"}, Program{"/usr/bin/systemsettings", {"kcm_keys"}}},
        {"KDE", {"systemsettings5"}, Program{"/usr/bin/systemsettings5", {"kcm_keys"}}},
        {"X-Cinnamon", {"cinnamon-settings"}, Program{"/usr/bin/cinnamon-settings", {"keyboard"}}},
        {"XFCE", {"xfce4-keyboard-settings"}, Program{"/usr/bin/xfce4-keyboard-settings", {}}},
        {"Budgie:GNOME", {"gnome-control-center"}, Program{"/usr/bin/gnome-control-center", {"keyboard"}}},
        // The desktop's own program is missing, or the desktop is unknown: any installed one.
        {"MATE", {"systemsettings"}, Program{"/usr/bin/systemsettings", {"kcm_keys"}}},
        {"", {"lxqt-config-globalkeyshortcuts"}, Program{"/usr/bin/lxqt-config-globalkeyshortcuts", {}}},
        {"GNOME", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktops);
        const auto locate = [&](const QString& name) { return c.installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString(); };
        EXPECT_EQ(ShortcutSettings::find(QString::fromLatin1(c.desktops), locate), c.expected);
    }
}
