// Strict Base64 codecs: the standard form is written, and checked and decoded, in one pass of our
// own; the url form is checked first and then handed to Qt's lenient decoder.
#include "Platform/Core/Base64.h"

#include <array>
#include <cstdint>
#include <type_traits>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVRIN_BASE64_SSSE3 1
#endif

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

#if TAVRIN_BASE64_SSSE3
// Sixteen symbols to twelve bytes at once, by nibble tables: each symbol's low and high nibble pick
// bit sets that meet only for a byte outside the alphabet, and the high nibble picks the offset that
// takes a symbol to its value. Writes 16 bytes at dst. False when a symbol is not in the alphabet.
__attribute__((target("ssse3"))) bool decodeBlock(const unsigned char* src, char* dst)
{
    const __m128i lutLow = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                                         0x1B, 0x1B, 0x1A);
    const __m128i lutHigh = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10);
    const __m128i lutOffset = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i symbols = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(symbols, 4), nibble);
    const __m128i low = _mm_and_si128(symbols, nibble);
    const __m128i bad = _mm_and_si128(_mm_shuffle_epi8(lutLow, low), _mm_shuffle_epi8(lutHigh, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF)
        return false;
    // '/' shares its high nibble with '+' and takes the offset one before it.
    const __m128i slash = _mm_cmpeq_epi8(symbols, _mm_set1_epi8('/'));
    const __m128i values = _mm_add_epi8(symbols, _mm_shuffle_epi8(lutOffset, _mm_add_epi8(slash, high)));
    // Pairs of six bits to twelve, pairs of twelve to 24, then the three bytes of each group in order.
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    const __m128i bytes = _mm_shuffle_epi8(groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), bytes);
    return true;
}

bool hasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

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
    qsizetype i = 0;
#if TAVRIN_BASE64_SSSE3
    // Blocks of sixteen while eight more symbols follow, so the four spare bytes each block writes
    // land in room the next groups fill (or, decoding in place, on symbols already read).
    if constexpr (sizeof(Char) == 1) {
        if (hasSsse3()) {
            for (; i + 24 <= symbols; i += 16) {
                if (!decodeBlock(src + i, dst))
                    return std::nullopt;
                dst += 12;
            }
        }
    }
#endif
    // Whole groups of four: one check per group, three bytes written at once.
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
