// A refused call: the HTTP status and the {"error"} code the caller gets, whichever route raised it.
#pragma once

#include <stdexcept>

namespace tavrin {

// Carries a refusal up from whatever depth raised it, as an exception that pairs an HTTP status
// with a short code text. The text also goes to std::runtime_error, so what() and code() agree.
// The static factories keep each pair in one place, and a caller with a case of its own uses the
// constructor, as SyncService::commit does.
class RequestError : public std::runtime_error {
public:
    RequestError(int status, const char* code) : std::runtime_error(code), status_(status), code_(code) {}

    int status() const { return status_; }
    const char* code() const { return code_; }

    static RequestError invalid() { return {400, "INVALID_REQUEST"}; }
    // Shares its code with invalid(); only the status tells the two apart.
    static RequestError tooLarge() { return {413, "INVALID_REQUEST"}; }
    static RequestError internal() { return {500, "INTERNAL_ERROR"}; }
    static RequestError badSignedRequest() { return {400, "BAD_SIGNED_REQUEST"}; }
    static RequestError invalidLogin() { return {401, "INVALID_LOGIN"}; }
    static RequestError stateInvalid() { return {409, "PAIR_STATE_INVALID"}; }
    static RequestError unavailable() { return {404, "PAIR_UNAVAILABLE"}; }
    static RequestError expired() { return {410, "PAIR_EXPIRED"}; }
    static RequestError alreadyFinished() { return {409, "PAIR_ALREADY_FINISHED"}; }
    static RequestError accountChanged() { return {409, "ACCOUNT_CHANGED"}; }
    static RequestError joinSecretInvalid() { return {400, "JOIN_SECRET_INVALID"}; }
    static RequestError grantUnavailable() { return {403, "GRANT_UNAVAILABLE"}; }
    static RequestError grantEnded() { return {403, "GRANT_EXPIRED_OR_REVOKED"}; }
    static RequestError actionNotAllowed() { return {403, "ACTION_NOT_ALLOWED"}; }

private:
    int status_;
    // Not copied, so it must outlive the exception, as a string literal does.
    const char* code_;
};

} // namespace tavrin
