// What the verification exchange seals and digests, identical on every device of an account:
// the associated data of code records and mailbox items, the digests the server de-duplicates
// and matches by, and which listed devices may hold a mailbox's login.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Verification/VerificationCode.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin::VerificationExchangeWire {

// A listed collector that a mailbox login can be sealed to.
struct Recipient {
    QString id;
    QString publicKey;
};

QString codeAad(const QString& owner, const QString& id);
QString mailboxSecretAad(const QString& owner, const QString& mailbox, const QString& device);
QString mailboxMetadataAad(const QString& owner, const QString& mailbox);

// Base64url HMAC-SHA256 under the content key of a label and its fields joined by line feeds.
QString codeDigest(const QByteArray& key, const VerificationCode& code);
QString mailDigest(const QByteArray& key, const QString& emailIdentity);
// For the code's own service, the SMS default service and the mail default service, in this order.
std::vector<QString> compatibilityDigests(const QByteArray& key, const VerificationCode& code);
QString addressDigest(const QByteArray& key, const QString& email);

// The "record" object of a publish: sealed wire form, digests and times.
json publishRecord(const VerificationCode& code, const QString& owner, const QByteArray& key);

// A new mailbox's login is first sealed only to desktop and mobile devices.
bool collects(const json& device);
// The devices of a read answer's "devices" list that a login may be re-sealed to: any kind, with
// a text "id" and a text "publicKey", in list order. Entries that are not objects are left out.
std::vector<Recipient> recipients(const json& devices);

// Reading answers strictly: a member of exactly that type, else nothing (or false).
std::optional<QString> text(const json& object, const char* key);
// A signed 64-bit integer (an unsigned one above its range is none).
std::optional<std::int64_t> int64(const json& object, const char* key);
bool arrayOfObjects(const json& object, const char* key);
// The "revision" of a mail-write: the read answer's "mailRevision" as received, else 0.
json revision(const json& response);

} // namespace tavrin::VerificationExchangeWire
