// A refused pairing, grant or relay call: the HTTP status and the error code the client maps to its text.
#pragma once

#include <stdexcept>

namespace tavrin {

// Joins an HTTP status and a code string in one throwable value, with the code doubling as the
// text of what(). The factories below fix which status goes with which code, so a throwing place
// names the refusal and never repeats the numbers.
class PairingError : public std::runtime_error {
public:
    PairingError(int status, const char* code) : std::runtime_error(code), status_(status), code_(code) {}

    int status() const { return status_; }
    const char* code() const { return code_; }

    static PairingError badSignedRequest() { return {400, "BAD_SIGNED_REQUEST"}; }
    static PairingError invalidRequest() { return {400, "INVALID_REQUEST"}; }
    static PairingError invalidLogin() { return {401, "INVALID_LOGIN"}; }
    static PairingError stateInvalid() { return {409, "PAIR_STATE_INVALID"}; }
    static PairingError unavailable() { return {404, "PAIR_UNAVAILABLE"}; }
    static PairingError expired() { return {410, "PAIR_EXPIRED"}; }
    static PairingError alreadyFinished() { return {409, "PAIR_ALREADY_FINISHED"}; }
    static PairingError accountChanged() { return {409, "ACCOUNT_CHANGED"}; }
    static PairingError joinSecretInvalid() { return {400, "JOIN_SECRET_INVALID"}; }
    static PairingError grantUnavailable() { return {403, "GRANT_UNAVAILABLE"}; }
    static PairingError grantEnded() { return {403, "GRANT_EXPIRED_OR_REVOKED"}; }
    static PairingError actionNotAllowed() { return {403, "ACTION_NOT_ALLOWED"}; }

private:
    int status_;
    // Only the pointer is kept, so the text must outlive the exception and its copies; the
    // factories pass string literals, which last for the whole run.
    const char* code_;
};

} // namespace tavrin
