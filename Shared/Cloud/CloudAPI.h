// The system's only client of the backend: the sign-in session shared through the keychain, the
// HTTPS transport, e-mail sign-in and access tokens, the remote procedures, the device directory,
// the sync switch and the signed pairing transport.
//
// A main-thread object whose operations are coroutines. Like an actor, it runs one thing at a
// time and interleaves only at co_await, so every state change between two awaits is whole.
// Work belongs to the epoch it started in: an answer that arrives under a newer epoch, or after
// another process rewrote the shared session, ends its operation with CancellationError.
// Nothing here retries; callers decide.
//
// The work itself is done by its parts, each with the state it owns; this frame makes them in
// the order they depend on each other, keeps them for its whole life and hands every operation
// to the part it belongs to.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"
#include "Platform/Crypto/P256.h"
#include "Shared/Cloud/CloudAPIAuth.h"
#include "Shared/Cloud/CloudAPIDirectory.h"
#include "Shared/Cloud/CloudAPIPairing.h"
#include "Shared/Cloud/CloudAPIPairingTransport.h"
#include "Shared/Cloud/CloudAPIProcedures.h"
#include "Shared/Cloud/CloudAPIRelay.h"
#include "Shared/Cloud/CloudAPISession.h"
#include "Shared/Cloud/CloudAPISyncSwitch.h"
#include "Shared/Cloud/CloudAPITransport.h"
#include "Shared/Cloud/CloudAPIVerification.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Cloud/CloudDevice.h"
#include "Shared/Cloud/CloudEndpoints.h"
#include "Shared/Cloud/CloudRelayLink.h"
#include "Shared/Cloud/Pairing/PairingCalls.h"
#include "Shared/Cloud/Pairing/PairingRecord.h"
#include "Shared/Cloud/Relay/RelayClient.h"
#include "Shared/Cloud/Relay/RelayState.h"
#include "Shared/Model/Wire/CipherEnvelope.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace tavrin {

// The relay session's state as the transport and the directory read it. The relay connection
// keeps it; stopNotifications() clears its session part.
using NotificationState = RelayState;

// A QObject for ownership by its users' object trees; it has no signals of its own yet.
class CloudAPI : public QObject, public PairingCalls {
public:
    using Persist = CloudAPISession::Persist;
    using Seconds = CloudAPITransport::Seconds;

    struct Options {
        // Given: this client works on these and does not follow the shared session
        // (the verification service's clients). None: it loads and follows the shared session.
        std::optional<CloudCredentials> initialCredentials;
        // None: the information-dictionary entry "TavrinPairingURL". Checked when used.
        std::optional<QUrl> pairingEndpoint;
        // Longest silence on one exchange.
        Seconds requestTimeout{20};
        // Longest whole exchange.
        Seconds resourceTimeout{60};
        // Stores the credentials; empty: the shared keychain item "cloud-session".
        Persist persistCredentials;
        // Tests point the client at their own server; the programs keep the build's.
        CloudEndpoints endpoints = CloudEndpoints::build();
        Clock* clock = nullptr; // the system clock when null
    };

    // A cached access token and the moment it stops being used.
    using CachedToken = CloudAPISession::CachedToken;

    // Never fails: unreadable or undecodable stored sessions count as signed out.
    explicit CloudAPI(Options options, QObject* parent = nullptr);
    // All defaults: the build's endpoints and the shared session.
    explicit CloudAPI(QObject* parent = nullptr);
    // Stops every task of this client; they end with CancellationError before it goes.
    ~CloudAPI() override;

    // --- Session ------------------------------------------------------------------------------

    // The current credentials; an elapsed temporary grant is ended first.
    virtual CloudCredentials snapshot();
    // Re-reads the shared session and its generation (keychain and decoding errors are thrown).
    virtual CloudCredentials reloadSharedSession();
    // Throws CancellationError when another process changed the shared session.
    virtual void checkSharedSession();
    // Marks the shared session as changed by this client.
    virtual void rotateSharedSession();
    // Ends a temporary grant: relay stopped, epoch bumped, session emptied, persisted and shared.
    void expireTemporary();
    // Stops the relay session unless `before` is given and the live run is at least `before`.
    void stopNotifications(std::optional<int> before = std::nullopt);

    int epoch() const { return session_.epoch(); }
    const CloudCredentials& credentials() const { return session_.credentials(); }
    bool usesSharedSession() const { return session_.usesShared(); }
    const std::optional<QByteArray>& sharedGeneration() const { return session_.sharedGeneration(); }
    const CloudEndpoints& endpoints() const { return endpoints_; }
    Clock& clock() const { return clock_; }
    // The TLS settings of every connection of this client (also for the relay socket).
    const QSslConfiguration& sslConfiguration() const { return transport_.tls(); }

    // --- Transport ----------------------------------------------------------------------------

    // One HTTPS exchange: POST with `body` (or `rawBody` in its place) else GET; returns the
    // answer's JSON object, or throws the failure the answer maps to. `stop` cancels it.
    virtual QCoro::Task<json> request(QUrl url, std::optional<json> body, std::optional<QString> token, bool auth,
                                      QMap<QString, QString> headers = {}, std::optional<QByteArray> rawBody = {},
                                      bool prioritizeLatency = false, std::stop_token stop = {});
    // scopedOwner ":" epoch ":" enabled: ties a relay session to one account state.
    QString currentNotificationScope() const;
    // The headers that authenticate a relayed call on behalf of `device`.
    QMap<QString, QString> notificationHeaders(const QString& device) const;

    // --- Sign-in and tokens -------------------------------------------------------------------

    virtual QCoro::Task<void> sendCode(QString email, std::stop_token stop = {});
    virtual QCoro::Task<CloudCredentials> login(QString email, QString code, std::stop_token stop = {});
    // The account's access token: cached, else one load shared by every caller of this epoch.
    virtual QCoro::Task<QString> token(std::stop_token stop = {});
    // A freshly loaded access token; only token() calls it.
    virtual QCoro::Task<QString> loadToken();

    // --- Remote procedures --------------------------------------------------------------------

    virtual QCoro::Task<json> rpc(QString action, json data = json::object(), bool prioritizeLatency = false,
                                  std::stop_token stop = {});
    virtual QCoro::Task<json> metadataRPC(QString action, json data = json::object(), std::stop_token stop = {});
    // One part of a recent item, or none as soon as the head cursor moves past `expectedHead`.
    virtual QCoro::Task<std::optional<json>> recentPart(QString id, int part, std::uint64_t expectedHead,
                                                        std::stop_token stop = {});

    // --- Sync switch ---------------------------------------------------------------------------

    // Switches sync on; returns the recovery key this call generated, if it made one.
    virtual QCoro::Task<std::optional<QString>> enable(std::optional<QString> key, std::stop_token stop = {});
    virtual QCoro::Task<void> disable(QString device, bool logout, std::stop_token stop = {});

    // --- Device directory ----------------------------------------------------------------------

    virtual QCoro::Task<QList<CloudDevice>> directory(QString device, QString name, std::stop_token stop = {});
    // This device's profile sealed for the account.
    virtual CipherEnvelope deviceEnvelope(const QString& device, const QString& name) const;
    // One CloudDevice per entry, in order; the first bad entry fails the whole list.
    virtual QList<CloudDevice> decodeDeviceProfiles(const json& entries, const QString& device) const;
    // When the directory next announces this device's profile.
    Date heartbeat() const { return directory_.heartbeat(); }
    // Makes the next directory call announce the profile (sync switch-off, relay handshake).
    void resetHeartbeat();

    // --- Pairing transport ---------------------------------------------------------------------

    // The configured pairing endpoint once it is an https URL of the pairing procedure.
    QUrl pairingURL() const;
    // A bearer token for calls without an account; cached 3,000 s, one load per epoch.
    QCoro::Task<QString> anonymousToken(std::stop_token stop = {});
    // A signed POST of `body` to the pairing endpoint; the bearer is `loginToken` or the anonymous token.
    QCoro::Task<json> pairingTransport(QString path, json body, P256PrivateKey signing,
                                       std::optional<QString> loginToken, bool prioritizeLatency,
                                       std::stop_token stop = {});

    // --- Relay connection ----------------------------------------------------------------------

    NotificationState& notification() { return relay_.state(); }
    const NotificationState& notification() const { return relay_.state(); }
    void setRelay(std::unique_ptr<CloudRelayLink> relay);

    // Starts the relay session for this device and run, or keeps the one running; `onChange` is
    // awaited for every relay message but a verification change and at the end of every connection.
    void startNotifications(const QString& device, int run, RelayClient::OnChange onChange);
    // The app's foreground state for the relay: "active", "inactive" with 30 s of grace, or "suspended".
    void setLifecycle(bool active, bool grace);
    // None when the relay is not configured; else whether it is up for the current scope.
    std::optional<bool> notificationConnectionState() const;
    RelayClient::Snapshot connectionSnapshot() const;
    bool usesCloudPresence() const;
    bool usesEventOnly() const;
    bool hasPushDirectory() const;
    bool takeDirectoryChange();

    // --- Verification procedure ----------------------------------------------------------------

    // One call of the verification procedure at the relay, for `device`; a refusal is VerificationAPIError.
    QCoro::Task<json> verificationCall(json body, QString device, std::stop_token stop = {});

    // --- Phone pairing -------------------------------------------------------------------------

    // Fills the token cache (and the proof of the stored key) before the first pairing call.
    QCoro::Task<void> prewarmPairing(std::stop_token stop = {});
    QCoro::Task<json> pairingPrepare(QString device) override;
    QCoro::Task<PairingRecord> pairingRequest(QString path, json body, P256PrivateKey signing) override;
    QCoro::Task<std::optional<QString>> pairingRecoveryKey() override;
    QCoro::Task<CloudCredentials> pairingInstall(QString id, QString key, QString token,
                                                 P256PrivateKey signing) override;

private:
    // In the order they are made: each part works on those above it.
    CloudEndpoints endpoints_;
    Clock& clock_;
    // Requested when the client goes; every task of the client also stops on it.
    std::stop_source lifetime_;
    CloudAPIRelay relay_;
    CloudAPISession session_;
    CloudAPITransport transport_;
    CloudAPIAuth auth_;
    CloudAPIPairingTransport pairingTransport_;
    CloudAPIProcedures procedures_;
    CloudAPIDirectory directory_;
    CloudAPISyncSwitch syncSwitch_;
    CloudAPIPairing pairing_;
    CloudAPIVerification verification_;
};

} // namespace tavrin
