// The cloud client's relay connection: the link through which the client owns it, and the relay
// operations the sync engine calls.
#include "Shared/Cloud/CloudAPI.h"

#include "Platform/System/NotificationCenter.h"
#include "Shared/Model/DeviceIdentity.h"

namespace tavrin {

namespace {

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
                  api.sslConfiguration(), api.clock())
    {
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
        return api_.deviceEnvelope(device, DeviceIdentity::name());
    }
    void resetHeartbeat() override { api_.resetHeartbeat(); }

private:
    CloudAPI& api_;
    RelayClient client_;
};

} // namespace

RelayClient& CloudAPI::relay()
{
    if (!relayClient_) {
        auto link = std::make_unique<RelayLink>(*this);
        RelayClient* client = &link->client();
        setRelay(std::move(link));
        relayClient_ = client;
    }
    return *relayClient_;
}

void CloudAPI::startNotifications(const QString& device, int run, RelayClient::OnChange onChange)
{
    relay().start(device, run, std::move(onChange));
}

void CloudAPI::setLifecycle(bool active, bool grace)
{
    relay().setLifecycle(active, grace);
}

std::optional<bool> CloudAPI::notificationConnectionState() const
{
    if (relayClient_)
        return relayClient_->connectionState();
    // No relay yet: never connected.
    return notification_.connectionState(RelayClient::configured(originText(endpoints_)), credentials_.enabled, false,
                                         currentNotificationScope(), clock_.now());
}

RelayClient::Snapshot CloudAPI::connectionSnapshot() const
{
    if (relayClient_)
        return relayClient_->connectionSnapshot();
    RelayClient::Snapshot s;
    s.connected = notificationConnectionState();
    s.members = notification_.members;
    s.profiles = notification_.profiles;
    return s;
}

bool CloudAPI::usesCloudPresence() const
{
    return relayClient_ && relayClient_->usesCloudPresence();
}

bool CloudAPI::usesEventOnly() const
{
    return relayClient_ && relayClient_->usesEventOnly();
}

bool CloudAPI::hasPushDirectory() const
{
    return relayClient_ && relayClient_->hasPushDirectory();
}

bool CloudAPI::takeDirectoryChange()
{
    return std::exchange(notification_.directoryDirty, false);
}

} // namespace tavrin
