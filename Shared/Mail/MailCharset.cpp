// Charset conversion over iconv: glibc's converters know the IANA names mail declares.
#include "Shared/Mail/MailCharset.h"

#include <QStringDecoder>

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

    std::optional<QByteArray> run(const QByteArray& input)
    {
        QByteArray output;
        output.resize(input.size() * 4 + 16);
        char* in = const_cast<char*>(input.constData());
        size_t inLeft = size_t(input.size());
        char* out = output.data();
        size_t outLeft = size_t(output.size());
        while (inLeft > 0) {
            if (iconv(handle_, &in, &inLeft, &out, &outLeft) != size_t(-1))
                continue;
            if (errno != E2BIG)
                return std::nullopt; // EILSEQ or an incomplete sequence at the end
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

} // namespace

std::optional<QString> utf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> convert(const QByteArray& bytes, const QString& charset)
{
    if (!plainName(charset))
        return std::nullopt;
    Converter converter(charset.toLatin1());
    if (!converter.valid())
        return std::nullopt;
    const auto out = converter.run(bytes);
    if (!out)
        return std::nullopt;
    return utf8(*out);
}

QString decoded(const QByteArray& bytes, const QString& charset)
{
    if (charset.toLower().contains(u"utf-8")) {
        if (auto text = utf8(bytes))
            return *text;
    }
    if (auto text = convert(bytes, charset))
        return *text;
    if (auto text = utf8(bytes))
        return *text;
    return QString::fromLatin1(bytes);
}

} // namespace tavrin::MailCharset
