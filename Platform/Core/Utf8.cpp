// Decodes UTF-8 text character for character, a leading byte-order mark included.
#include "Platform/Core/Utf8.h"

#include <QStringDecoder>
#include <QVarLengthArray>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrin::Utf8 {

namespace {

// Qt's decoder, for text that is not well-formed: it decides what replaces the faulty bytes.
QString decodeSlowly(QByteArrayView bytes)
{
    // Only text that starts with the mark takes the slower decoder.
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

bool isAscii(const unsigned char* s, qsizetype n)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))) != 0)
            return false;
    }
#endif
    unsigned any = 0;
    for (; i < n; ++i)
        any |= s[i];
    return any < 0x80;
}

// Well-formed text, converted into room on the stack and then copied into a string of its exact
// length; nothing when a sequence is faulty (a stray or missing continuation byte, an overlong
// form, a surrogate, past U+10FFFF).
std::optional<QString> decodeWellFormed(const unsigned char* s, qsizetype n)
{
    if (isAscii(s, n))
        return QString::fromLatin1(reinterpret_cast<const char*>(s), n);
    // No sequence makes more units than it has bytes.
    QVarLengthArray<char16_t, 512> room(n);
    char16_t* d = room.data();
    qsizetype i = 0;
    while (i < n) {
        const unsigned c = s[i];
        if (c < 0x80) {
            *d++ = char16_t(c);
            ++i;
        } else if (c < 0xE0) {
            if (c < 0xC2 || n - i < 2 || !continuation(s[i + 1]))
                return std::nullopt;
            *d++ = char16_t((c & 0x1F) << 6 | (s[i + 1] & 0x3F));
            i += 2;
        } else if (c < 0xF0) {
            if (n - i < 3 || !continuation(s[i + 1]) || !continuation(s[i + 2]))
                return std::nullopt;
            const unsigned u = (c & 0x0F) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
            if (u < 0x800 || (u >= 0xD800 && u < 0xE000))
                return std::nullopt;
            *d++ = char16_t(u);
            i += 3;
        } else {
            if (c > 0xF4 || n - i < 4 || !continuation(s[i + 1]) || !continuation(s[i + 2]) || !continuation(s[i + 3]))
                return std::nullopt;
            const unsigned u = (c & 0x07) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu);
            if (u < 0x10000 || u > 0x10FFFF)
                return std::nullopt;
            *d++ = char16_t(0xD7C0 + (u >> 10));
            *d++ = char16_t(0xDC00 | (u & 0x3FF));
            i += 4;
        }
    }
    return QString(reinterpret_cast<const QChar*>(room.data()), qsizetype(d - room.data()));
}

} // namespace

QString decode(QByteArrayView bytes)
{
    // The stores decode megabytes of well-formed text on every read, where Qt's decoder, checking
    // for every way a sequence could be wrong, costs several times this.
    if (!bytes.isEmpty()) {
        if (auto text = decodeWellFormed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
            return *std::move(text);
    }
    return decodeSlowly(bytes);
}

} // namespace tavrin::Utf8
