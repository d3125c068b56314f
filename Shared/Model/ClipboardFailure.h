// The one error a user is shown: its message is Simplified Chinese and displayed verbatim.
#pragma once

#include <QString>
#include <stdexcept>

namespace tavrin {

class ClipboardFailure : public std::runtime_error {
public:
    explicit ClipboardFailure(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    // A message written in the source as a UTF-8 literal.
    explicit ClipboardFailure(const char* message) : ClipboardFailure(QString::fromUtf8(message)) {}

    static ClipboardFailure unavailable(const QString& message) { return ClipboardFailure(message); }

    const QString& errorDescription() const { return message_; }

private:
    QString message_;
};

} // namespace tavrin
