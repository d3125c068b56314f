// The cloud client's hold on the sign-in session: the credentials and the epoch their work belongs
// to, the marker through which processes sharing the keychain session see each other's changes,
// where the credentials are written, and the tokens cached for them.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/Date.h"
#include "Shared/Cloud/CloudCredentials.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tavrin {

class CloudAPIRelay;

class CloudAPISession {
public:
    using Persist = std::function<void(const CloudCredentials&)>;

    // A cached token and the moment it stops being used.
    struct CachedToken {
        QString value;
        Date expires;
    };

    // `initial` given: works on these and does not follow the shared session; none: loads and
    // follows it. An empty `writer` stores into the shared keychain item "cloud-session".
    // Never fails: unreadable or undecodable stored sessions count as signed out.
    CloudAPISession(std::optional<CloudCredentials> initial, Persist writer, CloudAPIRelay& relay, Clock& clock);
    CloudAPISession(const CloudAPISession&) = delete;
    CloudAPISession& operator=(const CloudAPISession&) = delete;

    // The current credentials; an elapsed temporary grant is ended first.
    CloudCredentials snapshot();
    // Re-reads the shared session and its generation (keychain and decoding errors are thrown).
    CloudCredentials reloadShared();
    // Throws CancellationError when another process changed the shared session.
    void checkShared();
    // Marks the shared session as changed by this client.
    void rotateShared();
    // Ends a temporary grant: relay stopped, epoch bumped, session emptied, persisted and shared.
    void expireTemporary();
    // checkShared(), then the credentials stored (the default writer only while the stored
    // session is still the one this client started from).
    void persist();

    CloudCredentials& credentials() { return credentials_; }
    const CloudCredentials& credentials() const { return credentials_; }
    int epoch() const { return epoch_; }
    // Work of the epoch so far ends with CancellationError where it next checks.
    void advanceEpoch() { ++epoch_; }
    bool usesShared() const { return usesShared_; }
    const std::optional<QByteArray>& sharedGeneration() const { return sharedGeneration_; }
    // scopedOwner ":" epoch ":" enabled: ties a relay session to one account state.
    QString notificationScope() const;

    // The account's access token and the anonymous one, while they are cached.
    std::optional<CachedToken>& jwt() { return jwt_; }
    std::optional<CachedToken>& anonymousJWT() { return anonymousJWT_; }

    // A session cookie an auth answer set; a sign-in must bring one of its own.
    void captureCookie(QString cookie);
    int cookieCaptures() const { return cookieCaptures_; }

private:
    std::int64_t nowMilliseconds() const;

    CloudAPIRelay& relay_;
    Clock& clock_;
    CloudCredentials credentials_;
    std::optional<CachedToken> jwt_;
    std::optional<CachedToken> anonymousJWT_;
    int epoch_ = 0;
    bool usesShared_ = false;
    std::optional<QByteArray> sharedGeneration_;
    // A client given its credentials writes them back only while the stored session's generation
    // is still this one (read when it was made); otherwise it reloads instead.
    bool guardsStoredSession_ = false;
    std::optional<QByteArray> startGeneration_;
    // Session cookies taken from auth answers so far.
    int cookieCaptures_ = 0;
    Persist writer_;
};

} // namespace tavrin
