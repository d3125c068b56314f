// Strict typed reading of simdjson values, with the messages of Json::.
#include "Platform/Json/JsonView.h"

#include "Platform/Core/Utf8.h"
#include "Platform/Core/Uuid.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrin {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

[[noreturn]] void fail(const char* key, const char* what)
{
    throw DecodeError(std::string("JSON value \"") + key + "\" " + what);
}

// Texts of record metadata repeat from record to record and across reads (source, time, device and
// its name, platform): each distinct one is kept once for the process's life, in a pool of bounded
// size, and strings made on it refer to the pool (as literals do), so they are copied and dropped
// without touching a count. Once the pool is full, texts are made as any other. Only metadata goes
// here: content never stays behind in memory.
class TextPool {
public:
    QString get(std::string_view text)
    {
        std::lock_guard guard(lock_);
        if (const auto it = texts_.find(text); it != texts_.end())
            return it->second;
        QString decoded = Utf8::decode(QByteArrayView(text.data(), qsizetype(text.size())));
        if (decoded.isEmpty() || texts_.size() >= maximumTexts || used_ + decoded.size() > maximumUnits)
            return decoded;
        // Never freed: strings referring to it may live until the process ends.
        auto* kept = new char16_t[size_t(decoded.size())];
        std::memcpy(kept, decoded.utf16(), size_t(decoded.size()) * sizeof(char16_t));
        used_ += decoded.size();
        QString raw = QString::fromRawData(reinterpret_cast<const QChar*>(kept), decoded.size());
        texts_.emplace(std::string(text), raw);
        return raw;
    }

    static TextPool& instance()
    {
        // Never destroyed, for the same reason.
        static TextPool* pool = new TextPool;
        return *pool;
    }

private:
    static constexpr std::size_t maximumTexts = 1024;
    static constexpr qsizetype maximumUnits = 16 * 1024;

    std::mutex lock_;
    std::map<std::string, QString, std::less<>> texts_;
    qsizetype used_ = 0;
};

constexpr size_t longestKept = 40;

// A slot of the thread's recent texts.
struct RecentText {
    std::array<char, longestKept> bytes{};
    size_t size = ~size_t(0);
    QString value;

    bool holds(std::string_view text) const
    {
        return size == text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
    }
    void keep(std::string_view text, QString decoded)
    {
        value = std::move(decoded);
        std::memcpy(bytes.data(), text.data(), text.size());
        size = text.size();
    }
};

// The slot of one of 64 from the length and the first and last bytes: a collision only costs a
// conversion. Whole words where the text has them: a copy of a variable length goes through memory
// and stalls the multiply that reads it.
std::size_t slotOf(std::string_view text)
{
    std::uint64_t head = 0, tail = 0;
    if (text.size() >= 8) {
        std::memcpy(&head, text.data(), 8);
        std::memcpy(&tail, text.data() + text.size() - 8, 8);
    } else {
        for (const char c : text)
            head = head << 8 | static_cast<unsigned char>(c);
        tail = head;
    }
    return std::size_t(((head ^ (tail * 0x9E3779B97F4A7C15ull) ^ text.size()) * 0xFF51AFD7ED558CCDull) >> 58);
}

// Short texts repeat from record to record: the last few seen on this thread are kept, and a repeat
// shares the kept QString instead of allocating and converting it anew.
QString decodeText(std::string_view text)
{
    if (text.size() > longestKept)
        return Utf8::decode(QByteArrayView(text.data(), qsizetype(text.size())));
    thread_local std::array<RecentText, 64> recent;
    RecentText& slot = recent[slotOf(text)];
    if (!slot.holds(text))
        slot.keep(text, Utf8::decode(QByteArrayView(text.data(), qsizetype(text.size()))));
    return slot.value;
}

QString pooledText(std::string_view text)
{
    if (text.size() > longestKept)
        return decodeText(text);
    thread_local std::array<RecentText, 64> recent;
    RecentText& slot = recent[slotOf(text)];
    if (!slot.holds(text))
        slot.keep(text, TextPool::instance().get(text));
    return slot.value;
}

json convert(element value)
{
    switch (value.type()) {
    case element_type::ARRAY: {
        json out = json::array();
        for (element item : simdjson::dom::array(value))
            out.push_back(convert(item));
        return out;
    }
    case element_type::OBJECT: {
        json out = json::object();
        // Assignment keeps the last of two equal keys, as nlohmann's own parser does.
        for (auto field : simdjson::dom::object(value))
            out[std::string(field.key)] = convert(field.value);
        return out;
    }
    // nlohmann reads a non-negative integer as unsigned; keep the same types.
    case element_type::INT64: {
        const std::int64_t v = std::int64_t(value);
        return v >= 0 ? json(std::uint64_t(v)) : json(v);
    }
    case element_type::UINT64: return json(std::uint64_t(value));
    case element_type::DOUBLE: return json(double(value));
    case element_type::STRING: return json(std::string(std::string_view(value)));
    case element_type::BOOL: return json(bool(value));
    case element_type::NULL_VALUE: return json(nullptr);
    }
    return json();
}

// The end of a plain string starting after its opening quote: the closing quote, or nullptr when a
// byte before it is a control, a backslash or outside ASCII (or there is no closing quote).
const char* plainEnd(const char* p, const char* end)
{
    const char* q = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
    if (!q)
        return nullptr;
#if defined(__SSE2__)
    // Signed compares: bytes from 0x80 up count as below 0x20.
    for (; q - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        if (_mm_movemask_epi8(bad) != 0)
            return nullptr;
    }
#endif
    for (; p != q; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x80 || c == '\\')
            return nullptr;
    }
    return q;
}

std::optional<std::string_view> plainString(const char*& p, const char* end)
{
    if (p == end || *p != '"')
        return std::nullopt;
    const char* q = plainEnd(p + 1, end);
    if (!q)
        return std::nullopt;
    std::string_view text(p + 1, size_t(q - p - 1));
    p = q + 1;
    return text;
}

std::optional<std::int64_t> smallInteger(const char*& p, const char* end)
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
    std::int64_t value = 0;
    for (const char* d = digits; d != q; ++d)
        value = value * 10 + std::int64_t(*d - '0');
    p = q;
    return negative ? -value : value;
}

} // namespace

std::optional<QVarLengthArray<JsonView::FlatMember, 4>> JsonView::flatObject(QByteArrayView text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    if (p == end || *p != '{')
        return std::nullopt;
    ++p;
    QVarLengthArray<FlatMember, 4> members;
    if (p != end && *p == '}')
        return p + 1 == end ? std::optional(std::move(members)) : std::nullopt;
    for (;;) {
        FlatMember member;
        auto key = plainString(p, end);
        if (!key || p == end || *p != ':')
            return std::nullopt;
        member.key = *key;
        ++p;
        if (p != end && *p == '"') {
            auto value = plainString(p, end);
            if (!value)
                return std::nullopt;
            member.isText = true;
            member.text = *value;
        } else {
            auto number = smallInteger(p, end);
            if (!number)
                return std::nullopt;
            member.integer = *number;
        }
        members.append(member);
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
    return members;
}

namespace {

// One parser per thread kept between documents (the one sized for the largest text read on the
// thread); a document parsed while another lives gets its own.
thread_local std::unique_ptr<simdjson::dom::parser> spareParser;

// Byte order as std::string_view compares, done inline: keys are a few bytes and most differ in
// the first, where a call to memcmp costs more than the comparison.
bool keyLess(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

bool keyEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

} // namespace

JsonView::Document::Document(const QByteArray& bytes)
    : parser_(spareParser ? std::move(spareParser) : std::make_unique<simdjson::dom::parser>())
{
    const size_t size = size_t(bytes.size());
    // The depth bound is the parser's own: a deeper text fails before any value is built. A kept
    // parser large enough for this text is used as it is; one that grows keeps an eighth to spare,
    // so a history that grows by a record does not make it allocate again.
    if (parser_->capacity() < size || parser_->max_depth() != size_t(Json::maxDepth)) {
        const size_t room = parser_->capacity() > 0 ? size + size / 8 : size;
        if (auto error = parser_->allocate(room, size_t(Json::maxDepth)))
            throw DecodeError(std::string("invalid JSON: ") + simdjson::error_message(error));
    }
    // The parser reads a little past the end; a buffer with room to spare is read in place.
    const bool copy = size_t(bytes.capacity() - bytes.size()) < simdjson::SIMDJSON_PADDING;
    auto result = parser_->parse(bytes.constData(), size, copy);
    if (result.error() == simdjson::DEPTH_ERROR)
        throw DecodeError("JSON nested deeper than " + std::to_string(Json::maxDepth) + " levels");
    if (result.error())
        throw DecodeError(std::string("invalid JSON: ") + simdjson::error_message(result.error()));
    root_ = result.value_unsafe();
}

JsonView::Document::~Document()
{
    // The larger one stays: an inner document parsed while a history is read must not displace it.
    if (!spareParser || spareParser->capacity() < parser_->capacity())
        spareParser = std::move(parser_);
}

void JsonView::Document::releaseSpare()
{
    spareParser.reset();
}

JsonView::Object::Object(JsonView value)
{
    if (!value.isObject())
        throw DecodeError("JSON value is not an object");
    for (auto field : simdjson::dom::object(value.element_)) {
        if (!members_.isEmpty() && !keyLess(members_.back().first, field.key))
            ascending_ = false;
        members_.append({field.key, JsonView(field.value)});
    }
}

std::optional<JsonView> JsonView::Object::member(std::string_view key) const
{
    const auto found = [](const JsonView& value) {
        return value.isNull() ? std::nullopt : std::optional<JsonView>(value);
    };
    if (ascending_) {
        // Sorted and unique: walk forward from the last lookup; a greater key means it is missing.
        if (next_ > 0 && !keyLess(members_[next_ - 1].first, key))
            next_ = 0;
        for (; next_ < members_.size(); ++next_) {
            const std::string_view name = members_[next_].first;
            if (keyEqual(name, key))
                return found(members_[next_++].second);
            if (keyLess(key, name))
                return std::nullopt;
        }
        return std::nullopt;
    }
    // From the end, so the last of equal keys counts; the first byte rules most keys out.
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        const std::string_view name = it->first;
        if (keyEqual(name, key))
            return found(it->second);
    }
    return std::nullopt;
}

JsonView JsonView::Object::required(const char* key) const
{
    auto m = member(key);
    if (!m)
        missing(key);
    return *m;
}

QString JsonView::Object::string(const char* key) const
{
    return required(key).string(key);
}

std::string_view JsonView::Object::stringView(const char* key) const
{
    return required(key).stringView(key);
}

std::optional<QString> JsonView::Object::optionalString(const char* key) const
{
    auto m = member(key);
    return m ? std::optional<QString>(m->string(key)) : std::nullopt;
}

bool JsonView::Object::boolean(const char* key) const
{
    return required(key).boolean(key);
}

std::optional<bool> JsonView::Object::optionalBoolean(const char* key) const
{
    auto m = member(key);
    return m ? std::optional<bool>(m->boolean(key)) : std::nullopt;
}

std::int64_t JsonView::Object::integer(const char* key) const
{
    return required(key).integer(key);
}

std::optional<std::int64_t> JsonView::Object::optionalInteger(const char* key) const
{
    auto m = member(key);
    return m ? std::optional<std::int64_t>(m->integer(key)) : std::nullopt;
}

std::uint64_t JsonView::Object::unsignedInteger(const char* key) const
{
    return required(key).unsignedInteger(key);
}

std::optional<std::uint64_t> JsonView::Object::optionalUnsignedInteger(const char* key) const
{
    auto m = member(key);
    return m ? std::optional<std::uint64_t>(m->unsignedInteger(key)) : std::nullopt;
}

double JsonView::Object::number(const char* key) const
{
    return required(key).number(key);
}

QUuid JsonView::Object::uuid(const char* key) const
{
    return required(key).uuid(key);
}

Date JsonView::Object::date(const char* key) const
{
    return Date::fromReferenceSeconds(number(key));
}

std::optional<Date> JsonView::Object::optionalDate(const char* key) const
{
    auto m = member(key);
    return m ? std::optional<Date>(Date::fromReferenceSeconds(m->number(key))) : std::nullopt;
}

void JsonView::missing(const char* key)
{
    fail(key, "is missing");
}

simdjson::dom::array JsonView::array(const char* key) const
{
    if (!element_.is_array())
        fail(key, "is not an array");
    return simdjson::dom::array(element_);
}

std::string_view JsonView::stringView(const char* key) const
{
    if (element_.type() != element_type::STRING)
        fail(key, "is not a string");
    return std::string_view(element_);
}

QString JsonView::string(const char* key) const
{
    return decodeText(stringView(key));
}

QString JsonView::metadataString(const char* key) const
{
    return pooledText(stringView(key));
}

bool JsonView::boolean(const char* key) const
{
    if (element_.type() != element_type::BOOL)
        fail(key, "is not a Boolean");
    return bool(element_);
}

std::int64_t JsonView::integer(const char* key) const
{
    switch (element_.type()) {
    case element_type::INT64: return std::int64_t(element_);
    case element_type::UINT64: fail(key, "is out of range");
    default: fail(key, "is not an integer");
    }
}

std::uint64_t JsonView::unsignedInteger(const char* key) const
{
    switch (element_.type()) {
    case element_type::UINT64: return std::uint64_t(element_);
    case element_type::INT64:
        if (std::int64_t(element_) < 0)
            fail(key, "is negative");
        return std::uint64_t(std::int64_t(element_));
    default: fail(key, "is not an integer");
    }
}

double JsonView::number(const char* key) const
{
    switch (element_.type()) {
    case element_type::INT64: return double(std::int64_t(element_));
    case element_type::UINT64: return double(std::uint64_t(element_));
    case element_type::DOUBLE: return double(element_);
    default: fail(key, "is not a number");
    }
}

QUuid JsonView::uuid(const char* key) const
{
    const std::string_view text = stringView(key);
    auto id = Uuid::parse(QLatin1StringView(text.data(), qsizetype(text.size())));
    if (!id)
        fail(key, "is not a UUID");
    return *id;
}

json JsonView::toJson() const
{
    return convert(element_);
}

} // namespace tavrin
