// UUID text forms of the local stores and the wire.
#include "Platform/Uuid.h"

namespace tavrin::Uuid {

// Makes UUIDs and converts them to and from the 36-character dashed form: upperText() and
// lowerText() write it without braces, and both parse() overloads read it through one template, in
// either case of letters.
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

template <class Text>
std::optional<QUuid> parseCanonical(Text text)
{
    // fromString() also takes other forms, such as braced text, so the shape is checked first.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex)
            return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    // A null QUuid is also fromString()'s failure answer, so it passes only when the text really
    // is the all-zero UUID.
    if (id.isNull() && text != QLatin1StringView("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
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
