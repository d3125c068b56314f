// Strict typed reading of nlohmann JSON values, and the direct writers that match its dump.
#include "Platform/Json/Json.h"

#include "Platform/Core/Base64.h"
#include "Platform/Json/JsonView.h"
#include "Platform/Json/JsonWrite.h"
#include "Platform/Core/Utf8.h"
#include "Platform/Core/Uuid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

std::optional<json> parseFlatObject(const QByteArray& bytes)
{
    const auto members = JsonView::flatObject(bytes);
    if (!members)
        return std::nullopt;
    json object = json::object();
    // Assignment keeps the last of two equal keys, as the general parser does.
    for (const JsonView::FlatMember& m : *members) {
        json& slot = object[std::string(m.key)];
        if (m.isText)
            slot = std::string(m.text);
        else if (m.integer >= 0)
            slot = std::uint64_t(m.integer);
        else
            slot = m.integer;
    }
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

char* writeString(char* d, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    *d++ = '"';
    const char16_t* p = text.utf16();
    const char16_t* end = p + text.size();
    for (; p != end; ++p) {
#if defined(__SSE2__)
        // Eight units at a time while all are plain ASCII: Base64 and identifiers are all of it.
        while (end - p >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Signed compares: units from 0x8000 up count as below 0x20.
            const __m128i special = _mm_or_si128(
                _mm_or_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x20)), _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7F))),
                _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')), _mm_cmpeq_epi16(v, _mm_set1_epi16('\\'))));
            if (_mm_movemask_epi8(special) != 0)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
            d += 8;
            p += 8;
        }
        if (p == end)
            break;
#endif
        const char16_t c = *p;
        if (c < 0x80) {
            if (c >= 0x20 && c != '"' && c != '\\') {
                *d++ = char(c);
                continue;
            }
            *d++ = '\\';
            switch (c) {
            case '"': *d++ = '"'; break;
            case '\\': *d++ = '\\'; break;
            case '\b': *d++ = 'b'; break;
            case '\t': *d++ = 't'; break;
            case '\n': *d++ = 'n'; break;
            case '\f': *d++ = 'f'; break;
            case '\r': *d++ = 'r'; break;
            default:
                *d++ = 'u';
                *d++ = '0';
                *d++ = '0';
                *d++ = hex[c >> 4];
                *d++ = hex[c & 15];
            }
        } else if (c < 0x800) {
            *d++ = char(0xC0 | (c >> 6));
            *d++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && p + 1 != end && QChar::isLowSurrogate(p[1])) {
            const char32_t u = QChar::surrogateToUcs4(c, p[1]);
            ++p;
            *d++ = char(0xF0 | (u >> 18));
            *d++ = char(0x80 | ((u >> 12) & 0x3F));
            *d++ = char(0x80 | ((u >> 6) & 0x3F));
            *d++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isSurrogate(c)) {
            // A lone surrogate: whatever Qt's encoder makes of it, as toStd() would (at most three
            // bytes, none of them a control).
            const QByteArray replaced = QStringView(p, 1).toUtf8();
            for (const char b : replaced.left(6))
                *d++ = b;
        } else {
            *d++ = char(0xE0 | (c >> 12));
            *d++ = char(0x80 | ((c >> 6) & 0x3F));
            *d++ = char(0x80 | (c & 0x3F));
        }
    }
    *d++ = '"';
    return d;
}

void appendString(QByteArray& out, QStringView text)
{
    // Written through a pointer into room for the longest form, then cut to what was used:
    // histories write megabytes of this.
    const qsizetype start = out.size();
    out.resize(start + stringBound(text.size()));
    char* d = writeString(out.data() + start, text);
    out.truncate(d - out.constData());
}

char* writeNumber(char* d, double value)
{
    if (!std::isfinite(value)) {
        std::memcpy(d, "null", 4);
        return d + 4;
    }
    return ::nlohmann::detail::to_chars(d, d + numberBound, value);
}

void appendNumber(QByteArray& out, double value)
{
    const qsizetype start = out.size();
    out.resize(start + numberBound);
    char* d = writeNumber(out.data() + start, value);
    out.truncate(d - out.constData());
}

void appendInteger(QByteArray& out, std::int64_t value)
{
    out.append(QByteArray::number(qlonglong(value)));
}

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
    if (auto flat = parseFlatObject(bytes))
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
