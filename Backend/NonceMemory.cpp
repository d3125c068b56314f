// Persisted replay memory of signed calls.
#include "Backend/NonceMemory.h"

#include "Shared/Cloud/Pairing/PairingWire.h"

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
        // One conditional statement, so that of two servers seeing the same call only one finds it fresh.
        database_.exec(QStringLiteral("INSERT INTO pairing_nonces (key_hash, nonce, seen_at) VALUES (?, ?, ?) "
                                      "ON CONFLICT (key_hash, nonce) DO UPDATE SET seen_at = excluded.seen_at "
                                      "WHERE pairing_nonces.seen_at < ?"),
                       {keyHash, nonce, nowMs, nowMs - windowMs});
        fresh = database_.lastChangedRows() == 1;
    });
    return fresh;
}

} // namespace tavrin
