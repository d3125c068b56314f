// Strict typed reading of nlohmann JSON values.
#include "Platform/Json.h"

#include "Platform/Base64.h"
#include "Platform/Utf8.h"
#include "Platform/Uuid.h"

#include <algorithm>

namespace tavrin::Json {

namespace {

[[noreturn]] void fail(const char* key, const char* what)
{
    throw DecodeError(std::string("JSON value \"") + key + "\" " + what);
}

// Sealed envelopes are flat objects holding one string of megabytes, which the general parser and
// serializer walk a character at a time. Compact flat objects of plain ASCII strings and integers
// are read and written directly; every other text takes the general path, so the results are
// the same either way.
bool isPlain(unsigned char c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

std::optional<std::string> plainString(const char*& p, const char* end)
{
    if (p == end || *p != '"')
        return std::nullopt;
    const char* q = p + 1;
    while (q != end && isPlain(static_cast<unsigned char>(*q)))
        ++q;
    if (q == end || *q != '"')
        return std::nullopt;
    std::string text(p + 1, q);
    p = q + 1;
    return text;
}

std::optional<json> smallInteger(const char*& p, const char* end)
{
    const bool negative = p != end && *p == '-';
    const char* q = negative ? p + 1 : p;
    const char* digits = q;
    while (q != end && *q >= '0' && *q <= '9')
        ++q;
    const auto count = q - digits;
    // Leading zeros, "-0", numbers near the 64-bit limits and anything with a fraction or an
    // exponent are left to the general parser.
    if (count == 0 || count > 18 || (*digits == '0' && (count > 1 || negative)) || (q != end && *q != ',' && *q != '}'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char* d = digits; d != q; ++d)
        value = value * 10 + std::uint64_t(*d - '0');
    p = q;
    if (negative)
        return json(-std::int64_t(value));
    return json(value);
}

std::optional<json> parseFlatObject(const char* p, const char* end)
{
    if (p == end || *p != '{')
        return std::nullopt;
    ++p;
    json object = json::object();
    if (p != end && *p == '}')
        return p + 1 == end ? std::optional<json>(std::move(object)) : std::nullopt;
    for (;;) {
        auto key = plainString(p, end);
        if (!key || p == end || *p != ':')
            return std::nullopt;
        ++p;
        if (p != end && *p == '"') {
            auto text = plainString(p, end);
            if (!text)
                return std::nullopt;
            object[*key] = std::move(*text);
        } else {
            auto number = smallInteger(p, end);
            if (!number)
                return std::nullopt;
            object[*key] = std::move(*number);
        }
        if (p == end)
            return std::nullopt;
        if (*p == '}')
            break;
        if (*p != ',')
            return std::nullopt;
        ++p;
    }
    if (p + 1 != end)
        return std::nullopt;
    return object;
}

bool appendPlain(QByteArray& out, const std::string& text)
{
    if (!std::all_of(text.begin(), text.end(), [](char c) { return isPlain(static_cast<unsigned char>(c)); }))
        return false;
    out.append('"').append(text.data(), qsizetype(text.size())).append('"');
    return true;
}

std::optional<QByteArray> dumpFlatObject(const json& value)
{
    if (!value.is_object())
        return std::nullopt;
    qsizetype size = 2;
    for (auto it = value.begin(); it != value.end(); ++it)
        size += qsizetype(it.key().size()) + (it->is_string() ? qsizetype(it->get_ref<const std::string&>().size()) : 0) + 24;
    QByteArray out;
    out.reserve(size);
    out.append('{');
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (out.size() > 1)
            out.append(',');
        if (!appendPlain(out, it.key()))
            return std::nullopt;
        out.append(':');
        const json& v = *it;
        if (v.is_string()) {
            if (!appendPlain(out, v.get_ref<const std::string&>()))
                return std::nullopt;
        } else if (v.is_number_unsigned()) {
            out.append(QByteArray::number(qulonglong(v.get<std::uint64_t>())));
        } else if (v.is_number_integer()) {
            out.append(QByteArray::number(qlonglong(v.get<std::int64_t>())));
        } else if (v.is_boolean()) {
            out.append(v.get<bool>() ? "true" : "false");
        } else {
            return std::nullopt;
        }
    }
    out.append('}');
    return out;
}

} // namespace

// Deeper texts are refused before any value is built: copying or destroying a nested value
// recurses once per level, so one hostile text could otherwise exhaust the stack.
bool withinDepth(const QByteArray& bytes)
{
    const char* p = bytes.constBegin();
    const char* end = bytes.constEnd();
    int depth = 0;
    bool inString = false;
    for (; p != end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\' && p + 1 != end)
                ++p;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

json parse(const QByteArray& bytes)
{
    if (auto flat = parseFlatObject(bytes.constBegin(), bytes.constEnd()))
        return std::move(*flat);
    if (!withinDepth(bytes))
        throw DecodeError("JSON nested deeper than " + std::to_string(maxDepth) + " levels");
    try {
        return json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const json::exception& e) {
        throw DecodeError(std::string("invalid JSON: ") + e.what());
    }
}

QByteArray dump(const json& value)
{
    if (auto flat = dumpFlatObject(value))
        return std::move(*flat);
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
    return Utf8::decode(QByteArrayView(text.data(), qsizetype(text.size())));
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

const json& required(const json& obj, const char* key)
{
    const json* m = member(obj, key);
    if (!m)
        fail(key, "is missing");
    return *m;
}

void putOptional(json& obj, const char* key, const std::optional<QString>& value)
{
    if (value)
        obj[key] = toStd(*value);
}

void putOptional(json& obj, const char* key, const std::optional<std::int64_t>& value)
{
    if (value)
        obj[key] = *value;
}

void putOptional(json& obj, const char* key, const std::optional<bool>& value)
{
    if (value)
        obj[key] = *value;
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
