// Field checks for the procedure bodies.
#include "Backend/WireFields.h"

#include "Backend/RequestError.h"
#include "Platform/Core/Base64.h"
#include "Platform/Core/Uuid.h"

namespace tavrin::WireFields {

namespace {

[[noreturn]] void invalid()
{
    throw RequestError::invalid();
}

} // namespace

const json& required(const json& obj, const char* key)
{
    if (!obj.is_object())
        invalid();
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        invalid();
    return *it;
}

const json& object(const json& obj, const char* key)
{
    const json& value = required(obj, key);
    if (!value.is_object())
        invalid();
    return value;
}

QString verbatim(const json& obj, const char* key, int maxBytes)
{
    const json& value = required(obj, key);
    if (!value.is_string() || int(value.get_ref<const std::string&>().size()) > maxBytes)
        invalid();
    return Json::fromStd(value.get<std::string>());
}

QString string(const json& obj, const char* key, int maxBytes)
{
    const QString text = verbatim(obj, key, maxBytes);
    if (text.contains(QChar(u'\0')))
        invalid();
    return text;
}

std::optional<QString> optionalString(const json& obj, const char* key, int maxBytes)
{
    if (!obj.is_object())
        invalid();
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return std::nullopt;
    return string(obj, key, maxBytes);
}

bool boolean(const json& obj, const char* key)
{
    const json& value = required(obj, key);
    if (!value.is_boolean())
        invalid();
    return value.get<bool>();
}

std::optional<bool> optionalBoolean(const json& obj, const char* key)
{
    if (!obj.is_object())
        invalid();
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return std::nullopt;
    return boolean(obj, key);
}

qint64 integer(const json& obj, const char* key, qint64 min, qint64 max)
{
    const json& value = required(obj, key);
    if (!value.is_number_integer())
        invalid();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        invalid();
    const qint64 n = value.get<qint64>();
    if (n < min || n > max)
        invalid();
    return n;
}

std::optional<qint64> optionalInteger(const json& obj, const char* key, qint64 min, qint64 max)
{
    if (!obj.is_object())
        invalid();
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return std::nullopt;
    return integer(obj, key, min, max);
}

bool isUuidText(const QString& text)
{
    return Uuid::parse(text).has_value();
}

bool isDigestText(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

QString uuid(const json& obj, const char* key)
{
    const QString text = string(obj, key, 64);
    if (!isUuidText(text))
        invalid();
    return text;
}

QString digest(const json& obj, const char* key)
{
    const QString text = string(obj, key, 64);
    if (!isDigestText(text))
        invalid();
    return text;
}

qint64 cursor(const json& obj, const char* key)
{
    QString text = string(obj, key, 32);
    if (text.startsWith(QLatin1Char('+')))
        text.remove(0, 1);
    if (text.isEmpty() || text.size() > 18)
        invalid();
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            invalid();
    }
    return text.toLongLong();
}

std::optional<qint64> optionalCursor(const json& obj, const char* key)
{
    if (!obj.is_object())
        invalid();
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return std::nullopt;
    return cursor(obj, key);
}

bool isEnvelope(const json& value, int maxBytes)
{
    if (!value.is_object() || value.size() != 3)
        return false;
    const auto v = value.find("v");
    const auto nonce = value.find("nonce");
    const auto ciphertext = value.find("ciphertext");
    if (v == value.end() || nonce == value.end() || ciphertext == value.end())
        return false;
    if (!v->is_number_integer() || v->get<qint64>() != 1 || !nonce->is_string() || !ciphertext->is_string())
        return false;
    if (int(ciphertext->get_ref<const std::string&>().size()) > maxBytes)
        return false;
    const auto nonceBytes = Base64::decode(QString::fromStdString(nonce->get<std::string>()));
    const auto cipherBytes = Base64::decode(QString::fromStdString(ciphertext->get<std::string>()));
    return nonceBytes && nonceBytes->size() == 12 && cipherBytes && cipherBytes->size() >= 16;
}

const json& envelope(const json& obj, const char* key, int maxBytes)
{
    const json& value = required(obj, key);
    if (!isEnvelope(value, maxBytes))
        invalid();
    return value;
}

QString base64Url(const json& obj, const char* key, int maxBytes)
{
    const QString text = string(obj, key, maxBytes);
    if (text.isEmpty() || !Base64::decodeUrl(text))
        invalid();
    return text;
}

json cursorText(qint64 value)
{
    return std::to_string(value);
}

} // namespace tavrin::WireFields
