// A fresh start of a program for the local history tests: runs the one-time legacy import in its own
// process, as the app does at start. The container comes from $TAVRIN_HOME.
//
//   migrate    print "ok", or "error MESSAGE" and exit 1
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/LocalHistory.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

using namespace tavrin;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2 || arguments[1] != QLatin1String("migrate")) {
        std::fputs("usage: tavrin_local_history_helper migrate\n", stderr);
        return 2;
    }
    QString outcome = QStringLiteral("ok");
    try {
        LocalHistory::migrateLegacy();
    } catch (const ClipboardFailure& e) {
        outcome = QStringLiteral("error ") + e.errorDescription();
    } catch (const std::exception& e) {
        outcome = QStringLiteral("error ") + QString::fromUtf8(e.what());
    }
    std::fputs(outcome.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    return outcome == QLatin1String("ok") ? 0 : 1;
}
