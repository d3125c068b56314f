// Parsing and verification of signed pairing calls.
#include "Backend/SignedCall.h"

#include "Backend/RequestBody.h"
#include "BuildConstants.h"
#include "Platform/Core/Base64.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <cstdlib>

namespace tavrin {

namespace {

// Turns the outer JSON of a pairing call, or the fields of a relay proof, into a SignedCall and
// checks it against a request key. parse and fromProof share fromFields, which looks at shapes
// only, so nothing in the result is proven until verify has returned. Wrong shapes end in
// BAD_SIGNED_REQUEST, while oversized or too deeply nested JSON keeps the body reader's own
// answers.
const json& field(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw RequestError::badSignedRequest();
    return *it;
}

// 32 bytes are 256 bits, which take 43 characters at 6 bits each; the length test also refuses the
// padded form of 44.
QString base64UrlOf32(const json& value)
{
    if (!value.is_string())
        throw RequestError::badSignedRequest();
    const QString text = Json::fromStd(value.get<std::string>());
    const auto bytes = Base64::decodeUrl(text);
    if (text.size() != 43 || !bytes || bytes->size() != 32)
        throw RequestError::badSignedRequest();
    return text;
}

SignedCall fromFields(const json& o, QString path)
{
    SignedCall call;
    call.path = std::move(path);
    const json& raw = field(o, "p_raw");
    const json& time = field(o, "p_time");
    if (!raw.is_string() || !(time.is_number_integer()))
        throw RequestError::badSignedRequest();
    call.raw = QByteArray::fromStdString(raw.get<std::string>());
    // An unsigned value above INT64_MAX is clamped, because a plain conversion would turn it
    // negative.
    call.time = time.is_number_unsigned() ? qint64(std::min<std::uint64_t>(time.get<std::uint64_t>(), INT64_MAX))
                                          : time.get<std::int64_t>();
    call.nonce = base64UrlOf32(field(o, "p_nonce"));
    call.mac = base64UrlOf32(field(o, "p_mac"));
    call.body = RequestBody::object(call.raw, RequestError::badSignedRequest());
    return call;
}

} // namespace

bool SignedCall::carriesKey(const QString& path)
{
    return path == PairingPath::join || path == PairingPath::create;
}

SignedCall SignedCall::parse(const QByteArray& outer)
{
    const json o = RequestBody::object(outer, RequestError::badSignedRequest());
    const json& path = field(o, "p_path");
    if (!path.is_string())
        throw RequestError::badSignedRequest();
    SignedCall call = fromFields(o, Json::fromStd(path.get<std::string>()));
    // The field must be present on every path: those that carry no key send null.
    const json& key = field(o, "p_key");
    if (carriesKey(call.path)) {
        call.key = Base64::decodeUrl(base64UrlOf32(key));
    } else if (!key.is_null()) {
        throw RequestError::badSignedRequest();
    }
    return call;
}

SignedCall SignedCall::fromProof(const json& proof, const QString& path)
{
    if (!proof.is_object())
        throw RequestError::badSignedRequest();
    return fromFields(proof, path);
}

void SignedCall::verify(const QByteArray& requestKey, qint64 nowMs, NonceMemory& nonces) const
{
    const QString environment = QString::fromLatin1(BuildConstants::environment.data(),
                                                    qsizetype(BuildConstants::environment.size()));
    if (!PairingWire::verifySignature(requestKey, environment, path, time, nonce, raw, mac))
        throw RequestError::badSignedRequest();
    // Negative times are refused first, so neither subtraction can overflow. With nowMs at
    // 1,000,000, a time of 700,000 is exactly 300,000 away and passes, while 699,999 does not.
    if (time < 0 || (time > nowMs ? time - nowMs : nowMs - time) > allowedSkewMs)
        throw RequestError::badSignedRequest();
    if (!nonces.remember(requestKey, nonce, nowMs))
        throw RequestError::badSignedRequest();
}

} // namespace tavrin
