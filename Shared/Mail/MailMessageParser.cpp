// The mail message rules: line ends, header fields, the MIME walk, transfer encodings, encoded
// words, the service label and the delivery identity. They follow the mail standards loosely on
// purpose (boundaries anywhere, last header wins, untrimmed names) so that every device reads a
// message the same way; the message text keeps one character per byte until a part's charset
// decodes it.
#include "Shared/Mail/MailMessageParser.h"

#include "BuildConstants.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Mail/MailCharset.h"
#include "Shared/Mail/MailHtmlText.h"
#include "Shared/Model/TextRules.h"
#include "Shared/Verification/IcuPattern.h"

#include <QRegularExpression>

#include <algorithm>

namespace tavrin::MailMessageParser {
namespace {

constexpr QByteArrayView blankLine("\r\n\r\n");

bool isBlankByte(char c)
{
    return c == ' ' || c == '\t' || c == char(0xA0);
}

bool isLineBreakByte(char c)
{
    return (c >= 0x0A && c <= 0x0D) || c == char(0x85);
}

QByteArray trimBytes(QByteArrayView value, bool (*drop)(char))
{
    return TextRules::trimmedWhere(value, drop).toByteArray();
}

// White space: the space separators and the tab; line breaks: LF VT FF CR NEL LS PS.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString trimSpaceAndBreaks(const QString& text)
{
    return TextRules::trimmedWhere(text, [](QChar c) { return isBlank(c) || isLineBreak(c); });
}


// Latin-1 letters lower-cased, the rest unchanged (byte for character).
QByteArray lowerLatin1(QByteArrayView text)
{
    QByteArray out(text.toByteArray());
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
            c = char(u + 0x20);
    }
    return out;
}

// Every pattern here is written for ICU, like the recogniser's.
QRegularExpression pattern(const QString& source)
{
    return IcuPattern::compile(source, false);
}

// The Base64 alphabet with padding only at the end; `lenient` first drops every other character.
std::optional<QByteArray> base64(QByteArrayView text, bool lenient)
{
    QByteArray kept;
    kept.reserve(text.size());
    for (const char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                              || c == '+' || c == '/' || c == '=';
        if (alphabet)
            kept.append(c);
        else if (!lenient)
            return std::nullopt;
    }
    const auto decoded = Base64::decode(QString::fromLatin1(kept));
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QByteArray messageWithLineFeeds(const QByteArray& raw)
{
    QByteArray out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r') {
            out.append('\n');
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        } else {
            out.append(c);
        }
    }
    return out;
}

QByteArray transferDecoded(const QByteArray& body, const QByteArray& encoding, bool* ok)
{
    *ok = true;
    if (encoding == "base64") {
        auto bytes = base64(body, true);
        if (!bytes)
            *ok = false;
        return bytes.value_or(QByteArray());
    }
    if (encoding == "quoted-printable")
        return quotedPrintable(QString::fromLatin1(body), false);
    return body;
}

QString headerText(const HeaderMap& headers, const char* name)
{
    return QString::fromLatin1(headers.value(QByteArray(name)));
}

// The trimmed label, or nothing when it is empty, too long, a greeting or keyword, holds an
// address or path character, has no letter, or hides control or format characters.
std::optional<QString> label(const QString& candidate)
{
    static const QRegularExpression keywords = pattern(QStringLiteral(
        "(?i)\\b(?:verification|code|password|confirm|verify|dear|hello|regards|account|your)\\b|验证码|验证邮箱|邮箱验证"));
    const QString text = TextRules::trimmedWhere(candidate, [](QChar c) {
        return isBlank(c) || isLineBreak(c) || c == u'#' || c == u'*' || c == u'_' || c == u'"' || c == u'\''
               || c == u'|';
    });
    if (text.isEmpty() || TextRules::graphemeCount(text) > 64)
        return std::nullopt;
    if (keywords.match(text).hasMatch())
        return std::nullopt;
    for (const char16_t banned : {u'@', u'/', u':', u'：'}) {
        if (text.contains(QChar(banned)))
            return std::nullopt;
    }
    bool letter = false;
    for (const char32_t c : text.toUcs4()) {
        if (TextRules::isControlOrFormat(c))
            return std::nullopt;
        letter = letter || QChar::isLetter(c);
    }
    if (!letter)
        return std::nullopt;
    return text;
}

std::optional<QString> firstCapture(const QRegularExpression& expression, const QString& text)
{
    const auto match = expression.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

} // namespace

QByteArray messageText(const QByteArray& raw)
{
    QByteArray out;
    out.reserve(raw.size() + raw.size() / 32);
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r') {
            out.append("\r\n");
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out.append("\r\n");
        } else {
            out.append(c);
        }
    }
    return out;
}

HeaderMap headerFields(const QByteArray& text)
{
    const qsizetype end = text.indexOf(blankLine);
    QByteArray block = end < 0 ? text : text.left(end);
    // Unfold: CR LF and the whole run of blanks after it become one space.
    QByteArray unfolded;
    unfolded.reserve(block.size());
    for (qsizetype i = 0; i < block.size(); ++i) {
        if (block[i] == '\r' && i + 2 < block.size() && block[i + 1] == '\n'
            && (block[i + 2] == ' ' || block[i + 2] == '\t')) {
            i += 2;
            while (i + 1 < block.size() && (block[i + 1] == ' ' || block[i + 1] == '\t'))
                ++i;
            unfolded.append(' ');
            continue;
        }
        unfolded.append(block[i]);
    }
    HeaderMap fields;
    qsizetype start = 0;
    while (start <= unfolded.size()) {
        qsizetype stop = unfolded.indexOf("\r\n", start);
        if (stop < 0)
            stop = unfolded.size();
        const QByteArrayView line = QByteArrayView(unfolded).sliced(start, stop - start);
        const qsizetype colon = line.indexOf(':');
        if (colon >= 0)
            fields.insert(lowerLatin1(line.first(colon)), trimBytes(line.sliced(colon + 1), isBlankByte));
        start = stop + 2;
    }
    return fields;
}

std::optional<QByteArray> parameter(const QByteArray& name, const QByteArray& value)
{
    // Only a few names are ever asked for; each pattern is built once per thread.
    thread_local QHash<QByteArray, QRegularExpression> expressions;
    auto found = expressions.find(name);
    if (found == expressions.end()) {
        found = expressions.insert(
            name, pattern(QStringLiteral("(?i)(?:^|;)\\s*%1\\s*=\\s*(?:\"([^\"]+)\"|([^;\\s]+))")
                              .arg(QRegularExpression::escape(QString::fromLatin1(name)))));
    }
    const auto match = found->match(QString::fromLatin1(value));
    if (!match.hasMatch())
        return std::nullopt;
    return (match.capturedStart(1) >= 0 ? match.captured(1) : match.captured(2)).toLatin1();
}

QByteArray quotedPrintable(const QString& text, bool word)
{
    QString source = text;
    source.remove(QStringLiteral("=\r\n"));
    if (word)
        source.replace(u'_', u' ');
    const QByteArray bytes = source.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '=' && i + 2 < bytes.size()) {
            const int high = hex(bytes[i + 1]);
            const int low = hex(bytes[i + 2]);
            if (high >= 0 && low >= 0) {
                out.append(char(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.append(bytes[i]);
    }
    return out;
}

QString decodeWords(const QString& value)
{
    static const QRegularExpression word = pattern(QStringLiteral("=\\?([^?]+)\\?([bBqQ])\\?([^?]*)\\?="));
    QList<QRegularExpressionMatch> matches;
    for (auto it = word.globalMatch(value); it.hasNext();)
        matches.append(it.next());
    QString out = value;
    // From the last to the first, so earlier positions stay valid.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        const QString charset = it->captured(1);
        const QString encoded = it->captured(3);
        std::optional<QByteArray> bytes;
        if (it->captured(2).compare(u"b", Qt::CaseInsensitive) == 0)
            bytes = base64(encoded.toLatin1(), false);
        else
            bytes = quotedPrintable(encoded, true);
        if (!bytes)
            continue;
        out.replace(it->capturedStart(0), it->capturedLength(0), MailCharset::decoded(*bytes, charset));
    }
    return out;
}

QStringList content(const QByteArray& text, int depth)
{
    if (depth > deepestLevel)
        return {};
    const qsizetype split = text.indexOf(blankLine);
    if (split < 0)
        return {};
    const HeaderMap headers = headerFields(text);
    const QByteArray contentType = headers.value("content-type", "text/plain; charset=utf-8");
    const QByteArray type = lowerLatin1(contentType);
    const QByteArray body = text.sliced(split + blankLine.size());

    if (type.startsWith("multipart/")) {
        if (const auto boundary = parameter("boundary", contentType)) {
            const QByteArray delimiter = "--" + *boundary;
            QList<QByteArrayView> pieces;
            qsizetype from = 0;
            while (true) {
                const qsizetype at = body.indexOf(delimiter, from);
                pieces.append(QByteArrayView(body).sliced(from, (at < 0 ? body.size() : at) - from));
                if (at < 0)
                    break;
                from = at + delimiter.size();
            }
            if (pieces.size() < 2)
                return {};
            QStringList texts;
            for (qsizetype i = 1; i < pieces.size(); ++i) {
                if (pieces[i].startsWith("--"))
                    continue;
                texts += content(trimBytes(pieces[i], isLineBreakByte), depth + 1);
            }
            return texts;
        }
    }
    if (!type.startsWith("text/"))
        return {};
    if (lowerLatin1(headers.value("content-disposition")).startsWith("attachment"))
        return {};
    bool ok = true;
    const QByteArray bytes = transferDecoded(body, lowerLatin1(headers.value("content-transfer-encoding")), &ok);
    if (!ok)
        return {};
    const QString charset = QString::fromLatin1(parameter("charset", contentType).value_or("utf-8"));
    QString decodedText = MailCharset::decoded(bytes, charset);
    if (type.startsWith("text/html"))
        decodedText = MailHtmlText::reduce(decodedText);
    return {decodeWords(headerText(headers, "subject")) + u'\n' + decodedText};
}

QString fullText(const QByteArray& raw)
{
    QString text = content(messageText(raw), 0).join(u'\n');
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

QString recogniserText(const QString& fullText)
{
    const QByteArray bytes = fullText.toUtf8();
    if (bytes.size() <= recogniserBytes)
        return fullText;
    return QString::fromUtf8(bytes.left(recogniserBytes));
}

QString serviceName(const QString& text, const HeaderMap& headers)
{
    static const QRegularExpression signIn = pattern(QStringLiteral(
        "(?i)(?:sign(?:ing)?[ -]+in|log(?:ging)?[ -]+in)\\s+to\\s+([^\\r\\n]{1,64}?)\\s+is\\b"));
    static const QRegularExpression heading = pattern(QStringLiteral("(?m)^#+[ \\t]*([^\\r\\n]{1,64})"));
    static const QRegularExpression subjectRule = pattern(QStringLiteral(
        "(?i)^(.{1,64}?)\\s+(?:registration\\s+verification|email\\s+verification|verification\\s+code|security\\s+code)"));
    static const QRegularExpression signature = pattern(QStringLiteral(
        "(?im)^(?:best regards|regards|thanks|cheers)[,，!！]?[^\\S\\r\\n]*\\r?\\n(?:[ \\t]*\\r?\\n){0,2}([^\\r\\n]{1,64})"));

    const QString subject = decodeWords(headerText(headers, "subject"));
    const std::pair<const QRegularExpression*, const QString*> rules[] = {
        {&signIn, &text}, {&heading, &text}, {&subjectRule, &subject}, {&signature, &text}};
    for (const auto& [expression, input] : rules) {
        if (const auto captured = firstCapture(*expression, *input)) {
            if (auto found = label(*captured))
                return *found;
        }
    }

    const QString from = decodeWords(headerText(headers, "from"));
    const qsizetype open = from.indexOf(u'<');
    const QString display = TextRules::trimmedWhere(open < 0 ? from : from.left(open),
                                     [](QChar c) { return c == u' ' || c == u'\t' || c == u'"'; });
    if (auto found = label(display))
        return *found;
    if (open >= 0) {
        const qsizetype close = from.indexOf(u'>', open + 1);
        if (close >= 0) {
            const QString address = from.sliced(open + 1, close - open - 1);
            if (address.contains(u'@') && TextRules::graphemeCount(address) <= 64)
                return address;
        }
    }
    if (from.contains(u'@') && TextRules::graphemeCount(from) <= 64)
        return from;
    return QString::fromUtf8(defaultService);
}

QString emailIdentity(const QByteArray& raw, const QString& recipient)
{
    const HeaderMap headers = headerFields(messageText(raw));
    const QString messageID = trimSpaceAndBreaks(headerText(headers, "message-id"));
    QString anchor;
    if (!messageID.isEmpty() && messageID.toUtf8().size() <= longestMessageID)
        anchor = QStringLiteral("message-id:") + messageID;
    else
        anchor = QStringLiteral("content:") + QString::fromLatin1(Crypto::sha256(messageWithLineFeeds(raw)).toHex());
    QByteArray input(BuildConstants::mailIdentityLabel.data(), qsizetype(BuildConstants::mailIdentityLabel.size()));
    input += trimSpaceAndBreaks(recipient).toLower().toUtf8();
    input += '\n';
    input += anchor.toUtf8();
    return QString::fromLatin1(Crypto::sha256(input).toHex());
}

std::optional<VerificationCode> code(const QByteArray& raw, Date receivedAt, const QString& recipient, Date now)
{
    if (!(receivedAt <= now.addingSeconds(allowedSkew) && receivedAt.addingSeconds(maximumAge) > now))
        return std::nullopt;
    const QString text = fullText(raw);
    QString found;
    try {
        found = VerificationCode::extract(recogniserText(text), receivedAt, now).code;
    } catch (...) {
        return std::nullopt;
    }
    const QString service = serviceName(text, headerFields(messageText(raw)));
    const QString identity = emailIdentity(raw, recipient);
    return VerificationCode(recordID(identity), found, service, VerificationCode::emailSource, recipient, std::nullopt,
                            identity, receivedAt, receivedAt.addingSeconds(VerificationCode::lifetimeSeconds), identity);
}

QString recordID(const QString& identity)
{
    QByteArray bytes = Crypto::sha256(identity.toUtf8()).left(16);
    bytes[6] = char((bytes[6] & 0x0F) | 0x80);
    bytes[8] = char((bytes[8] & 0x3F) | 0x80);
    const QByteArray hex = bytes.toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-'
                               + hex.mid(20));
}

} // namespace tavrin::MailMessageParser
