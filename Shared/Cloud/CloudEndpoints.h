// Where the cloud client sends its calls: the auth service, the remote procedures and the relay.
#pragma once

#include <QUrl>

namespace tavrin {

struct CloudEndpoints {
    // Base of the auth service; its path ends in "/auth/".
    QUrl auth;
    // The remote procedures; paths end in "/rpc/" and the procedure's name.
    QUrl sync;
    QUrl metadata;
    QUrl devices;
    // The relay's https origin, without a path.
    QUrl notificationOrigin;

    // The deployment's endpoints, from the build constants.
    static const CloudEndpoints& build();
    // The endpoints of a server whose auth and procedures live under `rest` ("https://host:port")
    // and whose relay is `relay`, laid out as the deployment lays them out.
    static CloudEndpoints at(const QUrl& rest, const QUrl& relay);
    // The cloud every program of this user talks to: TAVRIN_CLOUD_ORIGIN (and TAVRIN_RELAY_ORIGIN)
    // when set, as for a local cloud on other ports, else the build's.
    static CloudEndpoints configured();

    // The pairing procedure's URL under the same remote-procedure base.
    QUrl pairing() const;
};

} // namespace tavrin
