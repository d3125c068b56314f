// The processes of the app's end-to-end tests: an X server of its own (Xvfb), the real `tavrin`
// with its log, line-driven helper programs, and waits that run the event loop instead of sleeping.
#pragma once

#include "support/QmlWarnings.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>
#include <string>

#include <QString>

namespace tavrin::test {

inline const QString binDir = QStringLiteral(TAVRIN_TEST_BIN_DIR);
inline const QString shotDir = QStringLiteral(TAVRIN_TEST_BIN_DIR "/../screenshots");

// The running app: its log on stderr, kept whole. A QML warning anywhere in it, up to and
// including the window's end, fails the test.
class App : public LoggedProgram {
public:
    explicit App(const QProcessEnvironment& env, const QStringList& arguments = {})
        : LoggedProgram(binDir + QStringLiteral("/tavrin"), arguments, env)
    {
    }
    ~App()
    {
        stop();
        EXPECT_EQ(qmlWarnings(log()).join(u'\n').toStdString(), std::string()) << "QML warnings in the app's log";
    }
};

} // namespace tavrin::test
