// The failure of an unsuccessful verification-procedure answer: its HTTP status and server code.
#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>

namespace tavrin {

class VerificationAPIError : public std::runtime_error {
public:
    VerificationAPIError(std::int64_t status, QString code);

    std::int64_t status() const { return status_; }
    // The answer's "error" text, else "REQUEST_FAILED".
    const QString& code() const { return code_; }
    // The text the screens show, chosen by code.
    QString errorDescription() const;

private:
    std::int64_t status_;
    QString code_;
};

} // namespace tavrin
