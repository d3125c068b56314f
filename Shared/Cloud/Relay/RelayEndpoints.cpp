// Relay addresses.
#include "Shared/Cloud/Relay/RelayEndpoints.h"

#include "Shared/Model/TextRules.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

namespace {

QUrl below(const QString& origin, const QString& path)
{
    QUrl url(origin);
    QString base = url.path();
    if (!base.endsWith(u'/'))
        base.append(u'/');
    url.setPath(base + path);
    return url;
}

} // namespace

QUrl RelayEndpoints::ticket() const
{
    return below(origin, QStringLiteral("v1/session"));
}

QUrl RelayEndpoints::verification() const
{
    return below(origin, QStringLiteral("v1/rpc/") + Procedure::verification);
}

QUrl RelayEndpoints::websocket() const
{
    QUrl url(origin);
    url.setScheme(QStringLiteral("wss"));
    // Replaces the path instead of appending to it, so only the origin's host and port survive
    // here.
    url.setPath(QStringLiteral("/v1/connect"));
    return url;
}

QString RelayEndpoints::expectedRpcBase() const
{
    QUrl base = sync;
    QString path = base.path();
    const qsizetype cut = path.lastIndexOf(u'/');
    // A path "/a/b" is cut to "/a/", and the trim below then removes the last slash.
    base.setPath(cut >= 0 ? path.left(cut + 1) : QString());
    return TextRules::trimmedWhere(base.toString(QUrl::FullyEncoded), [](QChar c) { return c == u'/'; });
}

} // namespace tavrin
