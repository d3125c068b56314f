// The Tavrin app: one window whose root is the shell. `tavrin [URL]` hands the URL to an instance
// that already runs (and brings it to the front) instead of starting a second one. `tavrin sms`
// is the SMS code action as a command: no window, no display needed (see Tavrin/Sms).
#include "Platform/System/InstanceChannel.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Tavrin/Shell/AppShell.h"
#include "Tavrin/Shell/AppWindow.h"
#include "Tavrin/Sms/SyncSMSVerificationIntent.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstring>
#include <memory>

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "sms") == 0) {
        QList<QByteArray> arguments;
        bool clipboard = false;
        for (int i = 2; i < argc; ++i) {
            arguments << QByteArray(argv[i]);
            clipboard = clipboard || std::strcmp(argv[i], "--clipboard") == 0;
        }
        // Only the clipboard needs the display; an SMS script runs without one.
        std::unique_ptr<QCoreApplication> app;
        if (clipboard)
            app = std::make_unique<QGuiApplication>(argc, argv);
        else
            app = std::make_unique<QCoreApplication>(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Tavrin"));
        return tavrin::SmsCommand::run(arguments);
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tavrin"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavrin"));
    const QStringList arguments = QGuiApplication::arguments();
    const QString url = arguments.size() > 1 ? arguments.at(1) : QString();

    tavrin::InstanceChannel channel;
    if (!channel.claim())
        return tavrin::InstanceChannel::forward(url) ? 0 : 1;

    tavrin::AppWindow window;
    window.listen(channel);
    if (!window.load())
        return 1;
    if (!url.isEmpty())
        window.shell()->openURL(url);
    const int status = QGuiApplication::exec();
    // The image-title worker holds the store; it ends before the process does.
    tavrin::ImageImport::waitForTitles();
    return status;
}
