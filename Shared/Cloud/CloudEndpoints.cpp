// The deployment's endpoints, built once from the build constants.
#include "Shared/Cloud/CloudEndpoints.h"

#include "BuildConstants.h"
#include "Platform/System/CloudOrigins.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

namespace {

QUrl fromView(std::string_view text)
{
    return QUrl(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

QUrl procedure(const QUrl& base, QLatin1StringView name)
{
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + name);
    return url;
}

CloudEndpoints fromBases(const QUrl& auth, const QUrl& rpc, const QUrl& relay)
{
    return {auth, procedure(rpc, Procedure::sync), procedure(rpc, Procedure::metadata), procedure(rpc, Procedure::devices),
            relay};
}

} // namespace

const CloudEndpoints& CloudEndpoints::build()
{
    static const CloudEndpoints endpoints = fromBases(fromView(BuildConstants::authBase),
                                                      fromView(BuildConstants::rpcBase),
                                                      fromView(BuildConstants::relayOrigin));
    return endpoints;
}

CloudEndpoints CloudEndpoints::configured()
{
    const QUrl local = CloudOrigins::localCloud();
    if (local.isEmpty())
        return build();
    return at(local, CloudOrigins::relay());
}

CloudEndpoints CloudEndpoints::at(const QUrl& rest, const QUrl& relay)
{
    const QString origin = rest.toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
    return fromBases(QUrl(origin + QStringLiteral("/auth/")), QUrl(origin + QStringLiteral("/rest/v1/rpc")), relay);
}

QUrl CloudEndpoints::pairing() const
{
    QUrl url = sync;
    QString path = url.path();
    path.truncate(path.lastIndexOf(u'/') + 1);
    url.setPath(path + Procedure::pairing);
    return url;
}

} // namespace tavrin
