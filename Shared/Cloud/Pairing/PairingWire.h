// Byte-level rules shared by the pairing protocol and every signed request: base64url, hashes,
// canonical JSON, the pairing context, the recovery-key envelope and request signatures.
// The desktop peer and the backend recompute the same bytes, so nothing here may drift.
#pragma once

#include "Platform/Json/Json.h"
#include "Platform/Crypto/P256.h"
#include "Shared/Cloud/Pairing/PairingEnvelope.h"
#include "Shared/Cloud/Pairing/PairingQR.h"
#include "Shared/Cloud/Pairing/PairingRecord.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace tavrin {

// A value that canonical JSON cannot write: not an object or array at the top, a NaN or
// infinite number, or a string that is not UTF-8.
class JsonWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace PairingWire {

// The side an envelope operation acts for. The phone pairs its key with the desktop key of the
// scanned code, the desktop its own with the phone key of the record; both derive the same key.
enum class Side { phone, desktop };

inline constexpr char timeHeader[] = "x-tv-time";
inline constexpr char nonceHeader[] = "x-tv-nonce";
inline constexpr char signatureHeader[] = "x-tv-signature";

// URL-safe alphabet, no padding.
QString encode(const QByteArray& bytes);
// Accepts the URL-safe and the standard alphabet, with or without padding, nothing else; with a
// size the byte count must match. Throws ClipboardFailure "扫码数据格式无效".
QByteArray decode(QStringView text, std::optional<qsizetype> size = std::nullopt);

// 32 fresh random bytes.
QByteArray random();
// Lowercase hex SHA-256.
QString hash(const QByteArray& bytes);
QByteArray hmac(const QByteArray& key, const QByteArray& message);

// Canonical compact JSON of an object or array: keys sorted by their UTF-8 bytes, no blanks,
// "/" and non-ASCII text written raw, '"' and '\' escaped, control characters as \b \t \n \f \r
// or \u00xx (lowercase hex), integers in plain decimal digits. Throws JsonWriteError.
QByteArray json(const nlohmann::json& value);

// The 12-item array that binds a scanned code to the server's record.
// Throws ClipboardFailure "扫码配对上下文无效" when the record does not match the code.
QByteArray context(const PairingQR& qr, const PairingRecord& row);

// Seals the 32 bytes of a recovery key to the other side (for the phone: the desktop that showed
// the code).
PairingEnvelope seal(const QString& recoveryKey, const P256PrivateKey& local, const PairingQR& qr,
                     const PairingRecord& row, Side side = Side::phone);
// Opens the key the other side sealed to `local` in row.envelope and checks it against row.vault;
// returns the 43-character recovery key.
QString open(const P256PrivateKey& local, const PairingQR& qr, const PairingRecord& row, Side side = Side::phone);

// The proof of the shared bootstrap sent at join: base64url HMAC of the join label.
QString joinSecret(const QByteArray& bootstrap);
// The phone's confirmation: base64url HMAC of the pairing context under the bootstrap.
QString hello(const PairingQR& qr, const PairingRecord& row);
// What the backend keeps of a pairing token: hex SHA-256 of its UTF-8 bytes.
QString tokenHash(const QString& token);

// The key under which the backend checks a device's signatures: SHA-256 of the request-key label
// followed by the signing key's raw scalar.
QByteArray requestKey(const P256PrivateKey& signing);

// base64url HMAC under requestKey of the canonical array
// [request-signing label, environment, path, time, nonce, hash(raw)]; what the backend recomputes.
QString signature(const QByteArray& requestKey, const QString& environment, const QString& path, std::int64_t time,
                  const QString& nonce, const QByteArray& raw);

// Checks a received signature in constant time; what the backend runs on every signed call.
bool verifySignature(const QByteArray& requestKey, const QString& environment, const QString& path,
                     std::int64_t time, const QString& nonce, const QByteArray& raw, const QString& mac);

// The three signature headers ("x-tv-time", "x-tv-nonce", "x-tv-signature") over the exact body
// `raw`, with the current time and a fresh nonce.
QMap<QString, QString> headers(const QString& path, const QString& environment, const QByteArray& raw,
                               const P256PrivateKey& signing);

} // namespace PairingWire
} // namespace tavrin
