// How a device holding a temporary grant proves it to the relay: a signed {"id","token"} of the
// grant under the grant's own key, sent as one base64url header value.
#pragma once

#include "Shared/Cloud/Pairing/TemporaryCloudGrant.h"

#include <QString>
#include <cstdint>

namespace tavrin::TemporaryProof {

inline constexpr char header[] = "x-tv-temporary-proof";
// The path the proof is signed for, whatever call carries it.
inline constexpr char path[] = "/notifications/session";

// The grant can still speak: transport version 2 and an expiry after `nowMs`.
bool usable(const TemporaryCloudGrant& grant, std::int64_t nowMs);

// b64url of the canonical {"p_mac","p_nonce","p_raw","p_time"} over the grant's {"id","token"},
// with a fresh nonce. Throws ClipboardFailure "扫码数据格式无效" or CryptoError for a bad secret.
QString make(const TemporaryCloudGrant& grant);

} // namespace tavrin::TemporaryProof
