// The code record's coding, validity, duplicate-delivery and selection rules.
#include "Shared/Verification/VerificationCode.h"

#include "Platform/Crypto/Crypto.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/TextRules.h"
#include "Shared/Verification/VerificationCodeRecognizer.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <charconv>

namespace tavrin {

namespace {

const QString steamAlphabet = QStringLiteral("23456789BCDFGHJKMNPQRTVWXY");

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool isLowerHex(const QString& text, qsizetype length)
{
    return text.size() == length && std::all_of(text.begin(), text.end(), [](QChar c) {
        return isAsciiDigit(c.unicode()) || (c.unicode() >= u'a' && c.unicode() <= u'f');
    });
}

// The shortest decimal text that reads back as the same double, with ".0" for a whole number.
QString shortestDecimal(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

Date millisecondsDate(const json& object, const char* key)
{
    return Date::fromUnixSeconds(Json::number(object, key) / 1000.0);
}

} // namespace

VerificationCode::VerificationCode(QString id, QString code, QString service, QString source,
                                   std::optional<QString> recipientEmail, std::optional<QString> sourceDeviceID,
                                   std::optional<QString> emailIdentity, Date receivedAt, Date expiresAt,
                                   QString fingerprint)
    : id(std::move(id)), code(std::move(code)), service(std::move(service)), source(std::move(source)),
      recipientEmail(std::move(recipientEmail)), sourceDeviceID(std::move(sourceDeviceID)),
      emailIdentity(std::move(emailIdentity)), receivedAt(receivedAt), expiresAt(expiresAt),
      fingerprint(std::move(fingerprint))
{
}

QString VerificationCode::derivedFingerprint(const QString& source, const QString& service, const QString& code,
                                             Date receivedAt)
{
    const QString text = source + u'\n' + service + u'\n' + code + u'\n' + shortestDecimal(receivedAt.unixSeconds());
    return QString::fromLatin1(Crypto::sha256(text.toUtf8()).toHex());
}

VerificationCode VerificationCode::decode(const json& value, bool wire)
{
    const json& o = Json::object(value);
    VerificationCode c;
    c.id = Json::string(o, "id");
    c.code = Json::string(o, "code");
    c.service = Json::string(o, "service");
    c.source = Json::string(o, "source");
    c.recipientEmail = Json::optionalString(o, "recipientEmail");
    c.sourceDeviceID = Json::optionalString(o, "sourceDeviceID");
    c.emailIdentity = Json::optionalString(o, "emailIdentity");
    c.receivedAt = wire ? millisecondsDate(o, "receivedAt") : Json::date(o, "receivedAt");
    c.expiresAt = wire ? millisecondsDate(o, "expiresAt") : Json::date(o, "expiresAt");
    const auto fingerprint = Json::optionalString(o, "fingerprint");
    c.fingerprint = fingerprint ? *fingerprint : derivedFingerprint(c.source, c.service, c.code, c.receivedAt);
    return c;
}

VerificationCode VerificationCode::fromJson(const json& value)
{
    return decode(value, false);
}

json VerificationCode::toJson() const
{
    json o = json::object();
    o["id"] = Json::toStd(id);
    o["code"] = Json::toStd(code);
    o["service"] = Json::toStd(service);
    o["source"] = Json::toStd(source);
    Json::putOptional(o, "recipientEmail", recipientEmail);
    Json::putOptional(o, "sourceDeviceID", sourceDeviceID);
    Json::putOptional(o, "emailIdentity", emailIdentity);
    o["receivedAt"] = receivedAt.referenceSeconds();
    o["expiresAt"] = expiresAt.referenceSeconds();
    o["fingerprint"] = Json::toStd(fingerprint);
    return o;
}

QByteArray VerificationCode::wireData() const
{
    json o = toJson();
    o["receivedAt"] = receivedAt.truncatedUnixMilliseconds();
    o["expiresAt"] = expiresAt.truncatedUnixMilliseconds();
    return Json::dump(o);
}

VerificationCode VerificationCode::fromWire(const QByteArray& bytes, Date now)
{
    VerificationCode c = decode(Json::parse(bytes), true);
    if (!c.isValid(now))
        throw ClipboardFailure::unavailable(QStringLiteral("云端验证码格式或有效期无效"));
    return c;
}

bool VerificationCode::supports(const QString& code, const QString& service)
{
    const QByteArray bytes = code.toUtf8();
    if (bytes.size() < 4 || bytes.size() > 8)
        return false;
    bool digit = false;
    for (const char b : bytes) {
        if (isAsciiDigit(char16_t(b)))
            digit = true;
        else if (!isAsciiLetter(char16_t(b)))
            return false;
    }
    if (digit)
        return true;
    return service.contains(QLatin1String("steam"), Qt::CaseInsensitive) && bytes.size() == 5
        && std::all_of(bytes.begin(), bytes.end(), [](char b) { return steamAlphabet.contains(QLatin1Char(b)); });
}

bool VerificationCode::isValid(Date at) const
{
    if (recipientEmail) {
        const QString& email = *recipientEmail;
        if (email.toUtf8().size() > 254 || !email.contains(u'@') || TextRules::containsWhitespace(email)
            || TextRules::containsControl(email))
            return false;
    }
    if (emailIdentity && !isLowerHex(*emailIdentity, 64))
        return false;
    if (!Uuid::parse(id))
        return false;
    if (source != emailSource && source != smsSource)
        return false;
    if (!supports(code, service))
        return false;
    if (service.isEmpty() || TextRules::graphemeCount(service) > 64 || TextRules::containsControl(service))
        return false;
    if (!(receivedAt.unixSeconds() > 0))
        return false;
    if (receivedAt > at.addingSeconds(clockSkewSeconds))
        return false;
    if (!(expiresAt > at) || !(expiresAt > receivedAt))
        return false;
    return expiresAt.secondsSince(receivedAt) <= lifetimeSeconds;
}

bool VerificationCode::sameDelivery(const VerificationCode& other) const
{
    if (id == other.id)
        return true;
    if (source != other.source)
        return false;
    if (source == emailSource) {
        if (emailIdentity && other.emailIdentity)
            return *emailIdentity == *other.emailIdentity;
        return recipientEmail && other.recipientEmail && recipientEmail->toLower() == other.recipientEmail->toLower()
            && code == other.code && std::abs(receivedAt.secondsSince(other.receivedAt)) < 0.001;
    }
    return code == other.code && service == other.service;
}

QString VerificationCode::sourceSummary() const
{
    QString label = QStringLiteral("短信");
    if (source == emailSource)
        label = recipientEmail.value_or(QStringLiteral("收件邮箱未记录"));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(receivedAt.unixMilliseconds(), Qt::LocalTime);
    return QStringLiteral("来自 “") + label + QStringLiteral("” · ")
        + QLocale(QStringLiteral("en_US_POSIX")).toString(local, QStringLiteral("HH:mm:ss"));
}

std::vector<VerificationCode> VerificationCode::visible(const std::vector<VerificationCode>& records,
                                                        const QString& category, const QString& query,
                                                        const std::optional<QString>& device,
                                                        const QString& localDeviceID, Date now)
{
    std::vector<VerificationCode> out;
    if (category != u"全部" && category != u"验证码")
        return out;
    for (const VerificationCode& record : records) {
        if (!record.isValid(now))
            continue;
        if (device) {
            if (!record.sourceDeviceID)
                continue;
            const bool match = *device == u"local" ? *record.sourceDeviceID == localDeviceID
                                                   : QStringLiteral("device:") + *record.sourceDeviceID == *device;
            if (!match)
                continue;
        }
        if (!query.isEmpty()) {
            const QString haystack = record.code + u' ' + record.service + u' ' + record.recipientEmail.value_or(QString());
            if (!haystack.contains(query, Qt::CaseInsensitive))
                continue;
        }
        out.push_back(record);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const VerificationCode& a, const VerificationCode& b) { return a.receivedAt > b.receivedAt; });
    return out;
}

VerificationCode VerificationCode::extract(const QString& text, Date receivedAt, Date now)
{
    return VerificationCodeRecognizer::extract(text, receivedAt, now);
}

} // namespace tavrin
