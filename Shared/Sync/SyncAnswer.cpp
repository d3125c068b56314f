// Lenient, typed reads of server answers.
#include "Shared/Sync/SyncAnswer.h"

namespace tavrin::SyncAnswer {

// Turns loosely typed JSON answers into optional values, so callers handle a missing key and a
// wrong type the same way. The typed readers look their key up through member() and then test the
// JSON type before converting. Cursors travel as strings and go through text() and decimal(),
// which keeps 64-bit values exact where a double would round above 2^53. Returned pointers refer
// into the caller's JSON and live only as long as it does.
std::optional<std::uint64_t> decimal(QStringView text)
{
    if (text.startsWith(u'+'))
        text = text.mid(1);
    if (text.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c.unicode() - u'0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, digit 5 passes and gives exactly UINT64_MAX, while digit 6 lowers
        // the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

QString decimalText(std::uint64_t value)
{
    return QString::number(qulonglong(value));
}

const json* member(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<QString> text(const json& object, const char* key)
{
    const json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return Json::fromStd(value->get<std::string>());
}

std::optional<bool> flag(const json& object, const char* key)
{
    const json* value = member(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<double> number(const json& object, const char* key)
{
    const json* value = member(object, key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

std::optional<std::int64_t> integer(const json& object, const char* key)
{
    const json* value = member(object, key);
    if (!value)
        return std::nullopt;
    // Unsigned comes first because is_number_integer() is also true for unsigned values; 2^63
    // would otherwise be converted to a negative number.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return std::int64_t(u);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::uint64_t> cursor(const json& object, const char* key)
{
    const auto value = text(object, key);
    return value ? decimal(*value) : std::nullopt;
}

bool isTrue(const json& object, const char* key)
{
    return flag(object, key).value_or(false);
}

const json* objectList(const json& object, const char* key)
{
    const json* value = member(object, key);
    if (!value || !value->is_array())
        return nullptr;
    // One element of another type rejects the whole list; an empty array passes and is returned as
    // a list without entries.
    for (const json& element : *value) {
        if (!element.is_object())
            return nullptr;
    }
    return value;
}

} // namespace tavrin::SyncAnswer
