// The deployment's endpoints, built once from the build constants.
#include "Shared/Cloud/CloudEndpoints.h"

#include "BuildConstants.h"

namespace tavrin {

namespace {

QUrl fromView(std::string_view text)
{
    return QUrl(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

QUrl procedure(const QUrl& base, const char* name)
{
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QLatin1String(name));
    return url;
}

CloudEndpoints fromBases(const QUrl& auth, const QUrl& rpc, const QUrl& relay)
{
    return {auth, procedure(rpc, "clipboard_sync_v3"), procedure(rpc, "clipboard_metadata_v1"),
            procedure(rpc, "clipboard_devices_v2"), relay};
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
    const QString origin = qEnvironmentVariable("TAVRIN_CLOUD_ORIGIN");
    if (origin.isEmpty())
        return build();
    return at(QUrl(origin), QUrl(qEnvironmentVariable("TAVRIN_RELAY_ORIGIN")));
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
    url.setPath(path + QStringLiteral("clipboard_pairing_v2"));
    return url;
}

} // namespace tavrin
