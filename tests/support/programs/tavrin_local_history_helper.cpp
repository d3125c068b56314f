// A fresh start of a program for the local history tests, in a process of its own. The container comes
// from $TAVRIN_HOME; the program is told apart by the name this executable was copied under.
//
//   migrate    the one-time legacy import, as the app runs it at start
//   load       load the history as a program does when it shows it, and let any title worker finish
//
// Prints "ok", or "error MESSAGE" and exits 1.
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"

#include <QGuiApplication>
#include <cstdio>
#include <exception>

using namespace tavrin;

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    if (arguments.size() != 2 || (mode != QLatin1String("migrate") && mode != QLatin1String("load"))) {
        std::fputs("usage: tavrin_local_history_helper migrate|load\n", stderr);
        return 2;
    }
    QString outcome = QStringLiteral("ok");
    try {
        if (mode == QLatin1String("migrate")) {
            LocalHistory::migrateLegacy();
        } else {
            LocalHistory::load();
            ImageImport::waitForTitles();
        }
    } catch (const ClipboardFailure& e) {
        outcome = QStringLiteral("error ") + e.errorDescription();
    } catch (const std::exception& e) {
        outcome = QStringLiteral("error ") + QString::fromUtf8(e.what());
    }
    std::fputs(outcome.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    return outcome == QLatin1String("ok") ? 0 : 1;
}
