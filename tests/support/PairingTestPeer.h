// One side of a QR pairing (desktop or phone) for tests, written from what the real client sends: its
// keys, token and device id, the signed outer body of every pairing call (signature computed here
// from the signing rule, not by the server's code), grant data calls and relay proofs.
#pragma once

#include "CloudTestClient.h"
#include "Platform/Json/Json.h"
#include "Platform/Crypto/P256.h"
#include "Shared/Cloud/Pairing/PairingQR.h"
#include "Shared/Cloud/Pairing/PairingRecord.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace tavrin::test {

// How a test signs one call; the defaults sign it correctly.
struct PairingSigning {
    std::optional<qint64> time;    // default: now
    std::optional<QString> nonce;  // default: fresh
    std::optional<QByteArray> key; // default: the peer's request key
    bool sendKey = false;          // p_key = b64url(request key) instead of null
};

class PairingTestPeer {
public:
    using Response = CloudTestClient::Response;

    // `http` carries the calls; `bearer` is the session JWT of a signed-in side or an anonymous JWT.
    PairingTestPeer(CloudTestClient& http, QString side, QString bearer);

    // --- The signing rule -----------------------------------------------------------------
    static QString environment();
    // Compact JSON with sorted keys and "/" unescaped: the form every signed body is sent in.
    static QByteArray canonical(const json& value);
    // SHA-256 of the request-key label followed by the signing key's 32-byte scalar.
    static QByteArray requestKeyOf(const P256PrivateKey& signing);
    // base64url HMAC-SHA256 under `requestKey` of ["<label>","<env>","<path>",<time>,"<nonce>","<hex sha256 of raw>"].
    static QString mac(const QByteArray& requestKey, const QString& path, qint64 time, const QString& nonce,
                       const QByteArray& raw);
    static QString freshNonce();
    static qint64 nowMs();

    using Signing = PairingSigning;
    // The outer body {"p_path","p_raw","p_time","p_nonce","p_mac","p_key"}.
    json outer(const QString& path, const json& inner, const Signing& signing = {}) const;

    // POST of a signed call to the pairing endpoint (or to `url`, the relay's copy of it).
    Response send(const json& outerBody, const QList<QPair<QByteArray, QByteArray>>& extraHeaders = {},
                  std::optional<QUrl> url = std::nullopt) const;
    Response call(const QString& path, const json& inner, const Signing& signing = {}) const;

    // --- Desktop side -----------------------------------------------------------------------
    Response create(bool hasKey);
    // The QR code the desktop shows, after create().
    PairingQR qr() const { return qr_; }

    // --- Phone side -------------------------------------------------------------------------
    Response join(const PairingQR& qr, bool hasKey);

    // --- Either side ------------------------------------------------------------------------
    // {"id", "side"} plus `extra`, signed with this peer's key.
    Response step(const QString& path, json extra = json::object()) const;
    Response state() const { return step(QStringLiteral("/pair/state")); }

    // --- Grant holder -----------------------------------------------------------------------
    void holdGrant(const QString& grantId) { grantId_ = grantId; }
    json grantInner(const std::string& channel, const std::string& action, const json& data) const;
    Response grantData(const std::string& channel, const std::string& action, const json& data,
                       const QList<QPair<QByteArray, QByteArray>>& extraHeaders = {},
                       std::optional<QUrl> url = std::nullopt) const;
    // The x-tv-temporary-proof value: b64url of canonical {"p_mac","p_nonce","p_raw","p_time"} over
    // path "/notifications/session" and raw = canonical {"id","token"}.
    QByteArray proof(std::optional<qint64> time = std::nullopt) const;

    QUrl pairingUrl() const;

    // The clock default signatures take their time from; tests with a server clock of their own replace it.
    std::function<qint64()> clock = &PairingTestPeer::nowMs;
    // Replaces HTTPS, to drive an in-process service: (body, headers, url) → answer.
    std::function<Response(const QByteArray&, const QList<QPair<QByteArray, QByteArray>>&, const QUrl&)> transport;

    CloudTestClient& http;
    QString side;
    QString bearer;
    QString deviceId;
    QString token;
    P256PrivateKey exchange;
    P256PrivateKey signing;
    QByteArray requestKey;
    QByteArray bootstrap; // desktop only
    QString pairId;
    QString grantId_;

private:
    PairingQR qr_;
};

} // namespace tavrin::test
