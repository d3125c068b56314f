// The text a screen shows for a failure: a ClipboardFailure's own message, else what the error says.
#pragma once

#include <QString>
#include <exception>

namespace tavrin {

QString failureText(const std::exception_ptr& error);

} // namespace tavrin
