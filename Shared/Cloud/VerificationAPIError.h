// The refusal of a verification-code call: the HTTP status and the server's code, with the text
// the screens show for that code.
#pragma once

#include "Platform/Json.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <stdexcept>

namespace tavrin {

class VerificationAPIError : public std::runtime_error {
public:
    VerificationAPIError(std::int64_t status, QString code);

    // From an answer outside 200-299: the body's "error" when it is a JSON string, else "REQUEST_FAILED".
    static VerificationAPIError fromAnswer(std::int64_t status, const QByteArray& body);

    std::int64_t status() const { return status_; }
    const QString& code() const { return code_; }
    QString errorDescription() const;

private:
    std::int64_t status_;
    QString code_;
};

} // namespace tavrin
