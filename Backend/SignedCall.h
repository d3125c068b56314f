// The signed outer body of every pairing call ({"p_path", "p_raw", "p_time", "p_nonce", "p_mac",
// "p_key"}) and the check of its signature, time and nonce.
#pragma once

#include "Backend/NonceMemory.h"
#include "Platform/Json/Json.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin {

struct SignedCall {
    static constexpr qint64 allowedSkewMs = 300'000;

    QString path;
    // p_raw as received: the exact bytes the signature covers.
    QByteArray raw;
    qint64 time = 0;
    QString nonce;
    QString mac;
    // The 32-byte request key sent with "/pair/join" and "/pair/create"; absent elsewhere.
    std::optional<QByteArray> key;
    // p_raw parsed; always an object.
    json body;

    // Paths whose outer body carries the signer's request key.
    static bool carriesKey(const QString& path);

    // Throws RequestError BAD_SIGNED_REQUEST for anything but the exact outer shape.
    static SignedCall parse(const QByteArray& outer);
    // Builds a call from the fields of a relay proof (no key); throws like parse.
    static SignedCall fromProof(const json& proof, const QString& path);

    // Throws RequestError BAD_SIGNED_REQUEST for a wrong MAC, a time outside the allowed skew
    // or a nonce this key already used inside the replay window. The nonce is remembered only
    // once everything else holds, so a forged call cannot burn a nonce.
    void verify(const QByteArray& requestKey, qint64 nowMs, NonceMemory& nonces) const;
};

} // namespace tavrin
