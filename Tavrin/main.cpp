// The Tavrin app: one window whose root is the shell. `tavrin [URL]` hands the URL to an instance
// that already runs (and brings it to the front) instead of starting a second one.
#include "Platform/InstanceChannel.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Tavrin/Shell/AppShell.h"
#include "Tavrin/Shell/AppWindow.h"

#include <QGuiApplication>

int main(int argc, char* argv[])
{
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
