// Recognition of the one code in an SMS or mail text: fixed patterns, a scan of the lines below
// each keyword, and a decision that takes a code only when exactly one distinct candidate is found.
#include "Shared/Verification/VerificationCodeRecognizer.h"

#include "Platform/Crypto/Crypto.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Verification/IcuPattern.h"

#include <QSet>
#include <QTextBoundaryFinder>
#include <array>

namespace tavrin {

namespace {

// Keywords that introduce a code, shared by the patterns and the keyword scan.
#define TAVRIN_CODE_KEYWORDS                                                                                        \
    "验证码|验证代码|校验码|动态码|动态密码|登录码|安全码|一次性密码|驗證碼|校驗碼|動態密碼|登入碼|"                   \
    "(?:verification|security|authentication|confirmation|temporary|registration|email)\\s+code|"                   \
    "login(?:\\s+approval)?\\s+code|sign[- ]?in\\s+code|steam\\s+guard\\s+code|one[- ]time\\s+(?:code|password)|" \
    "passcode|\\bOTP\\b"
#define TAVRIN_CODE_SHAPE "((?:[0-9]{3,4}[ \\t-][0-9]{3,4}|[A-Za-z0-9]{4,8}))"

const std::array<const char*, 6> fixedPatterns = {
    "(?<![A-Za-z0-9])([0-9]{4,8})\\s*[(（](?:登录|登入)?验证码(?=[)），,。])",
    "(?<![A-Za-z0-9])G-([0-9]{4,8})\\s*是.{0,24}验证码",
    "(?<![A-Za-z0-9])([0-9]{4,8})[，,][^\\r\\n]{0,64}(?:绑定|登录|注册)[^\\r\\n]{0,64}验证码(?:有效|[0-9一二三四五六七八九十]+分钟内有效)",
    "(?:" TAVRIN_CODE_KEYWORDS ")(?:[\\s:：是为\\[【(（\\-*`_]|is){0,16}" TAVRIN_CODE_SHAPE "(?![A-Za-z0-9])",
    "\\b" TAVRIN_CODE_SHAPE "\\s+(?:is\\s+your|is\\s+the)\\s+(?:verification|security|one[- ]time)\\s+code",
    "(?:" TAVRIN_CODE_KEYWORDS ")[^\\r\\n]{0,120}?(?:\\bis\\b|为|是)[ \\t:：*`【\\[(（-]{0,16}" TAVRIN_CODE_SHAPE
    "(?![A-Za-z0-9])",
};
const char* const keywordPattern =
    "(?:" TAVRIN_CODE_KEYWORDS
    "|confirm\\s+your\\s+email(?:\\s+address)?|verify\\s+your\\s+email|use\\s+this\\s+code|backup\\s+code)";
const char* const linePattern = "^[\\s|*`_【\\[(（]*" TAVRIN_CODE_SHAPE "[\\s|*`_】\\])）]*$";
const char* const servicePattern = "【([^】\\n]{1,64})】";

#undef TAVRIN_CODE_KEYWORDS
#undef TAVRIN_CODE_SHAPE

// Lines below a keyword that the scan looks at, and the longest line it reads (characters).
constexpr int scannedLines = 4;
constexpr qsizetype longestScannedLine = 160;

struct Expressions {
    std::vector<QRegularExpression> fixed;
    QRegularExpression keyword;
    QRegularExpression line;
    QRegularExpression service;

    Expressions()
        : keyword(IcuPattern::compile(QString::fromUtf8(keywordPattern), true)),
          line(IcuPattern::compile(QString::fromUtf8(linePattern), true)),
          service(IcuPattern::compile(QString::fromUtf8(servicePattern), false))
    {
        for (const char* pattern : fixedPatterns)
            fixed.push_back(IcuPattern::compile(QString::fromUtf8(pattern), true));
    }
};

// Compiled once per thread: a compiled expression is not shared between threads.
const Expressions& expressions()
{
    thread_local const Expressions compiled;
    return compiled;
}

[[noreturn]] void refuseInput()
{
    throw ClipboardFailure::unavailable(QStringLiteral("短信已过期或收到时间无效"));
}

QString normalized(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u >= 0xFF01 && u <= 0xFF5E)
            c = QChar(char16_t(u - 0xFEE0));
        else if (u >= 0x2010 && u <= 0x2014)
            c = QChar(u'-');
    }
    return out;
}

bool allSpace(QStringView text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// The distinct codes found so far, each cleaned and checked against the fallback service.
class Candidates {
public:
    using Shape = bool (*)(const QString& code, const QString& service);
    Candidates(QString service, Shape accepts) : service_(std::move(service)), accepts_(accepts) {}

    void insert(QStringView captured)
    {
        QString code;
        for (const QChar c : captured) {
            const char16_t u = c.unicode();
            if ((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z'))
                code += c;
        }
        if (accepts_(code, service_))
            set_.insert(code);
    }

    const QSet<QString>& set() const { return set_; }

private:
    QString service_;
    Shape accepts_;
    QSet<QString> set_;
};

// The lines after one keyword match: at most four non-blank ones, and none past a line longer
// than the limit. Lines split at a lone line feed; a CR LF pair is one character and does not.
void scanBelowKeyword(const QString& text, qsizetype from, QTextBoundaryFinder& graphemes, Candidates& candidates)
{
    const QRegularExpression& line = expressions().line;
    const qsizetype end = text.size();
    qsizetype pos = from;
    int looked = 0;
    while (looked < scannedLines) {
        const qsizetype start = pos;
        qsizetype count = 0;
        bool blank = true;
        while (pos < end) {
            graphemes.setPosition(pos);
            qsizetype next = graphemes.toNextBoundary();
            if (next < 0)
                next = end;
            if (next - pos == 1 && text.at(pos) == u'\n')
                break;
            if (blank && !allSpace(QStringView(text).mid(pos, next - pos)))
                blank = false;
            ++count;
            pos = next;
            if (!blank && count > longestScannedLine)
                return;
        }
        if (!blank) {
            ++looked;
            const QRegularExpressionMatch match = line.match(QStringView(text).mid(start, pos - start));
            if (match.hasMatch())
                candidates.insert(match.capturedView(1));
        }
        if (pos >= end)
            return;
        ++pos;
    }
}

} // namespace

VerificationCode VerificationCodeRecognizer::extract(const QString& text, Date receivedAt, Date now)
{
    // Every UTF-16 unit is at least one UTF-8 byte, so a longer text is refused unconverted.
    const qsizetype limit = VerificationCode::maximumTextBytes;
    if (text.size() > limit || text.toUtf8().size() > limit)
        refuseInput();
    const double lifetime = VerificationCode::lifetimeSeconds;
    if (!(receivedAt.unixSeconds() > 0) || receivedAt > now.addingSeconds(VerificationCode::clockSkewSeconds)
        || !(receivedAt.addingSeconds(lifetime) > now))
        refuseInput();

    const Expressions& e = expressions();
    const QString normal = normalized(text);
    const QString fallback =
        normal.contains(QLatin1String("steam guard"), Qt::CaseInsensitive) ? QStringLiteral("Steam") : VerificationCode::smsDefaultService;

    Candidates candidates(fallback, &VerificationCode::supports);
    for (const QRegularExpression& pattern : e.fixed) {
        auto it = pattern.globalMatch(normal);
        while (it.hasNext())
            candidates.insert(it.next().capturedView(1));
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, normal);
    auto keywords = e.keyword.globalMatch(normal);
    while (keywords.hasNext())
        scanBelowKeyword(normal, keywords.next().capturedEnd(0), graphemes, candidates);

    if (candidates.set().isEmpty())
        throw ClipboardFailure::unavailable(QStringLiteral("没有识别到明确的短信验证码"));
    if (candidates.set().size() > 1)
        throw ClipboardFailure::unavailable(QStringLiteral("短信包含多个验证码，请手动选择"));

    QString service = fallback;
    const QRegularExpressionMatch named = e.service.match(text);
    if (named.hasMatch())
        service = named.captured(1);

    const QString trimmed = text.trimmed();
    return VerificationCode(Uuid::lowerText(Uuid::random()), *candidates.set().begin(), service,
                            VerificationCode::smsSource, std::nullopt, std::nullopt, std::nullopt, receivedAt,
                            receivedAt.addingSeconds(lifetime),
                            QString::fromLatin1(Crypto::sha256(trimmed.toUtf8()).toHex()));
}

} // namespace tavrin
