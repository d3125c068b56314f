// The text a screen shows for a failure, always in the user's words: a ClipboardFailure's own
// message, a message this program wrote itself, else a Chinese text for the kind of failure, so a
// library's English (a JSON parser's, a socket's) never reaches the screen.
#pragma once

#include <QString>
#include <exception>

namespace tavrin {

QString failureText(const std::exception_ptr& error);
// The failure's own words, for the log: a library's message as it wrote it (never for a screen).
QString failureDetail(const std::exception_ptr& error);

} // namespace tavrin
