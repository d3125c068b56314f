// The cloud client's relay connection: the link through which the client owns it, and the relay
// operations the sync engine calls.
#include "Shared/Cloud/CloudAPIRelay.h"

#include "Platform/System/NotificationCenter.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Cloud/CloudAPISession.h"
#include "Shared/Model/DeviceIdentity.h"

#include <utility>

namespace tavrin {

namespace {

// Joins the cloud client and its relay in both directions: RelayLink lets the client stop the
// relay, and answers the relay's requests for credentials, tokens and device profiles by calling
// back into the client. CloudAPIRelay owns that link and builds it when client() is first called.
// Until then its queries answer from the stored state, or with false, without creating a
// connection.
QString originText(const CloudEndpoints& endpoints)
{
    return endpoints.notificationOrigin.toString(QUrl::FullyEncoded);
}

// Installed into the client as its relay; gives the relay what it needs of the client.
class RelayLink final : public CloudRelayLink, public RelayHost {
public:
    explicit RelayLink(CloudAPI& api)
        : api_(api),
          client_(*this, api.notification(), RelayEndpoints{originText(api.endpoints()), api.endpoints().sync},
                  [&api] { return api.sslConfiguration(); }, api.clock())
    {
        // Captures nothing, so the observer does not depend on the lifetime of this link or of the
        // client.
        client_.setVerificationObserver(
            [] { NotificationCenter::defaultCenter().post(NotificationName::verificationCloudChanged); });
    }

    RelayClient& client() { return client_; }

    // CloudRelayLink
    void stop() override { client_.stop(); }
    void closeSocket() override { client_.refuseRelayedCall(); }

    // RelayHost
    QString currentNotificationScope() const override { return api_.currentNotificationScope(); }
    CloudCredentials relayCredentials() const override { return api_.credentials(); }
    QCoro::Task<QString> token() override { return api_.token(); }
    QCoro::Task<QString> anonymousToken() override { return api_.anonymousToken(); }
    QCoro::Task<json> relayRequest(QUrl url, json body, QString bearer, QMap<QString, QString> headers) override
    {
        return api_.request(std::move(url), std::move(body), std::move(bearer), false, std::move(headers));
    }
    QList<CloudDevice> decodeDeviceProfiles(const json& profiles, const QString& device) override
    {
        return api_.decodeDeviceProfiles(profiles, device);
    }
    CipherEnvelope deviceEnvelope(const QString& device) override
    {
        // The relay passes just the device id; the name is read afresh for each envelope.
        return api_.deviceEnvelope(device, DeviceIdentity::name());
    }
    void resetHeartbeat() override { api_.resetHeartbeat(); }

private:
    // Declared before client_, so it is already bound when client_ is constructed with *this as
    // its host.
    CloudAPI& api_;
    RelayClient client_;
};

} // namespace

CloudAPIRelay::CloudAPIRelay(const CloudEndpoints& endpoints, Clock& clock) : endpoints_(endpoints), clock_(clock) {}

void CloudAPIRelay::setLink(std::unique_ptr<CloudRelayLink> link)
{
    link_ = std::move(link);
}

void CloudAPIRelay::stop(std::optional<int> before)
{
    // The state is stopped first, link or no link; the link follows only if state_.stop() returns
    // true for this `before`.
    if (state_.stop(before) && link_)
        link_->stop();
}

void CloudAPIRelay::closeSocket()
{
    if (link_)
        link_->closeSocket();
}

RelayClient& CloudAPIRelay::client(CloudAPI& api)
{
    if (!client_) {
        auto link = std::make_unique<RelayLink>(api);
        // Taken before the move, and still valid after it: moving the unique_ptr leaves the
        // RelayLink where it is. client_ is a plain pointer into that object, so it lives only as
        // long as link_ keeps it. Later calls return the same client and ignore `api`.
        RelayClient* client = &link->client();
        setLink(std::move(link));
        client_ = client;
    }
    return *client_;
}

std::optional<bool> CloudAPIRelay::connectionState(const CloudAPISession& session) const
{
    if (client_)
        return client_->connectionState();
    // No relay yet: never connected.
    return state_.connectionState(RelayClient::configured(originText(endpoints_)), session.credentials().enabled,
                                  false, session.notificationScope(), clock_.now());
}

RelayClient::Snapshot CloudAPIRelay::connectionSnapshot(const CloudAPISession& session) const
{
    if (client_)
        return client_->connectionSnapshot();
    RelayClient::Snapshot s;
    // client_ is null here, so this takes the fallback branch of connectionState() and agrees with
    // what a direct call would report.
    s.connected = connectionState(session);
    s.members = state_.members;
    s.profiles = state_.profiles;
    return s;
}

bool CloudAPIRelay::usesCloudPresence() const
{
    return client_ && client_->usesCloudPresence();
}

bool CloudAPIRelay::usesEventOnly() const
{
    return client_ && client_->usesEventOnly();
}

bool CloudAPIRelay::hasPushDirectory() const
{
    return client_ && client_->hasPushDirectory();
}

bool CloudAPIRelay::takeDirectoryChange()
{
    // Reading also clears the mark: one change is reported once, and the next call gives false
    // until the state is marked dirty again.
    return std::exchange(state_.directoryDirty, false);
}

} // namespace tavrin
