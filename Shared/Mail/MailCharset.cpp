// Charset conversion over iconv: glibc's converters know the IANA names mail declares.
#include "Shared/Mail/MailCharset.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace tavrin::MailCharset {
namespace {

// iconv also reads suffixes such as "//IGNORE" that would make a conversion lossy; a mail's
// declaration is only ever a plain name.
bool plainName(const QString& name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                        || u == '-' || u == '_' || u == '.' || u == ':' || u == '+';
        if (!ok)
            return false;
    }
    return true;
}

class Converter {
public:
    explicit Converter(const QByteArray& from) : handle_(iconv_open("UTF-8", from.constData())) {}
    ~Converter()
    {
        if (valid())
            iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // The converted bytes; a sequence that does not convert fails the run, or with `replace`
    // becomes U+FFFD in place. A sequence cut off at the end ends the text either way.
    std::optional<QByteArray> run(const QByteArray& input, bool replace)
    {
        static constexpr char replacement[] = "\xEF\xBF\xBD";
        QByteArray output;
        output.resize(input.size() * 4 + 16);
        char* in = const_cast<char*>(input.constData());
        size_t inLeft = size_t(input.size());
        char* out = output.data();
        size_t outLeft = size_t(output.size());
        while (inLeft > 0) {
            if (iconv(handle_, &in, &inLeft, &out, &outLeft) != size_t(-1))
                continue;
            if (errno == EINVAL)
                break;
            if (errno == EILSEQ && !replace)
                return std::nullopt;
            if (errno == EILSEQ && outLeft >= sizeof replacement - 1) {
                out = std::copy_n(replacement, sizeof replacement - 1, out);
                outLeft -= sizeof replacement - 1;
                ++in;
                --inLeft;
                continue;
            }
            if (errno != E2BIG && errno != EILSEQ)
                return std::nullopt;
            const qsizetype used = out - output.data();
            output.resize(output.size() * 2);
            out = output.data() + used;
            outLeft = size_t(output.size() - used);
        }
        // Flush a stateful encoding's closing shift.
        if (iconv(handle_, nullptr, nullptr, &out, &outLeft) == size_t(-1))
            return std::nullopt;
        output.truncate(out - output.data());
        return output;
    }

private:
    iconv_t handle_;
};

// Names mail declares for a smaller charset than the one its senders use: Chinese mail
// declared GB2312 often holds GBK characters, and Big5 mail Hong Kong ones.
QByteArray iconvName(const QString& charset)
{
    const QString name = charset.toLower();
    if (name == u"gb2312" || name == u"euc-cn" || name == u"x-gbk" || name == u"gbk")
        return QByteArrayLiteral("GB18030");
    if (name == u"big5")
        return QByteArrayLiteral("BIG5-HKSCS");
    return charset.toLatin1();
}

std::optional<QString> converted(const QByteArray& bytes, const QString& charset, bool replace)
{
    if (!plainName(charset))
        return std::nullopt;
    Converter converter(iconvName(charset));
    if (!converter.valid())
        return std::nullopt;
    const auto out = converter.run(bytes, replace);
    if (!out)
        return std::nullopt;
    return utf8(*out);
}

} // namespace

std::optional<QString> utf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (!decoder.hasError())
        return text;
    // A character cut off by the fetch limit: the text before it still counts.
    qsizetype lead = bytes.size();
    while (lead > 0 && bytes.size() - lead < 4 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return std::nullopt;
    const auto first = static_cast<unsigned char>(bytes[lead - 1]);
    const qsizetype needed = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
    if (needed == 0 || bytes.size() - (lead - 1) >= needed)
        return std::nullopt;
    QStringDecoder before(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    text = before.decode(QByteArrayView(bytes).first(lead - 1));
    if (before.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> convert(const QByteArray& bytes, const QString& charset)
{
    return converted(bytes, charset, false);
}

QString decoded(const QByteArray& bytes, const QString& charset)
{
    const bool declaredUtf8 = charset.toLower().contains(u"utf-8");
    if (declaredUtf8) {
        if (auto text = utf8(bytes))
            return *text;
    }
    if (auto text = convert(bytes, charset))
        return *text;
    if (auto text = utf8(bytes))
        return *text;
    // Broken UTF-8 is more often another charset mislabelled; other charsets keep their text.
    if (!declaredUtf8) {
        if (auto text = converted(bytes, charset, true))
            return *text;
    }
    return QString::fromLatin1(bytes);
}

} // namespace tavrin::MailCharset
