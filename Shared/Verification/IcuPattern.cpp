// Rewrites the ICU syntax that PCRE2 reads differently, honouring the inline flags in scope.
#include "Shared/Verification/IcuPattern.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tavrin::IcuPattern {

namespace {

const QString lineTerminators = QStringLiteral("\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}");
const QString icuAnyButLineEnd = QStringLiteral("[^") + lineTerminators + u']';
// "." with (?s): any character, a CR LF pair taken as one.
const QString icuAnyAtAll = QStringLiteral("(?>\\r\\n|(?s:.))");
// "$" without (?m): the end, or before one final line terminator (not between its CR and LF).
const QString icuEnd = QStringLiteral("(?=(?:\\r\\n|[") + lineTerminators + QStringLiteral("])?\\z)(?<!\\r(?=\\n\\z))");
// "^" and "$" with (?m): a line starts after any line terminator (a CR LF pair is one), but not
// at the very end.
const QString icuLineStart =
    QStringLiteral("(?:^|(?<=[\\n\\x{0B}\\f\\x{85}\\x{2028}\\x{2029}]|\\r(?!\\n))(?!\\z))");
const QString icuLineEnd = QStringLiteral("(?:\\z|(?=[\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}])|(?<!\\r)(?=\\n))");

const QString icuSpace = QStringLiteral("\\p{White_Space}");
const QString icuNotSpace = QStringLiteral("\\P{White_Space}");
const QString icuWordMembers = QStringLiteral("\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}");
const QString icuWord = u'[' + icuWordMembers + u']';
// Characters ICU's \b looks through: no boundary just before one, and the word test skips back over them.
const QString icuTransparent = QStringLiteral("[\\p{Grapheme_Extend}\\p{Cf}]");
// Runs of that many transparent characters after a word character are still seen through.
constexpr int transparentRun = 4;

// Whether the nearest character before the position that is not transparent is a word
// character. The common case, no transparent character just before, is tried first.
QString previousIsWord(bool is)
{
    const QString direct = QStringLiteral("(?!") + icuTransparent + QStringLiteral(")") + icuWord;
    QStringList throughRun;
    QString tail = icuTransparent;
    for (int k = 1; k <= transparentRun; ++k, tail += icuTransparent)
        throughRun += direct + tail;
    const QString run = throughRun.join(u'|');
    if (is)
        return QStringLiteral("(?:(?<=") + direct + QStringLiteral(")|(?<=") + icuTransparent + QStringLiteral(")(?<=")
               + run + QStringLiteral("))");
    return QStringLiteral("(?<!") + direct + QStringLiteral(")(?:(?<!") + icuTransparent + QStringLiteral(")|(?<!") + run
           + QStringLiteral("))");
}

// \b and \B, in general and where the pattern itself shows the character after or before to
// be a word character; the short forms keep PCRE2's start-of-match optimisations working.
const QString icuWordOrTransparent = u'[' + icuWordMembers + QStringLiteral("\\p{Grapheme_Extend}\\p{Cf}]");
const QString icuBoundary = QStringLiteral("(?!") + icuTransparent + QStringLiteral(")(?:(?=") + icuWord
                            + QStringLiteral(")") + previousIsWord(false) + QStringLiteral("|(?!") + icuWord
                            + QStringLiteral(")") + previousIsWord(true) + QStringLiteral(")");
const QString icuNoBoundary = QStringLiteral("(?:(?=") + icuTransparent + QStringLiteral(")|(?=") + icuWord
                              + QStringLiteral(")") + previousIsWord(true) + QStringLiteral("|(?!") + icuWord
                              + QStringLiteral(")") + previousIsWord(false) + QStringLiteral(")");
const QString icuBoundaryBeforeWord = previousIsWord(false);
const QString icuNoBoundaryBeforeWord = previousIsWord(true);
const QString icuBoundaryAfterWord = QStringLiteral("(?!") + icuWordOrTransparent + QStringLiteral(")");
const QString icuNoBoundaryAfterWord = QStringLiteral("(?=") + icuWordOrTransparent + QStringLiteral(")");

bool isAsciiWord(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'_';
}

bool isMeta(QChar c)
{
    return QStringView(QStringLiteral("\\^$.|?*+()[]{}")).contains(c);
}

bool isQuantifier(QChar c)
{
    return c == u'?' || c == u'*' || c == u'+' || c == u'{';
}

// Characters whose full case folding is more than one character (ß → ss, ﬁ → fi), by folding.
struct Fold {
    QString folded;
    QString sources;
};

const std::vector<Fold>& multiFolds()
{
    static const std::vector<Fold> folds = [] {
        std::vector<Fold> out;
        const std::pair<char16_t, char16_t> ranges[] = {{0x00C0, 0x05FF}, {0x1E00, 0x1FFF}, {0xFB00, 0xFB1F}};
        for (const auto& [first, last] : ranges) {
            for (char32_t c = first; c <= last; ++c) {
                const QString source{QChar(char16_t(c))};
                const QString folded = source.toLower().toUpper().toLower();
                if (folded.size() < 2)
                    continue;
                auto found = std::find_if(out.begin(), out.end(), [&](const Fold& f) { return f.folded == folded; });
                if (found == out.end())
                    out.push_back({folded, source});
                else
                    found->sources += source;
            }
        }
        // Longest first, so "ffi" is taken before "ff" or "fi".
        std::stable_sort(out.begin(), out.end(),
                         [](const Fold& a, const Fold& b) { return a.folded.size() > b.folded.size(); });
        return out;
    }();
    return folds;
}

QString alternatives(const QString& first, const QString& others)
{
    QString out = QStringLiteral("(?:") + first;
    for (const QChar c : others)
        out += u'|', out += c;
    return out + u')';
}

struct Flags {
    bool caseless = false;
    bool multiLine = false;
    bool dotAll = false;
};

struct Scope {
    Flags flags;
    bool lookbehind = false;
};

class Translator {
public:
    Translator(const QString& pattern, bool caseInsensitive) : p_(pattern)
    {
        scopes_.push_back({Flags{caseInsensitive, false, false}, false});
    }

    QString run()
    {
        out_.reserve(p_.size() * 2 + 32);
        while (i_ < p_.size()) {
            const QChar c = p_.at(i_);
            if (c == u'\\')
                escape(false);
            else if (c == u'[')
                bracket();
            else if (c == u'(')
                open();
            else if (c == u')') {
                if (scopes_.size() > 1)
                    scopes_.pop_back();
                out_ += c, ++i_;
            } else if (c == u'.') {
                out_ += !flags().dotAll ? icuAnyButLineEnd : inLookbehind() ? QStringLiteral("(?s:.)") : icuAnyAtAll;
                ++i_;
            } else if (c == u'^') {
                out_ += flags().multiLine ? icuLineStart : QStringLiteral("^");
                ++i_;
            } else if (c == u'$') {
                out_ += flags().multiLine ? icuLineEnd : icuEnd;
                ++i_;
            } else if (isMeta(c)) {
                out_ += c, ++i_;
            } else {
                literal();
            }
        }
        return out_;
    }

private:
    const Flags& flags() const { return scopes_.back().flags; }
    bool inLookbehind() const
    {
        return std::any_of(scopes_.begin(), scopes_.end(), [](const Scope& s) { return s.lookbehind; });
    }

    // Copies from i_ through the first `close` character (or to the end).
    void copyThrough(QChar close)
    {
        const qsizetype end = p_.indexOf(close, i_);
        const qsizetype stop = end < 0 ? p_.size() : end + 1;
        out_ += QStringView(p_).mid(i_, stop - i_);
        i_ = stop;
    }

    // An escape at i_; inside brackets only the class members are rewritten.
    void escape(bool inClass)
    {
        if (i_ + 1 >= p_.size()) {
            out_ += p_.at(i_++);
            return;
        }
        const QChar next = p_.at(i_ + 1);
        const char16_t n = next.unicode();
        if (n == u's' || n == u'S' || n == u'w') {
            const QString& members = n == u's' ? icuSpace : n == u'S' ? icuNotSpace : icuWordMembers;
            out_ += inClass || n != u'w' ? members : icuWord;
            i_ += 2;
            return;
        }
        if (n == u'W') {
            if (inClass)
                throw std::logic_error("\\W inside brackets has no translation");
            out_ += QStringLiteral("[^") + icuWordMembers + u']';
            i_ += 2;
            return;
        }
        if (!inClass && (n == u'b' || n == u'B')) {
            const bool after = wordEndsAt(i_ - 1);
            const bool before = wordStartsAt(i_ + 2);
            if (after && before)
                out_ += n == u'b' ? QStringLiteral("(?!)") : QString();
            else if (after)
                out_ += n == u'b' ? icuBoundaryAfterWord : icuNoBoundaryAfterWord;
            else if (before) {
                // A look at the literal that follows first spares the look behind at most places.
                const QChar next = p_.at(i_ + 2);
                if (isAsciiWord(next) && !(flags().caseless && foldingAt(i_ + 2)))
                    out_ += QStringLiteral("(?=") + next + u')';
                out_ += n == u'b' ? icuBoundaryBeforeWord : icuNoBoundaryBeforeWord;
            }
            else
                out_ += n == u'b' ? icuBoundary : icuNoBoundary;
            i_ += 2;
            return;
        }
        if (!inClass && n == u'Z') {
            out_ += icuEnd;
            i_ += 2;
            return;
        }
        if (n == u'Q') {
            const qsizetype end = p_.indexOf(QStringLiteral("\\E"), i_ + 2);
            const qsizetype stop = end < 0 ? p_.size() : end + 2;
            out_ += QStringView(p_).mid(i_, stop - i_);
            i_ = stop;
            return;
        }
        const bool braced = i_ + 2 < p_.size() && (p_.at(i_ + 2) == u'{' || p_.at(i_ + 2) == u'<');
        if (braced && QStringView(QStringLiteral("pPxNkg")).contains(next)) {
            out_ += p_.at(i_), out_ += next;
            i_ += 2;
            copyThrough(p_.at(i_) == u'{' ? u'}' : u'>');
            return;
        }
        out_ += p_.at(i_), out_ += next;
        i_ += 2;
    }

    // Whether the item at `at` surely matches a word character first: an ASCII letter, digit or
    // underscore, a bracket of ASCII letter and digit ranges, or a group each of whose branches
    // starts so; none of them optional.
    bool wordStartsAt(qsizetype at) const
    {
        if (at >= p_.size())
            return false;
        qsizetype end = at + 1;
        const QChar c = p_.at(at);
        if (c == u'[') {
            end = at + 1;
            while (end < p_.size() && (isAsciiWord(p_.at(end)) || p_.at(end) == u'-'))
                ++end;
            if (end == at + 1 || end >= p_.size() || p_.at(end) != u']' || p_.at(at + 1) == u'-'
                || p_.at(end - 1) == u'-')
                return false;
            ++end;
        } else if (c == u'(') {
            qsizetype branch = at + 1;
            if (p_.mid(branch, 2) == u"?:")
                branch += 2;
            else if (branch < p_.size() && p_.at(branch) == u'?')
                return false;
            int depth = 0;
            if (!wordStartsAt(branch))
                return false;
            for (end = branch; end < p_.size(); ++end) {
                const QChar d = p_.at(end);
                if (d == u'\\') {
                    ++end;
                } else if (d == u'[') {
                    while (end + 1 < p_.size() && p_.at(end + 1) != u']')
                        ++end;
                    ++end;
                } else if (d == u'(') {
                    ++depth;
                } else if (d == u')') {
                    if (depth-- == 0)
                        break;
                } else if (d == u'|' && depth == 0 && !wordStartsAt(end + 1)) {
                    return false;
                }
            }
            if (end >= p_.size())
                return false;
            ++end;
        } else if (!isAsciiWord(c)) {
            return false;
        }
        // Not optional: no "?", "*" or a count from zero after it.
        if (end < p_.size()) {
            const QChar q = p_.at(end);
            if (q == u'?' || q == u'*' || (q == u'{' && end + 1 < p_.size() && p_.at(end + 1) == u'0'))
                return false;
        }
        return true;
    }

    // Whether the item that ends at `at` surely ends with a word character: an unescaped ASCII
    // letter, digit or underscore, or a group of plain words such as "(?:code|otp)".
    bool wordEndsAt(qsizetype at) const
    {
        if (at < 0)
            return false;
        const QChar c = p_.at(at);
        if (isAsciiWord(c))
            return at == 0 || p_.at(at - 1) != u'\\';
        if (c != u')')
            return false;
        qsizetype start = at - 1;
        while (start >= 0 && (isAsciiWord(p_.at(start)) || p_.at(start) == u'|'))
            --start;
        if (start < 0 || start == at - 1)
            return false;
        const QStringView words = QStringView(p_).mid(start + 1, at - start - 1);
        if (words.startsWith(u'|') || words.endsWith(u'|') || words.contains(u"||"))
            return false;
        if (p_.at(start) == u'(')
            return start == 0 || p_.at(start - 1) != u'\\';
        return p_.at(start) == u':' && start >= 2 && p_.at(start - 1) == u'?' && p_.at(start - 2) == u'(';
    }

    void bracket()
    {
        out_ += p_.at(i_++);
        // A "]" or "^]" right after the opening bracket is a member, not the end.
        if (i_ < p_.size() && p_.at(i_) == u'^')
            out_ += p_.at(i_++);
        if (i_ < p_.size() && p_.at(i_) == u']')
            out_ += p_.at(i_++);
        while (i_ < p_.size()) {
            const QChar c = p_.at(i_);
            if (c == u'\\') {
                escape(true);
            } else if (c == u'[' && i_ + 1 < p_.size() && p_.at(i_ + 1) == u':') {
                const qsizetype end = p_.indexOf(QStringLiteral(":]"), i_ + 2);
                const qsizetype stop = end < 0 ? p_.size() : end + 2;
                out_ += QStringView(p_).mid(i_, stop - i_);
                i_ = stop;
            } else {
                out_ += c, ++i_;
                if (c == u']')
                    return;
            }
        }
    }

    void open()
    {
        Scope scope{flags(), false};
        if (i_ + 1 < p_.size() && p_.at(i_ + 1) == u'*') {
            copyThrough(u')');
            return;
        }
        if (i_ + 1 >= p_.size() || p_.at(i_ + 1) != u'?') {
            out_ += p_.at(i_++);
            scopes_.push_back(scope);
            return;
        }
        const QStringView rest = QStringView(p_).mid(i_ + 2);
        if (rest.startsWith(u'#')) {
            copyThrough(u')');
            return;
        }
        // Inline flags, alone "(?im)" or opening a group "(?i:".
        qsizetype j = 0;
        while (j < rest.size() && (rest.at(j).isLetter() || rest.at(j) == u'-'))
            ++j;
        if (j < rest.size() && (rest.at(j) == u')' || rest.at(j) == u':') && (j > 0 || rest.at(j) == u':')) {
            Flags changed = flags();
            QString kept;
            bool on = true;
            for (const QChar f : rest.first(j)) {
                if (f == u'-')
                    on = false, kept += f;
                else if (f == u'i')
                    changed.caseless = on, kept += f;
                else if (f == u'm')
                    changed.multiLine = on;
                else if (f == u's')
                    changed.dotAll = on;
                else
                    kept += f;
            }
            if (kept == QStringLiteral("-"))
                kept.clear();
            i_ += 2 + j + 1;
            if (rest.at(j) == u')') {
                scopes_.back().flags = changed;
                if (!kept.isEmpty())
                    out_ += QStringLiteral("(?") + kept + u')';
            } else {
                scope.flags = changed;
                scopes_.push_back(scope);
                out_ += QStringLiteral("(?") + kept + u':';
            }
            return;
        }
        scope.lookbehind = rest.startsWith(QStringLiteral("<=")) || rest.startsWith(QStringLiteral("<!"));
        scopes_.push_back(scope);
        const bool named = rest.startsWith(QStringLiteral("P<")) || rest.startsWith(u'\'')
                           || (rest.startsWith(u'<') && !scope.lookbehind);
        if (named) {
            out_ += QStringLiteral("(?");
            i_ += 2;
            copyThrough(rest.startsWith(u'\'') ? QChar(u'\'') : QChar(u'>'));
            if (rest.startsWith(u'\''))
                copyThrough(u'\'');
            return;
        }
        out_ += QStringLiteral("(?");
        i_ += 2;
        if (i_ < p_.size() && p_.at(i_) == u'<')
            out_ += p_.at(i_++);
        if (i_ < p_.size() && QStringView(QStringLiteral("=!:>|")).contains(p_.at(i_)))
            out_ += p_.at(i_++);
    }

    bool plainAt(qsizetype at) const { return at < p_.size() && !isMeta(p_.at(at)); }

    // The folding of several characters that the plain literals from `at` spell, if any.
    const Fold* foldingAt(qsizetype at) const
    {
        for (const Fold& fold : multiFolds()) {
            const qsizetype n = fold.folded.size();
            bool same = true;
            for (qsizetype k = 0; k < n && same; ++k)
                same = plainAt(at + k) && p_.at(at + k).toCaseFolded() == fold.folded.at(k);
            if (same && !(at + n < p_.size() && isQuantifier(p_.at(at + n))))
                return &fold;
        }
        return nullptr;
    }

    // A literal character; without regard to case, a full folding of several characters is
    // matched either way round, as ICU folds both the pattern's strings and the text.
    void literal()
    {
        const QChar c = p_.at(i_);
        if (!flags().caseless || inLookbehind()) {
            out_ += c, ++i_;
            return;
        }
        if (const Fold* fold = foldingAt(i_)) {
            const qsizetype n = fold->folded.size();
            out_ += alternatives(p_.mid(i_, n), fold->sources);
            i_ += n;
            return;
        }
        for (const Fold& fold : multiFolds()) {
            if (fold.sources.contains(c)) {
                out_ += QStringLiteral("(?:") + QString(c) + u'|' + fold.folded + u')';
                ++i_;
                return;
            }
        }
        out_ += c, ++i_;
    }

    const QString& p_;
    qsizetype i_ = 0;
    QString out_;
    std::vector<Scope> scopes_;
};

} // namespace

QString translate(const QString& pattern, bool caseInsensitive)
{
    return Translator(pattern, caseInsensitive).run();
}

QRegularExpression compile(const QString& pattern, bool caseInsensitive)
{
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression expression(translate(pattern, caseInsensitive), options);
    if (!expression.isValid())
        throw std::logic_error("pattern does not compile: " + expression.errorString().toStdString());
    return expression;
}

} // namespace tavrin::IcuPattern
