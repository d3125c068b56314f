// The cloud client's frame: its parts made in the order they depend on each other, and every
// operation handed to the part it belongs to.
#include "Shared/Cloud/CloudAPI.h"

#include <utility>

namespace tavrin {

// Wires the cloud client's parts together and forwards each public operation to one of them.
// Members are built in the order the class declares them, not the order of this list, so the
// declarations must keep a part after those passed to it: relay_ before session_, session_ before
// transport_, and so on to verification_. The forwarding methods hand back the part's result or
// task unchanged. lifetime_'s token goes to transport_, procedures_ and syncSwitch_, and the
// destructor signals it before it stops the relay and before the members are destroyed.
CloudAPI::CloudAPI(Options options, QObject* parent)
    : QObject(parent)
    , endpoints_(std::move(options.endpoints))
    , clock_(options.clock ? *options.clock : Clock::system())
    , relay_(endpoints_, clock_)
    , session_(std::move(options.initialCredentials), std::move(options.persistCredentials), relay_, clock_)
    , transport_(this, session_, relay_, endpoints_, clock_, {options.requestTimeout, options.resourceTimeout},
                 lifetime_.get_token())
    , auth_(session_, transport_, endpoints_, clock_)
    , pairingTransport_(std::move(options.pairingEndpoint), auth_, transport_)
    , procedures_(session_, auth_, transport_, pairingTransport_, endpoints_, clock_, lifetime_.get_token())
    , directory_(session_, auth_, transport_, procedures_, relay_, endpoints_, clock_)
    , syncSwitch_(session_, transport_, procedures_, directory_, endpoints_, clock_, lifetime_.get_token())
    , pairing_(session_, auth_, procedures_, pairingTransport_, clock_)
    , verification_(session_, auth_, transport_, relay_, endpoints_, clock_)
{
}

CloudAPI::CloudAPI(QObject* parent) : CloudAPI(Options(), parent) {}

CloudAPI::~CloudAPI()
{
    // First, while every part still stands: stopped tasks unwind inside this call.
    lifetime_.request_stop();
    // Runs in the body because relay_ and the other members are destroyed only after it ends, in
    // reverse order of declaration.
    stopNotifications();
}

// --- Session ----------------------------------------------------------------------------------

CloudCredentials CloudAPI::snapshot()
{
    return session_.snapshot();
}

CloudCredentials CloudAPI::reloadSharedSession()
{
    return session_.reloadShared();
}

void CloudAPI::checkSharedSession()
{
    session_.checkShared();
}

void CloudAPI::rotateSharedSession()
{
    session_.rotateShared();
}

void CloudAPI::expireTemporary()
{
    session_.expireTemporary();
}

// The destructor calls this too, so it must stay usable after lifetime_ has been asked to stop.
void CloudAPI::stopNotifications(std::optional<int> before)
{
    relay_.stop(before);
}

// --- Transport --------------------------------------------------------------------------------

QCoro::Task<json> CloudAPI::request(QUrl url, std::optional<json> body, std::optional<QString> token, bool auth,
                                    QMap<QString, QString> headers, std::optional<QByteArray> rawBody,
                                    bool prioritizeLatency, std::stop_token stop)
{
    // Not a coroutine: it returns the part's task directly, and its parameters are gone soon after
    // the return, so a part's coroutine must own what it uses past its first suspension. The
    // optionals arrive as given, so an absent token stays distinct from an empty one and an absent
    // body from a JSON null.
    return transport_.request(std::move(url), std::move(body), std::move(token), auth, std::move(headers),
                              std::move(rawBody), prioritizeLatency, std::move(stop));
}

QString CloudAPI::currentNotificationScope() const
{
    return session_.notificationScope();
}

QMap<QString, QString> CloudAPI::notificationHeaders(const QString& device) const
{
    return transport_.notificationHeaders(device);
}

// --- Sign-in and tokens -----------------------------------------------------------------------

QCoro::Task<void> CloudAPI::sendCode(QString email, std::stop_token stop)
{
    return auth_.sendCode(std::move(email), std::move(stop));
}

QCoro::Task<CloudCredentials> CloudAPI::login(QString email, QString code, std::stop_token stop)
{
    return auth_.login(std::move(email), std::move(code), std::move(stop));
}

QCoro::Task<QString> CloudAPI::token(std::stop_token stop)
{
    return auth_.token(std::move(stop));
}

// Takes no stop token, unlike token(), so a caller cannot ask this load alone to end.
QCoro::Task<QString> CloudAPI::loadToken()
{
    return auth_.loadToken();
}

QCoro::Task<QString> CloudAPI::anonymousToken(std::stop_token stop)
{
    return auth_.anonymousToken(std::move(stop));
}

// --- Remote procedures ------------------------------------------------------------------------

QCoro::Task<json> CloudAPI::rpc(QString action, json data, bool prioritizeLatency, std::stop_token stop)
{
    // stop belongs to this one call; procedures_ was also given lifetime_'s token at construction,
    // which covers the whole client.
    return procedures_.rpc(std::move(action), std::move(data), prioritizeLatency, std::move(stop));
}

QCoro::Task<json> CloudAPI::metadataRPC(QString action, json data, std::stop_token stop)
{
    return procedures_.metadataRPC(std::move(action), std::move(data), std::move(stop));
}

QCoro::Task<std::optional<json>> CloudAPI::recentPart(QString id, int part, std::uint64_t expectedHead,
                                                      std::stop_token stop)
{
    // No value and a JSON null are two different answers here, so test the optional before reading
    // the json.
    return procedures_.recentPart(std::move(id), part, expectedHead, std::move(stop));
}

// --- Sync switch ------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> CloudAPI::enable(std::optional<QString> key, std::stop_token stop)
{
    // syncSwitch_ was built with procedures_ and directory_, so a change to either part can alter
    // how the switch behaves.
    return syncSwitch_.enable(std::move(key), std::move(stop));
}

QCoro::Task<void> CloudAPI::disable(QString device, bool logout, std::stop_token stop)
{
    return syncSwitch_.disable(std::move(device), logout, std::move(stop));
}

// --- Device directory -------------------------------------------------------------------------

QCoro::Task<QList<CloudDevice>> CloudAPI::directory(QString device, QString name, std::stop_token stop)
{
    return directory_.directory(std::move(device), std::move(name), std::move(stop));
}

CipherEnvelope CloudAPI::deviceEnvelope(const QString& device, const QString& name) const
{
    return directory_.deviceEnvelope(device, name);
}

QList<CloudDevice> CloudAPI::decodeDeviceProfiles(const json& entries, const QString& device) const
{
    return directory_.decodeDeviceProfiles(entries, device);
}

void CloudAPI::resetHeartbeat()
{
    directory_.resetHeartbeat();
}

// --- Pairing transport ------------------------------------------------------------------------

QUrl CloudAPI::pairingURL() const
{
    return pairingTransport_.url();
}

QCoro::Task<json> CloudAPI::pairingTransport(QString path, json body, P256PrivateKey signing,
                                             std::optional<QString> loginToken, bool prioritizeLatency,
                                             std::stop_token stop)
{
    // procedures_ and pairing_ were given this same part, so a change to post() can reach them as
    // well as direct callers.
    return pairingTransport_.post(std::move(path), std::move(body), std::move(signing), std::move(loginToken),
                                  prioritizeLatency, std::move(stop));
}

// --- Relay connection -------------------------------------------------------------------------

void CloudAPI::setRelay(std::unique_ptr<CloudRelayLink> relay)
{
    // The caller gives up ownership of the link, which passes on to relay_.
    relay_.setLink(std::move(relay));
}

void CloudAPI::startNotifications(const QString& device, int run, RelayClient::OnChange onChange)
{
    // relay_ is built before most of the client and its constructor is given neither the client
    // nor the session, so the client is passed in here, as in setLifecycle(), and the session
    // comes with the state queries below.
    relay_.client(*this).start(device, run, std::move(onChange));
}

void CloudAPI::setLifecycle(bool active, bool grace)
{
    relay_.client(*this).setLifecycle(active, grace);
}

// Three answers: true, false or no value. Testing the optional itself tells only whether there is
// a value, so a bare if would take false for connected.
std::optional<bool> CloudAPI::notificationConnectionState() const
{
    return relay_.connectionState(session_);
}

RelayClient::Snapshot CloudAPI::connectionSnapshot() const
{
    return relay_.connectionSnapshot(session_);
}

bool CloudAPI::usesCloudPresence() const
{
    return relay_.usesCloudPresence();
}

bool CloudAPI::usesEventOnly() const
{
    return relay_.usesEventOnly();
}

bool CloudAPI::hasPushDirectory() const
{
    return relay_.hasPushDirectory();
}

bool CloudAPI::takeDirectoryChange()
{
    return relay_.takeDirectoryChange();
}

// --- Verification procedure -------------------------------------------------------------------

QCoro::Task<json> CloudAPI::verificationCall(json body, QString device, std::stop_token stop)
{
    // verification_ was given auth_, transport_ and relay_ but not procedures_, so do not expect a
    // change to rpc() to apply here.
    return verification_.call(std::move(body), std::move(device), std::move(stop));
}

// --- Phone pairing ----------------------------------------------------------------------------

QCoro::Task<void> CloudAPI::prewarmPairing(std::stop_token stop)
{
    return pairing_.prewarm(std::move(stop));
}

// Unlike prewarmPairing(), this and the pairing calls after it take no stop token, so the caller
// has no such means to end them early.
QCoro::Task<json> CloudAPI::pairingPrepare(QString device)
{
    return pairing_.prepare(std::move(device));
}

QCoro::Task<PairingRecord> CloudAPI::pairingRequest(QString path, json body, P256PrivateKey signing)
{
    return pairing_.request(std::move(path), std::move(body), std::move(signing));
}

QCoro::Task<std::optional<QString>> CloudAPI::pairingRecoveryKey()
{
    return pairing_.recoveryKey();
}

QCoro::Task<CloudCredentials> CloudAPI::pairingInstall(QString id, QString key, QString token, P256PrivateKey signing)
{
    return pairing_.install(std::move(id), std::move(key), std::move(token), std::move(signing));
}

} // namespace tavrin
