// Labels and kinds come from the build constants so that every peer of a deployment agrees.
#include "Shared/CodeExchange/VerificationExchangeWire.h"

#include "BuildConstants.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Mail/MailMessageParser.h"
#include "Shared/Verification/VerificationCloudCipher.h"

#include <QStringList>
#include <algorithm>
#include <limits>

namespace tavrin::VerificationExchangeWire {

namespace {

QString text(std::string_view view)
{
    return QString::fromLatin1(view.data(), qsizetype(view.size()));
}

QString digest(const QByteArray& key, std::string_view label, const QStringList& fields)
{
    const QByteArray data = QByteArray(label.data(), qsizetype(label.size())) + fields.join(u'\n').toUtf8();
    return Base64::encodeUrl(Crypto::hmacSha256(key, data));
}

} // namespace

QString codeAad(const QString& owner, const QString& id)
{
    return VerificationCloudCipher::aad(owner, text(BuildConstants::codeRecordKind), id);
}

QString mailboxSecretAad(const QString& owner, const QString& mailbox, const QString& device)
{
    return VerificationCloudCipher::aad(owner, text(BuildConstants::mailboxSecretKind), mailbox + u'\n' + device);
}

QString mailboxMetadataAad(const QString& owner, const QString& mailbox)
{
    return VerificationCloudCipher::aad(owner, text(BuildConstants::mailboxMetadataKind), mailbox);
}

QString codeDigest(const QByteArray& key, const VerificationCode& code)
{
    return digest(key, BuildConstants::codeDigestLabel, {code.source, code.service, code.code});
}

QString mailDigest(const QByteArray& key, const QString& emailIdentity)
{
    return digest(key, BuildConstants::mailMessageLabel, {emailIdentity});
}

std::vector<QString> compatibilityDigests(const QByteArray& key, const VerificationCode& code)
{
    std::vector<QString> digests;
    for (const QString& service : {code.service, VerificationCode::smsDefaultService,
                                   QString::fromUtf8(MailMessageParser::defaultService)})
        digests.push_back(digest(key, BuildConstants::mailCompatibilityLabel, {service, code.code}));
    return digests;
}

QString addressDigest(const QByteArray& key, const QString& email)
{
    return digest(key, BuildConstants::mailAddressLabel, {email});
}

json publishRecord(const VerificationCode& code, const QString& owner, const QByteArray& key)
{
    json record{{"id", Json::toStd(code.id)},
                {"digest", Json::toStd(codeDigest(key, code))},
                {"envelope", Json::toStd(VerificationCloudCipher::seal(code.wireData(), key, codeAad(owner, code.id)))},
                {"receivedAt", code.receivedAt.truncatedUnixMilliseconds()},
                {"expiresAt", code.expiresAt.truncatedUnixMilliseconds()}};
    if (code.source == VerificationCode::emailSource && code.emailIdentity) {
        record["mailDigest"] = Json::toStd(mailDigest(key, *code.emailIdentity));
        json compatibility = json::array();
        for (const QString& d : compatibilityDigests(key, code))
            compatibility.push_back(Json::toStd(d));
        record["compatibilityDigests"] = std::move(compatibility);
    }
    return record;
}

bool collects(const json& device)
{
    if (!device.is_object())
        return false;
    const auto kind = device.find("kind");
    return kind != device.end() && kind->is_string()
        && (kind->get_ref<const std::string&>() == "desktop" || kind->get_ref<const std::string&>() == "mobile");
}

std::vector<Recipient> recipients(const json& devices)
{
    std::vector<Recipient> kept;
    if (!devices.is_array())
        return kept;
    for (const json& device : devices) {
        if (!device.is_object())
            continue;
        const std::optional<QString> id = text(device, "id");
        const std::optional<QString> key = text(device, "publicKey");
        if (id && key)
            kept.push_back({*id, *key});
    }
    return kept;
}

std::optional<QString> text(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return Json::fromStd(it->get<std::string>());
}

std::optional<std::int64_t> int64(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return it->get<std::int64_t>();
}

bool arrayOfObjects(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return false;
    return std::all_of(it->begin(), it->end(), [](const json& entry) { return entry.is_object(); });
}

json revision(const json& response)
{
    const auto it = response.find("mailRevision");
    return it == response.end() ? json(0) : *it;
}

} // namespace tavrin::VerificationExchangeWire
