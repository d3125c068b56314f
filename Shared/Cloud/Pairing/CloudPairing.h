// The phone's pairing rules inside the cloud client that need no network: the join base, which
// session calls may be sent, which answers are records of this deployment, the proof of a
// recovery key against a vault check, and the credentials a consumed pairing grants.
#pragma once

#include "Platform/Json/Json.h"
#include "Platform/Crypto/P256.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Cloud/Pairing/PairingRecord.h"
#include "Shared/Model/Wire/CipherEnvelope.h"

#include <QString>
#include <cstdint>

namespace tavrin::CloudPairing {

// {"deviceId", "hasKey"}: what the phone tells the server about itself at the join.
// Throws ClipboardFailure "临时授权设备不能继续授权其他设备" while a temporary grant is held.
json prepareBody(const CloudCredentials& credentials, const QString& device);

// Only the seven session paths, and never under a temporary grant: else "无效的配对请求".
void checkRequest(const QString& path, const CloudCredentials& credentials);

// The answer as a record of protocol version 2 for this deployment; a decoding error as it comes,
// another version or deployment "扫码协议或环境不匹配，请更新两端后重新扫码".
PairingRecord readRecord(const json& answer);

// Whether `key` opens the account's vault check to the proof constant. Key parsing and opening
// errors are thrown as they come.
bool provesVault(const CipherEnvelope& check, const QString& key, const QString& owner);

// What a consumed pairing installs on this phone, from `current`: the received key for the
// account the phone is signed in to ("permanent-key"), or a grant of the desktop's account until
// the receipt's expiry ("temporary"). Throws ClipboardFailure "扫码授权尚未完成或密钥不匹配",
// "临时授权凭证无效" or "扫码认证账号已变化", or the key error.
CloudCredentials install(const CloudCredentials& current, const PairingRecord& row, const QString& id,
                         const QString& key, const QString& token, const P256PrivateKey& signing,
                         std::int64_t nowMs);

} // namespace tavrin::CloudPairing
