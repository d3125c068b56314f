// A message on the desktop's notification service (org.freedesktop.Notifications on the session
// bus), for answers of commands that run without a terminal.
#pragma once

#include <QString>

#include <chrono>

namespace tavrin::DesktopNotification {

// How long a post waits for the service before it gives up.
constexpr std::chrono::seconds answerTimeout{10};

// Shows `summary` with `body` under the application `appName` (its desktop entry `desktopEntry`,
// without ".desktop"). False, with the reason in `why`, when there is no session bus or no
// service answered in time.
bool post(const QString& appName, const QString& desktopEntry, const QString& summary, const QString& body,
          QString* why = nullptr);

} // namespace tavrin::DesktopNotification
