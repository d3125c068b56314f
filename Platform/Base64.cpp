// Strict Base64 codecs: the standard form is written, and checked and decoded, in one pass of our
// own; the url form is checked first and then handed to Qt's lenient decoder.
#include "Platform/Base64.h"

#include <array>
#include <cstdint>
#include <type_traits>

namespace tavrin::Base64 {

namespace {

bool isUrl(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

std::optional<QByteArray> decodeChecked(QStringView text, QByteArray::Base64Options options)
{
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), options | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return std::move(result.decoded);
}

qsizetype encodedSize(qsizetype bytes)
{
    return (bytes + 2) / 3 * 4;
}

template <class Char>
void encodeStandard(const QByteArray& bytes, Char* dst)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = std::uint32_t(src[i]) << 16 | std::uint32_t(src[i + 1]) << 8 | src[i + 2];
        *dst++ = Char(alphabet[v >> 18]);
        *dst++ = Char(alphabet[(v >> 12) & 63]);
        *dst++ = Char(alphabet[(v >> 6) & 63]);
        *dst++ = Char(alphabet[v & 63]);
    }
    if (i < n) {
        const bool two = i + 1 < n;
        const std::uint32_t v = std::uint32_t(src[i]) << 16 | (two ? std::uint32_t(src[i + 1]) << 8 : 0);
        *dst++ = Char(alphabet[v >> 18]);
        *dst++ = Char(alphabet[(v >> 12) & 63]);
        *dst++ = two ? Char(alphabet[(v >> 6) & 63]) : Char('=');
        *dst++ = Char('=');
    }
}

// One pass that checks and decodes into dst, which has room for size / 4 * 3 bytes and may be src's
// own bytes: each group is read before its bytes are written behind it. Sealed history files run to
// megabytes of this text. The number of bytes written, or nothing when the text is not Base64.
template <class Char>
std::optional<qsizetype> decodeStandard(const Char* src, qsizetype size, char* dst)
{
    static constexpr auto table = [] {
        std::array<signed char, 128> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[size_t(alphabet[i])] = static_cast<signed char>(i);
        return t;
    }();
    // The same values already shifted to their place in a group's 24 bits, one table per place; a
    // byte outside the alphabet sets bit 24, so one test per group checks all four.
    static constexpr auto placed = [] {
        std::array<std::array<std::uint32_t, 256>, 4> t{};
        for (int place = 0; place < 4; ++place) {
            for (int c = 0; c < 256; ++c) {
                const int value = c < 128 ? table[size_t(c)] : -1;
                t[size_t(place)][size_t(c)] = value < 0 ? 1u << 24 : std::uint32_t(value) << (18 - 6 * place);
            }
        }
        return t;
    }();
    if (size % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    while (padding < 2 && padding < size && src[size - 1 - padding] == Char('='))
        ++padding;
    const qsizetype symbols = size - padding;
    char* const start = dst;
    const auto lookup = [](Char c) -> int {
        const auto u = std::make_unsigned_t<Char>(c);
        return u < 128 ? table[size_t(u)] : -1;
    };
    // Whole groups of four first: one check per group, three bytes written at once.
    qsizetype i = 0;
    for (; i + 4 <= symbols; i += 4) {
        const auto a = std::make_unsigned_t<Char>(src[i]), b = std::make_unsigned_t<Char>(src[i + 1]),
                   c = std::make_unsigned_t<Char>(src[i + 2]), d = std::make_unsigned_t<Char>(src[i + 3]);
        if constexpr (sizeof(Char) > 1) {
            if ((a | b | c | d) > 0xff)
                return std::nullopt;
        }
        const std::uint32_t v = placed[0][a] | placed[1][b] | placed[2][c] | placed[3][d];
        if (v >> 24)
            return std::nullopt;
        dst[0] = char(v >> 16);
        dst[1] = char(v >> 8);
        dst[2] = char(v);
        dst += 3;
    }
    std::uint32_t bits = 0;
    int count = 0;
    for (; i < symbols; ++i) {
        const int value = lookup(src[i]);
        if (value < 0)
            return std::nullopt;
        bits = (bits << 6) | std::uint32_t(value);
        if (++count == 4) {
            *dst++ = char(bits >> 16);
            *dst++ = char(bits >> 8);
            *dst++ = char(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 3) {
        *dst++ = char(bits >> 10);
        *dst++ = char(bits >> 2);
    } else if (count == 2) {
        *dst++ = char(bits >> 4);
    }
    return dst - start;
}

template <class Char>
std::optional<QByteArray> decodeStandard(const Char* src, qsizetype size)
{
    QByteArray out(size / 4 * 3, Qt::Uninitialized);
    const auto written = decodeStandard(src, size, out.data());
    if (!written)
        return std::nullopt;
    out.truncate(*written);
    return out;
}

} // namespace

QString encode(const QByteArray& bytes)
{
    QString out(encodedSize(bytes.size()), Qt::Uninitialized);
    encodeStandard(bytes, reinterpret_cast<char16_t*>(out.data()));
    return out;
}

void appendEncoded(QByteArray& out, const QByteArray& bytes)
{
    const qsizetype start = out.size();
    out.resize(start + encodedSize(bytes.size()));
    encodeStandard(bytes, out.data() + start);
}

std::optional<QByteArray> decode(QStringView text)
{
    return decodeStandard(text.utf16(), text.size());
}

std::optional<QByteArray> decode(QByteArrayView text)
{
    return decodeStandard(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::optional<qsizetype> decodeInto(QByteArrayView text, char* out)
{
    return decodeStandard(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
}

QString encodeUrl(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> decodeUrl(QStringView text)
{
    if (text.size() % 4 == 1)
        return std::nullopt;
    for (QChar c : text)
        if (!isUrl(c))
            return std::nullopt;
    return decodeChecked(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace tavrin::Base64
