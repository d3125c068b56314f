// UUID text forms of the local stores and the wire.
#include "Platform/Core/Uuid.h"

#include <array>
#include <cstdint>

namespace tavrin::Uuid {

QUuid random()
{
    return QUuid::createUuid();
}

QString upperText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString lowerText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

namespace {

// By table rather than by range tests: the digits of random identifiers defeat branch prediction.
int hexValue(char16_t c)
{
    static constexpr auto table = [] {
        std::array<std::int8_t, 128> t{};
        t.fill(-1);
        for (int i = 0; i < 10; ++i)
            t[size_t('0' + i)] = std::int8_t(i);
        for (int i = 0; i < 6; ++i) {
            t[size_t('a' + i)] = std::int8_t(10 + i);
            t[size_t('A' + i)] = std::int8_t(10 + i);
        }
        return t;
    }();
    return c < 128 ? table[c] : -1;
}

// Checked and converted in one pass over the fixed layout: the stores read one per record.
template <class Text>
std::optional<QUuid> parseCanonical(Text text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::uint8_t bytes[16];
    qsizetype at = 0;
    for (std::uint8_t& byte : bytes) {
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (text.at(at).unicode() != u'-')
                return std::nullopt;
            ++at;
        }
        const int high = hexValue(text.at(at).unicode());
        const int low = hexValue(text.at(at + 1).unicode());
        if ((high | low) < 0)
            return std::nullopt;
        byte = std::uint8_t(high << 4 | low);
        at += 2;
    }
    const auto be = [&](int from, int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 8 | bytes[from + i];
        return value;
    };
    return QUuid(be(0, 4), ushort(be(4, 2)), ushort(be(6, 2)), bytes[8], bytes[9], bytes[10], bytes[11], bytes[12],
                 bytes[13], bytes[14], bytes[15]);
}

} // namespace

std::optional<QUuid> parse(QStringView text)
{
    return parseCanonical(text);
}

std::optional<QUuid> parse(QLatin1StringView text)
{
    return parseCanonical(text);
}

} // namespace tavrin::Uuid
