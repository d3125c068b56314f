// The information dictionary: the build's values, the file beside the executable and the
// environment override.
#include "BuildConstants.h"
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
    // The helper prints one value per line: first the key asked for, then the name the program
    // goes by. Callers take [0] or mid(0, 2), which leaves out the empty piece after the last line
    // break. The child inherits this process's environment, so overrides made in a test reach it.
    QProcess p;
    p.start(dir + "/helper", {"info", key});
    EXPECT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n');
}

// Built from pointer and length, so the constant need not end in a zero byte.
const QString appGroup = QString::fromUtf8(BuildConstants::appGroup.data(), qsizetype(BuildConstants::appGroup.size()));

} // namespace

TEST(Info, FileBesideTheExecutableWithEnvironmentOverride)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QFile::copy(TAVRIN_TEST_BIN_DIR "/tavrin_model_helper", tmp.path() + "/helper"));
    // Both variables are removed first, since a value from the developer's shell would win over
    // the files under test.
    test::ScopedEnvironment noGroup("TAVRIN_INFO_SharedKeychainAccessGroup", std::nullopt);
    test::ScopedEnvironment noBundle("TAVRIN_INFO_BundleIdentifier", std::nullopt);

    EXPECT_EQ(infoOfCopy(tmp.path(), "SharedKeychainAccessGroup").mid(0, 2), QStringList({appGroup, "helper"}))
        << "no file: the build's app group, and the program is named by its file";

    // Each infoOfCopy starts a new process, so a file written between two calls is read afresh.
    FileProtection::writeAtomically(tmp.path() + "/Info.json",
                                    R"({"SharedKeychainAccessGroup":"group.from.info","BundleIdentifier":"app.tavrin",
                                        "TavrinPairingURL":7})");
    EXPECT_EQ(infoOfCopy(tmp.path(), "SharedKeychainAccessGroup").mid(0, 2), QStringList({"group.from.info", "app.tavrin"}));
    EXPECT_EQ(infoOfCopy(tmp.path(), "TavrinPairingURL")[0], "") << "a value that is not text reads as empty";

    FileProtection::writeAtomically(tmp.path() + "/helper.info.json", R"({"BundleIdentifier":"app.tavrin.keyboard"})");
    // The two files are not merged: Info.json still says group.from.info, but with the program's
    // own file present it is not consulted, even for a key that file lacks.
    EXPECT_EQ(infoOfCopy(tmp.path(), "SharedKeychainAccessGroup").mid(0, 2), QStringList({appGroup, "app.tavrin.keyboard"}))
        << "<exe>.info.json comes before Info.json; a key it lacks has the build's value";

    test::ScopedEnvironment group("TAVRIN_INFO_SharedKeychainAccessGroup", "group.from.env");
    EXPECT_EQ(infoOfCopy(tmp.path(), "SharedKeychainAccessGroup")[0], "group.from.env");
    {
        test::ScopedEnvironment empty("TAVRIN_INFO_BundleIdentifier", "");
        // The key itself reads as empty, while the program's name cannot be empty and falls back
        // to the file name "helper".
        EXPECT_EQ(infoOfCopy(tmp.path(), "BundleIdentifier").mid(0, 2), QStringList({"", "helper"}))
            << "an empty override wins over the file";
    }

    FileProtection::writeAtomically(tmp.path() + "/helper.info.json", "{broken");
    // The override above has ended, so this is the file's answer. Info.json does not step in for
    // the broken file either, or the result would be "app.tavrin".
    EXPECT_EQ(infoOfCopy(tmp.path(), "BundleIdentifier")[0], "") << "a broken file reads as an empty dictionary";
}

// The relay counts as configured for the relay origin a program is given, wherever it runs.
TEST(Info, TheNotificationsURLIsTheRelayOriginTheProgramIsGiven)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QFile::copy(TAVRIN_TEST_BIN_DIR "/tavrin_model_helper", tmp.path() + "/helper"));
    test::ScopedEnvironment noURL("TAVRIN_INFO_TavrinNotificationsURL", std::nullopt);
    // Starts the helper on every call, so each check sees the environment and the files as they
    // are at that point.
    const auto url = [&] { return infoOfCopy(tmp.path(), "TavrinNotificationsURL")[0]; };
    {
        // With no cloud origin the relay origin is ignored, although it is set.
        test::ScopedEnvironment cloud("TAVRIN_CLOUD_ORIGIN", std::nullopt);
        test::ScopedEnvironment relay("TAVRIN_RELAY_ORIGIN", "https://127.0.0.1:9999");
        EXPECT_EQ(url(), QString::fromUtf8(BuildConstants::relayOrigin.data(), qsizetype(BuildConstants::relayOrigin.size())))
            << "without a local cloud the build's endpoints apply, its relay included";
    }
    // Stays in force to the end of the test; the relay origin counts only together with it.
    test::ScopedEnvironment cloud("TAVRIN_CLOUD_ORIGIN", "https://127.0.0.1:40443");
    {
        test::ScopedEnvironment relay("TAVRIN_RELAY_ORIGIN", "https://127.0.0.1:40444");
        EXPECT_EQ(url(), "https://127.0.0.1:40444");
        // A key that is present but empty is an answer, and it goes before the relay origin from
        // the environment.
        FileProtection::writeAtomically(tmp.path() + "/Info.json", R"({"TavrinNotificationsURL":""})");
        EXPECT_EQ(url(), "") << "a deployment's file can turn the relay off";
        // Without this the last check would read the empty value from the file and pass even if a
        // missing relay were handled wrongly.
        QFile::remove(tmp.path() + "/Info.json");
    }
    test::ScopedEnvironment noRelay("TAVRIN_RELAY_ORIGIN", std::nullopt);
    EXPECT_EQ(url(), "") << "a local cloud without a relay";
}

TEST(Info, EnvironmentInThisProcess)
{
    // No helper here: the overrides are set while the process is already running, and Info has to
    // see them. The address comes back as given, closing slash included.
    test::ScopedEnvironment url("TAVRIN_INFO_TavrinNotificationsURL", "https://127.0.0.1:8443/");
    EXPECT_EQ(Info::value(Info::notificationsURLKey), "https://127.0.0.1:8443/");
    test::ScopedEnvironment bundle("TAVRIN_INFO_BundleIdentifier", "app.tavrin.share");
    EXPECT_EQ(Info::bundleIdentifier(), "app.tavrin.share");
    // A bundle identifier that is not empty is also the program's name; the file name is used only
    // without one.
    EXPECT_EQ(Info::programIdentifier(), "app.tavrin.share");
}
