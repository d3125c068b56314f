// Shared Boolean preferences and the one-time copy from a program's own defaults.
#include "Shared/Model/Settings/CloudPreferences.h"
#include "support/Probes.h"
#include "support/ScopedEnvironment.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

using namespace tavrin;

namespace {

class Preferences : public ::testing::Test {
protected:
    test::TemporaryHome home;
    test::ScopedEnvironment bundle{"TAVRIN_INFO_BundleIdentifier", "app.tavrin"};

    static void putStandard(const QString& key, const QVariant& value)
    {
        // The QSettings object is local, so its destructor writes the value to the file before the
        // helper returns and the code under test reads it.
        QSettings standard(CloudPreferences::standardDefaultsPath(), QSettings::IniFormat);
        standard.setValue(key, value);
    }
    static QVariant inSuite(const QString& key)
    {
        // Reads the suite file itself, without the copying that boolValue may do. An absent key
        // gives an invalid QVariant, and an INI file gives Booleans back as the strings "true" and
        // "false".
        return QSettings(CloudPreferences::suitePath(), QSettings::IniFormat).value(key);
    }
};

} // namespace

TEST_F(Preferences, AbsentKeysReadFalseAndWriteNothing)
{
    // The second pass would show whether the first read had left something behind.
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(CloudPreferences::boolValue(CloudPreferences::cloudSuspendedKey));
    EXPECT_FALSE(QFile::exists(CloudPreferences::suitePath()));
    EXPECT_EQ(CloudPreferences::group(), "group.app.tavrin");
    EXPECT_TRUE(CloudPreferences::suitePath().startsWith(home.path() + "/"));
}

TEST_F(Preferences, SetIsSeenByTheNextReadAndKeptOwnerOnly)
{
    CloudPreferences::set(true, CloudPreferences::autoReceiveClipboardKey);
    EXPECT_TRUE(CloudPreferences::boolValue(CloudPreferences::autoReceiveClipboardKey));
    CloudPreferences::set(false, CloudPreferences::autoReceiveClipboardKey);
    EXPECT_FALSE(CloudPreferences::boolValue(CloudPreferences::autoReceiveClipboardKey));
    EXPECT_EQ(test::modeOf(CloudPreferences::suitePath()), 0600u);
}

TEST_F(Preferences, OwnDefaultsReachTheSuiteOnceExceptInTheKeyboard)
{
    const struct {
        const char* name;
        const char* bundleIdentifier;
        QVariant standard;
        bool expected;
        // An invalid QVariant means that the suite must still lack the key after the read. The
        // keyboard row and the "yes" row expect this, and both read false.
        QVariant copied;
    } cases[] = {
        {"app, true", "app.tavrin", true, true, "true"},
        {"app, false", "app.tavrin", false, false, "false"},
        {"share target", "app.tavrin.share", true, true, "true"},
        {"no bundle identifier", "", true, true, "true"},
        {"keyboard", "app.tavrin.keyboard", true, false, QVariant()},
        {"not a Boolean", "app.tavrin", "yes", false, QVariant()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A home for each row keeps a suite value copied by one row from answering for the next.
        test::TemporaryHome fresh;
        test::ScopedEnvironment id("TAVRIN_INFO_BundleIdentifier", c.bundleIdentifier);
        putStandard("autoReceiveClipboard", c.standard);
        EXPECT_EQ(CloudPreferences::boolValue("autoReceiveClipboard"), c.expected);
        EXPECT_EQ(inSuite("autoReceiveClipboard"), c.copied);
        if (c.copied.isValid()) {
            // The suite now answers by itself.
            putStandard("autoReceiveClipboard", !c.expected);
            // The program's own default now holds the opposite value. In the first row it was
            // changed to false, yet the read must still give the copied true.
            EXPECT_EQ(CloudPreferences::boolValue("autoReceiveClipboard"), c.expected);
        }
    }
}

TEST_F(Preferences, ASuiteValueIsNeverOverwrittenFromOwnDefaults)
{
    // The suite value is written first and is false, the same answer an absent key gives. Only a
    // present key, not a true one, can therefore hold back the copy of the true default.
    CloudPreferences::set(false, "cloudSuspended");
    putStandard("cloudSuspended", true);
    EXPECT_FALSE(CloudPreferences::boolValue("cloudSuspended"));
    EXPECT_EQ(inSuite("cloudSuspended"), "false");
}
