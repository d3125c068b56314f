// For helper programs that hold something (a window, the clipboard, a selection) while the test
// runs: the event loop runs until the test closes the program's standard input.
#pragma once

#include <QCoreApplication>
#include <QSocketNotifier>
#include <unistd.h>

namespace tavrin::test {

inline int runUntilInputCloses(QCoreApplication& app)
{
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            app.quit();
    });
    return app.exec();
}

} // namespace tavrin::test
