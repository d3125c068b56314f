// Runs every test program inside a Qt application, so tests can use the event
// loop, images and the offscreen clipboard.
#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Tests keep their keychain items in their temporary containers, never in the keyring of the
    // desktop they run on; the Secret Service tests start a private one and choose it themselves.
    if (!qEnvironmentVariableIsSet("TAVRIN_INFO_TavrinKeychainBackend"))
        qputenv("TAVRIN_INFO_TavrinKeychainBackend", "file");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // What the last test deleted later dies before the leak check at exit.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
