// Parsed from the raw text: QUrl folds the scheme and host to lower case, which the link rules forbid.
#include "Shared/Model/ClipboardRoute.h"

#include "Platform/Core/Uuid.h"

#include <QUrl>

namespace tavrin {

namespace {

const QString scheme = QStringLiteral("tavrin");
const QString host = QStringLiteral("history");

// The first value of an item called name; an item without "=" has no value.
std::optional<QString> firstValue(const QStringList& items, QStringView name)
{
    // The first item with a matching name decides, even when it has no "=": "record&record=x"
    // yields nothing, and the second item is not consulted.
    for (const QString& item : items) {
        const qsizetype equals = item.indexOf(u'=');
        // The name is decoded before it is compared, so "%72ecord=x" also counts as "record". The
        // caller split the query while it was still encoded, so a "%26" inside a value does not
        // cut it in two.
        const QString itemName = QUrl::fromPercentEncoding((equals < 0 ? item : item.left(equals)).toUtf8());
        if (itemName != name)
            continue;
        if (equals < 0)
            return std::nullopt;
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    }
    return std::nullopt;
}

} // namespace

QString ClipboardRoute::rawValue(ImageAction action)
{
    return action == ImageAction::share ? QStringLiteral("share") : QStringLiteral("save");
}

// Checks scheme and host on the raw text, then lets QUrl validate the whole and hand over the
// query. A path or fragment after the host is accepted and ignored.
std::optional<ClipboardRoute> ClipboardRoute::fromUrl(const QString& text)
{
    const QString prefix = scheme + QStringLiteral("://");
    if (!text.startsWith(prefix))
        return std::nullopt;
    const qsizetype authorityEnd = [&] {
        for (qsizetype i = prefix.size(); i < text.size(); ++i)
            if (text[i] == u'/' || text[i] == u'?' || text[i] == u'#')
                return i;
        return text.size();
    }();
    QStringView authority = QStringView(text).mid(prefix.size(), authorityEnd - prefix.size());
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.mid(at + 1);
    if (const qsizetype colon = authority.indexOf(u':'); colon >= 0)
        authority = authority.left(colon);
    if (authority != host)
        return std::nullopt;

    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;

    const QStringList items = url.hasQuery() ? url.query(QUrl::FullyEncoded).split(u'&') : QStringList();
    const std::optional<QString> record = firstValue(items, u"record");
    const std::optional<QString> action = firstValue(items, u"action");
    // With neither value the link just opens the history, as an empty route. An action without a
    // record has nothing to act on and is refused below.
    if (!record && !action)
        return ClipboardRoute{};
    if (!record)
        return std::nullopt;
    const std::optional<QUuid> id = Uuid::parse(*record);
    if (!id)
        return std::nullopt;
    ClipboardRoute route{id, std::nullopt};
    // An unknown action rejects the whole link rather than falling back to showing the record.
    if (action) {
        if (*action == u"share")
            route.action = ImageAction::share;
        else if (*action == u"save")
            route.action = ImageAction::save;
        else
            return std::nullopt;
    }
    return route;
}

// The action is written only together with a record, because fromUrl refuses an action on its own.
QString ClipboardRoute::url() const
{
    QString link = scheme + QStringLiteral("://") + host;
    if (recordID) {
        link += QStringLiteral("?record=") + Uuid::upperText(*recordID);
        if (action)
            link += QStringLiteral("&action=") + rawValue(*action);
    }
    return link;
}

} // namespace tavrin
