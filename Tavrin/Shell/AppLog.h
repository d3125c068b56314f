// The app's own log category ("App"): shell, list and link events as key=value lines.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApp)
