// Strict typed reading of nlohmann JSON values.
#include "Platform/Json.h"

#include "Platform/Base64.h"
#include "Platform/Uuid.h"

namespace tavrin::Json {

namespace {

[[noreturn]] void fail(const char* key, const char* what)
{
    throw DecodeError(std::string("JSON value \"") + key + "\" " + what);
}

const json& required(const json& obj, const char* key)
{
    const json* m = member(obj, key);
    if (!m)
        fail(key, "is missing");
    return *m;
}

} // namespace

json parse(const QByteArray& bytes)
{
    try {
        return json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const json::exception& e) {
        throw DecodeError(std::string("invalid JSON: ") + e.what());
    }
}

QByteArray dump(const json& value)
{
    const std::string s = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::string toStd(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

QString fromStd(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

const json& object(const json& value)
{
    if (!value.is_object())
        throw DecodeError("JSON value is not an object");
    return value;
}

const json* member(const json& obj, const char* key)
{
    if (!obj.is_object())
        throw DecodeError("JSON value is not an object");
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString asString(const json& value)
{
    if (!value.is_string())
        throw DecodeError("JSON value is not a string");
    return fromStd(value.get_ref<const std::string&>());
}

QUuid asUuid(const json& value)
{
    auto id = Uuid::parse(asString(value));
    if (!id)
        throw DecodeError("JSON value is not a UUID");
    return *id;
}

QString string(const json& obj, const char* key)
{
    const json& v = required(obj, key);
    if (!v.is_string())
        fail(key, "is not a string");
    return fromStd(v.get_ref<const std::string&>());
}

std::optional<QString> optionalString(const json& obj, const char* key)
{
    if (!member(obj, key))
        return std::nullopt;
    return string(obj, key);
}

bool boolean(const json& obj, const char* key)
{
    const json& v = required(obj, key);
    if (!v.is_boolean())
        fail(key, "is not a Boolean");
    return v.get<bool>();
}

std::optional<bool> optionalBoolean(const json& obj, const char* key)
{
    if (!member(obj, key))
        return std::nullopt;
    return boolean(obj, key);
}

std::int64_t integer(const json& obj, const char* key)
{
    const json& v = required(obj, key);
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            fail(key, "is out of range");
        return std::int64_t(v.get<std::uint64_t>());
    }
    if (!v.is_number_integer())
        fail(key, "is not an integer");
    return v.get<std::int64_t>();
}

std::optional<std::int64_t> optionalInteger(const json& obj, const char* key)
{
    if (!member(obj, key))
        return std::nullopt;
    return integer(obj, key);
}

std::uint64_t unsignedInteger(const json& obj, const char* key)
{
    const json& v = required(obj, key);
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>();
    if (!v.is_number_integer())
        fail(key, "is not an integer");
    if (v.get<std::int64_t>() < 0)
        fail(key, "is negative");
    return std::uint64_t(v.get<std::int64_t>());
}

std::optional<std::uint64_t> optionalUnsignedInteger(const json& obj, const char* key)
{
    if (!member(obj, key))
        return std::nullopt;
    return unsignedInteger(obj, key);
}

double number(const json& obj, const char* key)
{
    const json& v = required(obj, key);
    if (!v.is_number())
        fail(key, "is not a number");
    return v.get<double>();
}

std::optional<double> optionalNumber(const json& obj, const char* key)
{
    if (!member(obj, key))
        return std::nullopt;
    return number(obj, key);
}

QUuid uuid(const json& obj, const char* key)
{
    auto id = Uuid::parse(string(obj, key));
    if (!id)
        fail(key, "is not a UUID");
    return *id;
}

std::optional<QUuid> optionalUuid(const json& obj, const char* key)
{
    if (!member(obj, key))
        return std::nullopt;
    return uuid(obj, key);
}

QByteArray base64(const json& obj, const char* key)
{
    auto bytes = Base64::decode(string(obj, key));
    if (!bytes)
        fail(key, "is not Base64");
    return *bytes;
}

std::optional<QByteArray> optionalBase64(const json& obj, const char* key)
{
    if (!member(obj, key))
        return std::nullopt;
    return base64(obj, key);
}

Date date(const json& obj, const char* key)
{
    return Date::fromReferenceSeconds(number(obj, key));
}

std::optional<Date> optionalDate(const json& obj, const char* key)
{
    if (!member(obj, key))
        return std::nullopt;
    return date(obj, key);
}

} // namespace tavrin::Json
