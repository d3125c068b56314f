// The Tavrin app: one window whose root is the shell.
#include "Tavrin/Shell/AppWindow.h"

#include <QGuiApplication>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tavrin"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavrin"));
    tavrin::AppWindow window;
    if (!window.load())
        return 1;
    return QGuiApplication::exec();
}
