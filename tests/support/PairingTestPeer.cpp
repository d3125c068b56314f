// Test pairing peer: signing and the desktop and phone calls.
#include "PairingTestPeer.h"

#include "BuildConstants.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Core/Uuid.h"

#include <QDateTime>

namespace tavrin::test {

namespace {

// Plays one side of a pairing: it holds the side's keys and token, builds the inner JSON of each
// call, signs it and posts it. A call runs from create(), join() or step() through call() to
// outer(), which signs, and send(), which delivers over HTTPS or through transport. create() or
// join() sets the pairId that step() sends, so one of them comes first. Grant calls and proofs
// instead use the id given to holdGrant().
QString b64url(const QByteArray& bytes)
{
    return Base64::encodeUrl(bytes);
}

std::string str(const QString& text)
{
    return text.toStdString();
}

QByteArray joinLabel()
{
    return QByteArray(BuildConstants::joinLabel.data(), qsizetype(BuildConstants::joinLabel.size()));
}

} // namespace

// requestKey is derived from signing, so signing must stay declared before it in the class:
// members are initialised in declaration order, not in the order of this list.
PairingTestPeer::PairingTestPeer(CloudTestClient& client, QString sideName, QString bearerToken)
    : http(client), side(std::move(sideName)), bearer(std::move(bearerToken)), deviceId(Uuid::upperText(Uuid::random())),
      token(b64url(Crypto::randomBytes(32))), exchange(P256PrivateKey::generate()), signing(P256PrivateKey::generate()),
      requestKey(requestKeyOf(signing))
{
}

QString PairingTestPeer::environment()
{
    return QString::fromLatin1(BuildConstants::environment.data(), qsizetype(BuildConstants::environment.size()));
}

QByteArray PairingTestPeer::canonical(const json& value)
{
    return QByteArray::fromStdString(value.dump());
}

QByteArray PairingTestPeer::requestKeyOf(const P256PrivateKey& key)
{
    return Crypto::sha256(QByteArray(BuildConstants::requestKeyLabel.data(), qsizetype(BuildConstants::requestKeyLabel.size())) +
                          key.rawRepresentation());
}

// The body enters the message only as its SHA-256, so raw must be the very bytes sent as p_raw.
// The time is a bare number while the other elements are quoted: for time 5 and path "/pair/state"
// the message contains "/pair/state",5, followed by the quoted nonce.
QString PairingTestPeer::mac(const QByteArray& key, const QString& path, qint64 time, const QString& nonce, const QByteArray& raw)
{
    // Every element is ASCII, so the canonical array can be written out directly.
    const QByteArray label(BuildConstants::requestSigningLabel.data(), qsizetype(BuildConstants::requestSigningLabel.size()));
    const QByteArray message = "[\"" + label + "\",\"" + environment().toLatin1() + "\",\"" + path.toLatin1() + "\"," +
        QByteArray::number(time) + ",\"" + nonce.toLatin1() + "\",\"" + Crypto::sha256(raw).toHex() + "\"]";
    return b64url(Crypto::hmacSha256(key, message));
}

QString PairingTestPeer::freshNonce()
{
    return b64url(Crypto::randomBytes(32));
}

qint64 PairingTestPeer::nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Each unset field of s gets its correct default on its own, so a test can spoil the time, nonce
// or key and leave the rest valid. The inner JSON is serialised once, and the same bytes are both
// signed and sent.
json PairingTestPeer::outer(const QString& path, const json& inner, const Signing& s) const
{
    const QByteArray raw = canonical(inner);
    // value_or evaluates its argument even when a time is given, so clock is called for each
    // signature and must not be empty.
    const qint64 time = s.time.value_or(clock());
    const QString nonce = s.nonce.value_or(freshNonce());
    const QByteArray key = s.key.value_or(requestKey);
    return json{{"p_path", str(path)},
                {"p_raw", raw.toStdString()},
                {"p_time", time},
                {"p_nonce", str(nonce)},
                {"p_mac", str(mac(key, path, time, nonce, raw))},
                {"p_key", s.sendKey ? json(str(b64url(requestKey))) : json(nullptr)}};
}

QUrl PairingTestPeer::pairingUrl() const
{
    return QUrl(http.restBase().toString() + QStringLiteral("/rest/v1/rpc/clipboard_pairing_v2"));
}

// Sends the body as given without signing it, so a test can alter the result of outer() before it
// goes out. When transport is set it gets the same bytes, headers and URL, and http is not used.
PairingTestPeer::Response PairingTestPeer::send(const json& outerBody, const QList<QPair<QByteArray, QByteArray>>& extra,
                                                std::optional<QUrl> url) const
{
    QList<QPair<QByteArray, QByteArray>> headers{{"Authorization", "Bearer " + bearer.toLatin1()}};
    headers += extra;
    if (transport)
        return transport(canonical(outerBody), headers, url.value_or(pairingUrl()));
    return http.send(url.value_or(pairingUrl()), canonical(outerBody), headers);
}

PairingTestPeer::Response PairingTestPeer::call(const QString& path, const json& inner, const Signing& signing) const
{
    return send(outer(path, inner, signing));
}

PairingTestPeer::Response PairingTestPeer::create(bool hasKey)
{
    // Each call starts a new pairing with a new id and bootstrap, while the keys, token and device
    // id stay those of the peer. Both change before the answer is known, but qr_ changes only on
    // success.
    pairId = b64url(Crypto::randomBytes(32));
    bootstrap = Crypto::randomBytes(32);
    // The bootstrap itself is not in the call, only an HMAC made with it; the phone gets it from
    // the QR code. The token likewise goes as a hash, taken over its base64url text rather than
    // the 32 random bytes.
    const json inner{{"id", str(pairId)},
                     {"side", "desktop"},
                     {"deviceId", str(deviceId)},
                     {"hasKey", hasKey},
                     {"publicKey", str(b64url(exchange.publicKeyX963()))},
                     {"signingKey", str(b64url(signing.publicKeyX963()))},
                     {"tokenHash", Crypto::sha256(token.toUtf8()).toHex().toStdString()},
                     {"joinSecret", str(b64url(Crypto::hmacSha256(bootstrap, joinLabel())))}};
    Signing s;
    s.sendKey = true;
    Response r = call(QStringLiteral("/pair/create"), inner, s);
    if (r.ok()) {
        qr_.v = 2;
        qr_.environment = environment();
        qr_.pairId = pairId;
        qr_.desktopPublicKey = b64url(exchange.publicKeyX963());
        qr_.bootstrap = b64url(bootstrap);
        // The default's type decides the type read, so a plain 0 would read the time as int. A
        // missing expiresAt gives 0.
        qr_.expiresAt = r.object.value("expiresAt", std::int64_t(0));
    }
    return r;
}

PairingTestPeer::Response PairingTestPeer::join(const PairingQR& code, bool hasKey)
{
    pairId = code.pairId;
    qr_ = code;
    // create() keys its HMAC with the raw bootstrap bytes, so the QR text is decoded first. Both
    // sides then arrive at the same joinSecret.
    const QByteArray boot = *Base64::decodeUrl(code.bootstrap);
    const json inner{{"deviceId", str(deviceId)},
                     {"hasKey", hasKey},
                     {"id", str(code.pairId)},
                     {"joinSecret", str(b64url(Crypto::hmacSha256(boot, joinLabel())))},
                     {"publicKey", str(b64url(exchange.publicKeyX963()))},
                     {"signingKey", str(b64url(signing.publicKeyX963()))},
                     {"tokenHash", Crypto::sha256(token.toUtf8()).toHex().toStdString()}};
    Signing s;
    s.sendKey = true;
    return call(QStringLiteral("/pair/join"), inner, s);
}

PairingTestPeer::Response PairingTestPeer::step(const QString& path, json extra) const
{
    // id and side are written last and replace any in extra. extra is a copy, so the caller's
    // object stays as it was.
    extra["id"] = str(pairId);
    extra["side"] = str(side);
    return call(path, extra);
}

json PairingTestPeer::grantInner(const std::string& channel, const std::string& action, const json& data) const
{
    // Here the token goes in full, where create() and join() send only its hash. Without
    // holdGrant() the id is empty.
    return json{{"id", str(grantId_)}, {"token", str(token)}, {"channel", channel}, {"action", action}, {"data", data}};
}

PairingTestPeer::Response PairingTestPeer::grantData(const std::string& channel, const std::string& action, const json& data,
                                                     const QList<QPair<QByteArray, QByteArray>>& extra,
                                                     std::optional<QUrl> url) const
{
    return send(outer(QStringLiteral("/grant/data"), grantInner(channel, action, data)), extra, url);
}

// Signs by the same rule as outer(), but the result leaves out the path and the key, so the
// checker has to know both. The nonce is new each time, so two proofs for the same time still
// differ.
QByteArray PairingTestPeer::proof(std::optional<qint64> time) const
{
    const QByteArray raw = canonical(json{{"id", str(grantId_)}, {"token", str(token)}});
    const qint64 t = time.value_or(clock());
    const QString nonce = freshNonce();
    const json object{{"p_mac", str(mac(requestKey, QStringLiteral("/notifications/session"), t, nonce, raw))},
                      {"p_nonce", str(nonce)},
                      {"p_raw", raw.toStdString()},
                      {"p_time", t}};
    return b64url(canonical(object)).toLatin1();
}

} // namespace tavrin::test
