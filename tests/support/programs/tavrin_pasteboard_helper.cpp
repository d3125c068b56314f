// Another program on the desktop clipboard, for the capture tests that run several of them on one X
// display. The container comes from $TAVRIN_HOME, the display from $DISPLAY.
//
//   copy TEXT   puts TEXT on the clipboard, prints "count N", and keeps serving the copy until its
//               standard input closes
//   scan        one pasteboard scan with the system source, then prints "count N"
//
// On failure prints "error MESSAGE" and exits 1.
#include "Platform/Pasteboard/Pasteboard.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipboardFailure.h"
#include "support/InputClose.h"

#include <QGuiApplication>
#include <cstdio>
#include <exception>

using namespace tavrin;

namespace {

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString countLine()
{
    return QStringLiteral("count ") + QString::number(Pasteboard::general().changeCount());
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    try {
        if (mode == QLatin1String("copy") && arguments.size() == 3) {
            Pasteboard::general().setItems({{{Pasteboard::plainTextType, arguments[2].toUtf8()}}});
            say(countLine());
            return test::runUntilInputCloses(app);
        }
        if (mode == QLatin1String("scan") && arguments.size() == 2) {
            CaptureService::pasteboard(QStringLiteral("系统剪贴板"));
            say(countLine());
            return 0;
        }
    } catch (const ClipboardFailure& e) {
        say(QStringLiteral("error ") + e.errorDescription());
        return 1;
    } catch (const std::exception& e) {
        say(QStringLiteral("error ") + QString::fromUtf8(e.what()));
        return 1;
    }
    std::fputs("usage: tavrin_pasteboard_helper copy TEXT | scan\n", stderr);
    return 2;
}
