// JSON form and account scope of the cloud session.
#include "Shared/Cloud/CloudCredentials.h"

#include "BuildConstants.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Checks how `CloudCredentials` is read from JSON, written back and turned into an account scope.
// Most cases copy one complete sample session, change a single key and see whether decoding still
// succeeds, so a failure points at that key. The build's environment name is taken from the same
// constant the program is built with, so the scope tests hold for whichever environment that is.
const QString environment = QString::fromLatin1(BuildConstants::environment.data(),
                                                qsizetype(BuildConstants::environment.size()));

// Has every key, the optional ones included, so the round trip can compare the whole object; tests
// work on copies.
const json sessionJson = json::parse(R"({
    "cookie": "tavrin-cloud.session_token=abc", "owner": "u1", "email": "a@example.test",
    "recoveryKey": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "enabled": true,
    "temporary": {"id": "g1", "token": "T", "signingSecret": "S", "expiresAt": 99, "transportVersion": 2}})");

// Keys come out in alphabetical order and not in the order they were written, so expected lists
// have to be sorted.
std::vector<std::string> keysOf(const json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

TEST(CloudCredentialsTest, requiredKeysMustBePresentAndTyped)
{
    // Pairs each required key with a value of the wrong type. The text "true" for `enabled` shows
    // that nothing is converted.
    const std::vector<std::pair<const char*, json>> required{
        {"cookie", 1}, {"owner", false}, {"email", json::object()}, {"enabled", "true"}};
    for (const auto& [key, wrong] : required) {
        SCOPED_TRACE(key);
        json missing = sessionJson;
        missing.erase(key);
        EXPECT_THROW(CloudCredentials::fromJson(missing), DecodeError);
        // A null is no substitute for a required key: it fails just as a missing one does.
        json null = sessionJson;
        null[key] = nullptr;
        EXPECT_THROW(CloudCredentials::fromJson(null), DecodeError);
        json mistyped = sessionJson;
        mistyped[key] = wrong;
        EXPECT_THROW(CloudCredentials::fromJson(mistyped), DecodeError);
    }
}

TEST(CloudCredentialsTest, optionalKeysMayBeMissingOrNullButNotMistyped)
{
    for (const char* key : {"recoveryKey", "temporary"}) {
        SCOPED_TRACE(key);
        json null = sessionJson;
        null[key] = nullptr;
        json missing = sessionJson;
        missing.erase(key);
        // Null and missing mean the same for an optional key: the field ends up without a value.
        for (const json& input : {null, missing}) {
            const CloudCredentials c = CloudCredentials::fromJson(input);
            EXPECT_EQ(std::string(key) == "recoveryKey" ? c.recoveryKey.has_value() : c.temporary.has_value(), false);
        }
    }
    json badKey = sessionJson;
    badKey["recoveryKey"] = 43;
    EXPECT_THROW(CloudCredentials::fromJson(badKey), DecodeError);
    // A grant that is present has to be complete. One without its `token` fails the whole session
    // and isn't treated as absent.
    json badGrant = sessionJson;
    badGrant["temporary"].erase("token");
    EXPECT_THROW(CloudCredentials::fromJson(badGrant), DecodeError);
}

TEST(CloudCredentialsTest, roundTripKeepsEveryFieldAndIgnoresUnknownKeys)
{
    json input = sessionJson;
    // The unknown key is dropped on reading, so the object written back equals the sample without
    // it.
    input["later"] = "ignored";
    const CloudCredentials c = CloudCredentials::fromJson(input);
    EXPECT_EQ(c.cookie, "tavrin-cloud.session_token=abc");
    EXPECT_EQ(c.owner, "u1");
    EXPECT_EQ(c.email, "a@example.test");
    EXPECT_EQ(c.recoveryKey, QString("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    EXPECT_TRUE(c.enabled);
    ASSERT_TRUE(c.temporary);
    EXPECT_EQ(c.temporary->id, "g1");
    EXPECT_EQ(c.toJson(), sessionJson);
}

TEST(CloudCredentialsTest, emptyCredentialsAreTheSignedOutState)
{
    const CloudCredentials empty;
    const json encoded = empty.toJson();
    // Optional fields without a value are left out and not written as null; the four required keys
    // are there even when empty.
    EXPECT_EQ(keysOf(encoded), (std::vector<std::string>{"cookie", "email", "enabled", "owner"}));
    EXPECT_EQ(encoded, json::parse(R"({"cookie":"","owner":"","email":"","enabled":false})"));
    EXPECT_EQ(CloudCredentials::fromJson(encoded), empty);
}

TEST(CloudCredentialsTest, scopedOwnerNamesTheEnvironmentOwnerAndGrant)
{
    CloudCredentials c;
    // The scope grows with what is known: environment and colon, then the owner, then
    // `:temporary:` and the grant's id. Of the grant only the id enters, so "g1" shows up and its
    // other values don't.
    EXPECT_EQ(c.scopedOwner(), environment + ":");
    c.owner = "u1";
    EXPECT_EQ(c.scopedOwner(), environment + ":u1");
    c.temporary = TemporaryCloudGrant("g1", "T", "S", 1, 2);
    EXPECT_EQ(c.scopedOwner(), environment + ":u1:temporary:g1");
}

} // namespace
} // namespace tavrin
