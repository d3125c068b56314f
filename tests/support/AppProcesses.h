// The processes of the app's end-to-end tests: an X server of its own (Xvfb), the real `tavrin`
// with its log, line-driven helper programs, and waits that run the event loop instead of sleeping.
#pragma once

#include "support/VirtualDisplay.h"

#include <QString>

namespace tavrin::test {

inline const QString binDir = QStringLiteral(TAVRIN_TEST_BIN_DIR);
inline const QString shotDir = QStringLiteral(TAVRIN_TEST_BIN_DIR "/../screenshots");

// The running app: its log on stderr, kept whole.
class App : public LoggedProgram {
public:
    explicit App(const QProcessEnvironment& env, const QStringList& arguments = {})
        : LoggedProgram(binDir + QStringLiteral("/tavrin"), arguments, env)
    {
    }
};

} // namespace tavrin::test
