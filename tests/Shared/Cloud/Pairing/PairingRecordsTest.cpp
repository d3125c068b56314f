// Strict JSON coding of the pairing records and the temporary grant.
#include "Shared/Cloud/Pairing/PairingDecision.h"
#include "Shared/Cloud/Pairing/PairingEnvelope.h"
#include "Shared/Cloud/Pairing/PairingPeer.h"
#include "Shared/Cloud/Pairing/PairingQR.h"
#include "Shared/Cloud/Pairing/PairingRecord.h"
#include "Shared/Cloud/Pairing/TemporaryCloudGrant.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavrin {
namespace {

// A peer with its optional `ownerId` set, plus the key "extra", which decoding has to ignore.
const json peerJson = json::parse(R"({
    "deviceId": "desk-1", "ownerId": "u1",
    "publicKey": "BPub", "signingKey": "BSig",
    "tokenHash": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", "extra": 1})");

const json decisionJson = json::parse(R"({
    "kind": "temporary", "source": "desktop", "target": "phone", "ownerId": "u1",
    "sourceDeviceId": "desk-1", "targetDeviceId": "phone-1", "targetOwnerId": "u2"})");

const json envelopeJson = json::parse(R"({"v": 1, "nonce": "AAAAAAAAAAAAAAAA", "ciphertext": "CCCC"})");

const json vaultJson = json::parse(R"({"v": 1, "nonce": "AAAAAAAAAAAAAAAA", "ciphertext": "AAAAAAAAAAAAAAAAAAAAAA=="})");

const json receiptJson = json::parse(R"({
    "id": "pair-1", "ownerId": "u1", "deviceId": "phone-1", "expiresAt": 1700000086400000, "permanent": false})");

// Returns a new object on each call, so a test may damage its copy without affecting others. Every
// optional part is filled in, and unknown keys sit both at the top level and inside the two peers.
json fullRecordJson()
{
    json r = json::parse(R"({
        "version": 2, "revision": 7, "id": "pair-1", "environment": "env", "state": "consumed",
        "expiresAt": 1700000000000, "confirmations": {"desktop": true, "phone": false},
        "hello": "aGVsbG8", "unknown": [1, 2]})");
    r["desktop"] = peerJson;
    r["phone"] = peerJson;
    r["decision"] = decisionJson;
    r["envelope"] = envelopeJson;
    r["vault"] = vaultJson;
    r["receipt"] = receiptJson;
    return r;
}

const json qrJson = json::parse(R"({
    "v": 2, "environment": "env", "pairId": "PID", "desktopPublicKey": "DPK", "bootstrap": "BOOT",
    "expiresAt": 1700000000000})");

const json grantJson = json::parse(R"({
    "id": "pair-1", "token": "TOKEN", "signingSecret": "SECRET", "expiresAt": 1700000086400000,
    "transportVersion": 2})");

// One record shape: a valid object, how to decode it, and the wrong-typed values of each field.
struct Field {
    const char* key;
    // A required field must fail when it is missing and when it is null. For an optional one both
    // mean the same, absent, and both must decode.
    bool required;
    // Values that must be refused even where the field is optional: only null counts as absent, a
    // wrong type does not.
    std::vector<json> wrongTypes;
};

// `everyFieldIsCheckedForPresenceNullAndType` makes its variants from `valid` by changing one
// field at a time, so `valid` itself has to decode. A new field of a record needs a row in
// `fields` to be covered.
struct Shape {
    const char* name;
    json valid;
    // Drops the decoded object. Only whether it throws matters here, which lets types without a
    // common base share one table.
    std::function<void(const json&)> decode;
    std::vector<Field> fields;
};

const json aString = "text";
const json anInteger = 5;
const json aFraction = 1.5;
const json aBool = true;
const json anObject = json::object();
const json anArray = json::array();

std::vector<Shape> shapes()
{
    const std::vector<json> notString{anInteger, aBool, anObject, anArray};
    // json(1.0) is refused although its value is whole, because it is stored as a floating-point
    // number. 9223372036854775808 is one more than the largest signed 64-bit integer, so it must
    // be refused and not wrap to a negative number.
    const std::vector<json> notInteger{aString, aFraction, json(1.0), aBool, json(9223372036854775808ull)};
    // Numbers are not taken as truth values, so 5 is refused where a Boolean is due.
    const std::vector<json> notBool{aString, anInteger};
    // The empty object belongs here because each record checked with this list has at least one
    // required field. The receipt has none and accepts {}, so its row brings its own list, with a
    // fault inside the object. `confirmations` may be empty too and is tested through its values
    // in the same way.
    const std::vector<json> notRecord{aString, anInteger, anArray, anObject};

    return {
        {"TemporaryCloudGrant", grantJson, [](const json& j) { TemporaryCloudGrant::fromJson(j); },
         {{"id", true, notString},
          {"token", true, notString},
          {"signingSecret", true, notString},
          {"expiresAt", true, notInteger},
          {"transportVersion", false, notInteger}}},
        {"PairingQR", qrJson, [](const json& j) { PairingQR::fromJson(j); },
         {{"v", true, notInteger},
          {"environment", true, notString},
          {"pairId", true, notString},
          {"desktopPublicKey", true, notString},
          {"bootstrap", true, notString},
          {"expiresAt", true, notInteger}}},
        {"PairingPeer", peerJson, [](const json& j) { PairingPeer::fromJson(j); },
         {{"deviceId", true, notString},
          {"ownerId", false, notString},
          {"publicKey", true, notString},
          {"signingKey", true, notString},
          {"tokenHash", true, notString}}},
        {"PairingDecision", decisionJson, [](const json& j) { PairingDecision::fromJson(j); },
         {{"kind", true, notString},
          {"source", false, notString},
          {"target", false, notString},
          {"ownerId", false, notString},
          {"sourceDeviceId", false, notString},
          {"targetDeviceId", false, notString},
          {"targetOwnerId", false, notString}}},
        {"PairingEnvelope", envelopeJson, [](const json& j) { PairingEnvelope::fromJson(j); },
         {{"v", true, notInteger}, {"nonce", true, notString}, {"ciphertext", true, notString}}},
        {"PairingRecord.Receipt", receiptJson, [](const json& j) { PairingRecord::Receipt::fromJson(j); },
         {{"id", false, notString},
          {"ownerId", false, notString},
          {"deviceId", false, notString},
          {"expiresAt", false, notInteger},
          {"permanent", false, notBool}}},
        {"PairingRecord", fullRecordJson(), [](const json& j) { PairingRecord::fromJson(j); },
         {{"version", false, notInteger},
          {"revision", false, notInteger},
          {"id", true, notString},
          {"environment", true, notString},
          {"state", true, notString},
          {"expiresAt", true, notInteger},
          {"desktop", true, notRecord},
          {"phone", false, notRecord},
          {"decision", false, notRecord},
          {"confirmations", true, {aString, anArray, json{{"phone", "yes"}}, json{{"phone", nullptr}}}},
          {"hello", false, notString},
          {"envelope", false, notRecord},
          {"vault", false, notRecord},
          {"receipt", false, {aString, anArray, json{{"expiresAt", "soon"}}}}}},
    };
}

TEST(PairingRecordsTest, everyFieldIsCheckedForPresenceNullAndType)
{
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        // Proves the starting object first; otherwise the failures expected below could have
        // another cause than the changed field.
        EXPECT_NO_THROW(shape.decode(shape.valid));
        // The top level must be an object: neither an array nor a bare string is read as an empty
        // record.
        EXPECT_THROW(shape.decode(json::array()), DecodeError);
        EXPECT_THROW(shape.decode(json("x")), DecodeError);
        for (const Field& field : shape.fields) {
            SCOPED_TRACE(field.key);
            json missing = shape.valid;
            // Missing and null are built separately, since a decoder can easily treat one
            // correctly and not the other.
            missing.erase(field.key);
            json null = shape.valid;
            null[field.key] = nullptr;
            if (field.required) {
                EXPECT_THROW(shape.decode(missing), DecodeError);
                EXPECT_THROW(shape.decode(null), DecodeError);
            } else {
                EXPECT_NO_THROW(shape.decode(missing));
                EXPECT_NO_THROW(shape.decode(null));
            }
            for (const json& wrong : field.wrongTypes) {
                // Adds the offending value to the trace, so a failure names shape, field and
                // value.
                SCOPED_TRACE(wrong.dump());
                json mistyped = shape.valid;
                mistyped[field.key] = wrong;
                EXPECT_THROW(shape.decode(mistyped), DecodeError);
            }
        }
    }
}

TEST(PairingRecordsTest, nestedRecordsRejectTheWholeRecord)
{
    // Each case damages one nested object and leaves the rest valid. Phone, decision, envelope,
    // vault and receipt are optional, yet a damaged one must not be read as absent: the error has
    // to reach the caller of `PairingRecord::fromJson`. The receipt case shows this even for a
    // record whose fields are all optional.
    const std::vector<std::pair<const char*, std::function<void(json&)>>> cases{
        {"desktop without signingKey", [](json& r) { r["desktop"].erase("signingKey"); }},
        {"phone with a numeric deviceId", [](json& r) { r["phone"]["deviceId"] = 3; }},
        {"decision without kind", [](json& r) { r["decision"].erase("kind"); }},
        {"envelope with v as text", [](json& r) { r["envelope"]["v"] = "1"; }},
        {"vault without ciphertext", [](json& r) { r["vault"].erase("ciphertext"); }},
        {"receipt with permanent as text", [](json& r) { r["receipt"]["permanent"] = "false"; }},
    };
    for (const auto& [name, mutate] : cases) {
        SCOPED_TRACE(name);
        json r = fullRecordJson();
        mutate(r);
        EXPECT_THROW(PairingRecord::fromJson(r), DecodeError);
    }
}

TEST(PairingRecordsTest, fullRecordDecodesEveryFieldAndReencodesToTheSameObject)
{
    // Not const, because the keys that decoding ignores are removed from it further down before
    // the comparison.
    json input = fullRecordJson();
    const PairingRecord record = PairingRecord::fromJson(input);

    EXPECT_EQ(record.version, 2);
    EXPECT_EQ(record.revision, 7);
    EXPECT_EQ(record.id, "pair-1");
    EXPECT_EQ(record.state, "consumed");
    EXPECT_EQ(record.expiresAt, 1700000000000);
    EXPECT_EQ(record.desktop.ownerId, QString("u1"));
    // ASSERT stops the test here; going on would dereference an empty optional in the next check.
    ASSERT_TRUE(record.phone);
    EXPECT_EQ(record.phone->tokenHash.size(), 64);
    ASSERT_TRUE(record.decision);
    EXPECT_EQ(record.decision->targetOwnerId, QString("u2"));
    EXPECT_EQ(record.confirmations, (std::map<QString, bool>{{"desktop", true}, {"phone", false}}));
    EXPECT_EQ(record.hello, QString("aGVsbG8"));
    ASSERT_TRUE(record.envelope);
    EXPECT_EQ(record.envelope->nonce, "AAAAAAAAAAAAAAAA");
    ASSERT_TRUE(record.vault);
    ASSERT_TRUE(record.receipt);
    EXPECT_EQ(record.receipt->expiresAt, 1700000086400000);
    // The field is optional, so this passes only if it is present and false. An absent value would
    // not compare equal to false.
    EXPECT_EQ(record.receipt->permanent, false);

    // Unknown keys are ignored, everything else is written back as it came.
    input.erase("unknown");
    // Encoding writes only known fields, so the peers' "extra" has to go as well as the top-level
    // "unknown". Both peers were built from the same JSON and both carry it.
    input["desktop"].erase("extra");
    input["phone"].erase("extra");
    EXPECT_EQ(record.toJson(), input);
    // Also compares the objects themselves, which would reveal a field that encoding loses.
    EXPECT_EQ(PairingRecord::fromJson(record.toJson()), record);
}

TEST(PairingRecordsTest, absentOptionalsAreLeftOutWhenEncoding)
{
    // Mixes both forms of absence: phone, decision and vault are null, while version, revision,
    // hello, envelope and receipt are missing. `confirmations` is required but may be empty.
    const json minimal = json::parse(R"({
        "id": "pair-1", "environment": "env", "state": "pending", "expiresAt": 5,
        "desktop": {"deviceId": "d", "publicKey": "p", "signingKey": "s", "tokenHash": "t"},
        "confirmations": {}, "phone": null, "decision": null, "vault": null})");
    const PairingRecord record = PairingRecord::fromJson(minimal);
    EXPECT_FALSE(record.version);
    EXPECT_FALSE(record.revision);
    EXPECT_FALSE(record.phone);
    EXPECT_FALSE(record.decision);
    EXPECT_FALSE(record.hello);
    EXPECT_FALSE(record.envelope);
    EXPECT_FALSE(record.vault);
    EXPECT_FALSE(record.receipt);
    EXPECT_TRUE(record.confirmations.empty());

    const json encoded = record.toJson();
    // Collects the keys that were really written. The exact list shows that absent fields are left
    // out and not written as null, even those that came in as null. The empty `confirmations` is
    // still written, because decoding demands it. The expected names are in alphabetical order,
    // the order in which the JSON object iterates.
    std::vector<std::string> keys;
    for (const auto& item : encoded.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"confirmations", "desktop", "environment", "expiresAt", "id", "state"}));
    // The rule holds for nested records too: this peer came without an owner.
    EXPECT_FALSE(encoded["desktop"].contains("ownerId"));
}

TEST(PairingRecordsTest, emptyReceiptDecodesWithEveryFieldAbsent)
{
    // All receipt fields are optional, so {} is a valid receipt and not the same as no receipt. It
    // must encode to {} again, not to null.
    const auto receipt = PairingRecord::Receipt::fromJson(json::object());
    EXPECT_EQ(receipt, PairingRecord::Receipt{});
    EXPECT_EQ(receipt.toJson(), json::object());
}

TEST(PairingRecordsTest, decisionKeepsKindsOutsideTheKnownValues)
{
    // Decoding keeps `kind` as plain text, so a record with an unfamiliar kind can still be read
    // and written back unchanged. Refusing such a kind is left to `CloudPairing::install`, whose
    // tests cover it with "noop".
    const auto decision = PairingDecision::fromJson(json{{"kind", "future-kind"}});
    EXPECT_EQ(decision.kind, "future-kind");
    EXPECT_FALSE(decision.source);
    EXPECT_EQ(decision.toJson(), (json{{"kind", "future-kind"}}));
}

TEST(PairingRecordsTest, grantStoredBeforeTransportVersionDecodesWithoutIt)
{
    // A stored grant without the field must stay readable. It also encodes back without it, so no
    // version is made up for it.
    json old = grantJson;
    old.erase("transportVersion");
    const auto grant = TemporaryCloudGrant::fromJson(old);
    EXPECT_FALSE(grant.transportVersion);
    EXPECT_EQ(grant.toJson(), old);

    // Three of the five arguments are strings and easy to swap: id, token, signing secret,
    // followed by expiry and transport version. Comparing with the decoded JSON pins that order to
    // the field names.
    const TemporaryCloudGrant built("pair-1", "TOKEN", "SECRET", 1700000086400000, 2);
    EXPECT_EQ(TemporaryCloudGrant::fromJson(grantJson), built);
    EXPECT_EQ(built.toJson(), grantJson);
}

TEST(PairingRecordsTest, integersAreSigned64BitAndExact)
{
    json qr = qrJson;
    // Both ends of the signed 64-bit range must come through exactly. A detour through a double
    // would already lose the last digits of INT64_MAX.
    qr["expiresAt"] = INT64_MAX;
    EXPECT_EQ(PairingQR::fromJson(qr).expiresAt, INT64_MAX);
    qr["expiresAt"] = INT64_MIN;
    EXPECT_EQ(PairingQR::fromJson(qr).expiresAt, INT64_MIN);

    // Text as a peer writes it: a fraction or an exponent is not an integer.
    for (const char* text : {R"({"v":"2"})", R"({"expiresAt":1700000000000.5})", R"({"expiresAt":1.7e12})",
                             R"({"expiresAt":9223372036854775808})"}) {
        SCOPED_TRACE(text);
        json bad = qrJson;
        // Replaces just the key named in the text; the other fields stay valid, so the error can
        // only come from that one.
        bad.update(json::parse(text));
        EXPECT_THROW(PairingQR::fromJson(bad), DecodeError);
    }

    const PairingQR decoded = PairingQR::fromJson(qrJson);
    EXPECT_EQ(decoded.v, 2);
    EXPECT_EQ(decoded.desktopPublicKey, "DPK");
    // Encoding writes the numbers as integers again and adds no keys.
    EXPECT_EQ(decoded.toJson(), qrJson);
}

} // namespace
} // namespace tavrin
