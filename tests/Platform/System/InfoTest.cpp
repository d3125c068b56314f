// The information dictionary: the file beside the executable and the environment override.
#include "Platform/Files/FileProtection.h"
#include "Platform/System/Info.h"
#include "support/ScopedEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Runs a copy of the helper placed in its own folder, so the dictionary files beside it are the test's.
QStringList infoOfCopy(const QString& dir, const char* key)
{
    QProcess p;
    p.start(dir + "/helper", {"info", key});
    EXPECT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n');
}

} // namespace

TEST(Info, FileBesideTheExecutableWithEnvironmentOverride)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QFile::copy(TAVRIN_TEST_BIN_DIR "/tavrin_model_helper", tmp.path() + "/helper"));
    test::ScopedEnvironment noGroup("TAVRIN_INFO_SharedKeychainAccessGroup", std::nullopt);
    test::ScopedEnvironment noBundle("TAVRIN_INFO_BundleIdentifier", std::nullopt);

    EXPECT_EQ(infoOfCopy(tmp.path(), "SharedKeychainAccessGroup").mid(0, 2), QStringList({"", "helper"}))
        << "no file: empty, and the program is named by its file";

    FileProtection::writeAtomically(tmp.path() + "/Info.json",
                                    R"({"SharedKeychainAccessGroup":"group.from.info","BundleIdentifier":"app.tavrin",
                                        "TavrinPairingURL":7})");
    EXPECT_EQ(infoOfCopy(tmp.path(), "SharedKeychainAccessGroup").mid(0, 2), QStringList({"group.from.info", "app.tavrin"}));
    EXPECT_EQ(infoOfCopy(tmp.path(), "TavrinPairingURL")[0], "") << "a value that is not text reads as empty";
    EXPECT_EQ(infoOfCopy(tmp.path(), "TavrinNotificationsURL")[0], "");

    FileProtection::writeAtomically(tmp.path() + "/helper.info.json", R"({"BundleIdentifier":"app.tavrin.keyboard"})");
    EXPECT_EQ(infoOfCopy(tmp.path(), "SharedKeychainAccessGroup").mid(0, 2), QStringList({"", "app.tavrin.keyboard"}))
        << "<exe>.info.json comes before Info.json";

    test::ScopedEnvironment group("TAVRIN_INFO_SharedKeychainAccessGroup", "group.from.env");
    EXPECT_EQ(infoOfCopy(tmp.path(), "SharedKeychainAccessGroup")[0], "group.from.env");
    {
        test::ScopedEnvironment empty("TAVRIN_INFO_BundleIdentifier", "");
        EXPECT_EQ(infoOfCopy(tmp.path(), "BundleIdentifier").mid(0, 2), QStringList({"", "helper"}))
            << "an empty override wins over the file";
    }

    FileProtection::writeAtomically(tmp.path() + "/helper.info.json", "{broken");
    EXPECT_EQ(infoOfCopy(tmp.path(), "BundleIdentifier")[0], "") << "a broken file reads as an empty dictionary";
}

TEST(Info, EnvironmentInThisProcess)
{
    test::ScopedEnvironment url("TAVRIN_INFO_TavrinNotificationsURL", "https://127.0.0.1:8443/");
    EXPECT_EQ(Info::value(Info::notificationsURLKey), "https://127.0.0.1:8443/");
    test::ScopedEnvironment bundle("TAVRIN_INFO_BundleIdentifier", "app.tavrin.share");
    EXPECT_EQ(Info::bundleIdentifier(), "app.tavrin.share");
    EXPECT_EQ(Info::programIdentifier(), "app.tavrin.share");
}
