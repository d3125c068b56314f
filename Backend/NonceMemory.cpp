// Persisted replay memory of signed calls.
#include "Backend/NonceMemory.h"

#include "Shared/Cloud/PairingWire.h"

namespace tavrin {

QStringList NonceMemory::schema()
{
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS pairing_nonces (key_hash TEXT NOT NULL, nonce TEXT NOT NULL, "
                       "seen_at BIGINT NOT NULL, PRIMARY KEY (key_hash, nonce))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS pairing_nonces_seen ON pairing_nonces (seen_at)"),
    };
}

bool NonceMemory::remember(const QByteArray& requestKey, const QString& nonce, qint64 nowMs)
{
    // Only a digest of the key is kept: the key itself signs calls.
    const QString keyHash = PairingWire::hash(requestKey);
    bool fresh = false;
    database_.transaction([&] {
        if (nowMs - lastPrune_ > 10'000) {
            database_.exec(QStringLiteral("DELETE FROM pairing_nonces WHERE seen_at < ?"), {nowMs - windowMs});
            lastPrune_ = nowMs;
        }
        const auto seen = database_.one(
            QStringLiteral("SELECT seen_at FROM pairing_nonces WHERE key_hash = ? AND nonce = ?"), {keyHash, nonce});
        if (seen && seen->at(0).toLongLong() >= nowMs - windowMs)
            return;
        if (seen)
            database_.exec(QStringLiteral("UPDATE pairing_nonces SET seen_at = ? WHERE key_hash = ? AND nonce = ?"),
                           {nowMs, keyHash, nonce});
        else
            database_.exec(QStringLiteral("INSERT INTO pairing_nonces (key_hash, nonce, seen_at) VALUES (?, ?, ?)"),
                           {keyHash, nonce, nowMs});
        fresh = true;
    });
    return fresh;
}

} // namespace tavrin
