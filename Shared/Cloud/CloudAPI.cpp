// The client's construction and its sign-in session shared through the keychain.
#include "Shared/Cloud/CloudAPI.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/System/Info.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Cloud/CloudTrust.h"
#include "Shared/Cloud/NoRedirect.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/Settings/SecureKeychain.h"

#include <QNetworkAccessManager>

namespace tavrin {

namespace {

const QString sessionItem = QStringLiteral("cloud-session");
const QString generationItem = QStringLiteral("cloud-session-generation");

// Reads of the session while another process keeps moving its marker; past them this client's
// work ends as after any change of the session, and the next reload tries again.
constexpr int maximumSessionReads = 8;

// Long before any real time: the profile heartbeat is due at once.
constexpr Date distantPast = Date::fromReferenceSeconds(-63114076800.0);

std::optional<QByteArray> readOrNothing(const QString& account, bool shared)
{
    try {
        return SecureKeychain::get(account, shared);
    } catch (const ClipboardFailure&) {
        return std::nullopt;
    }
}

CloudCredentials decodeOrEmpty(const std::optional<QByteArray>& bytes)
{
    if (!bytes)
        return {};
    try {
        return CloudCredentials::fromJson(Json::parse(*bytes));
    } catch (const DecodeError&) {
        return {};
    }
}

} // namespace

CloudAPI::CloudAPI(Options options, QObject* parent)
    : QObject(parent)
    , session_(new QNetworkAccessManager(this))
    , tls_(CloudTrust::configuration())
    , endpoints_(std::move(options.endpoints))
    , heartbeat_(distantPast)
    , clock_(options.clock ? *options.clock : Clock::system())
    , requestTimeout_(options.requestTimeout)
    , resourceTimeout_(options.resourceTimeout)
{
    // No cache and no cookie jar: the one cookie kept is the auth service's, in the credentials.
    session_->setCookieJar(nullptr);
    session_->setCache(nullptr);
    NoRedirect::apply(*session_);

    if (options.pairingEndpoint) {
        pairingEndpoint_ = options.pairingEndpoint;
    } else {
        const QUrl configured(Info::value(Info::pairingURLKey), QUrl::StrictMode);
        if (configured.isValid() && !configured.isEmpty())
            pairingEndpoint_ = configured;
    }

    usesSharedSession_ = !options.initialCredentials;
    if (usesSharedSession_) {
        sharedGeneration_ = readOrNothing(generationItem, true);
        std::optional<QByteArray> stored = readOrNothing(sessionItem, true);
        if (!stored) {
            // Earlier versions kept the session in this program's own keychain.
            stored = readOrNothing(sessionItem, false);
            if (stored) {
                try {
                    SecureKeychain::set(*stored, sessionItem, true, false);
                } catch (const ClipboardFailure&) {
                }
            }
        }
        credentials_ = decodeOrEmpty(stored);
        if (CloudPreferences::boolValue(CloudPreferences::cloudSuspendedKey))
            credentials_.enabled = false;
    } else {
        credentials_ = *options.initialCredentials;
    }

    if (options.persistCredentials) {
        persistCredentials_ = std::move(options.persistCredentials);
    } else {
        persistCredentials_ = [](const CloudCredentials& credentials) { storeShared(credentials); };
        // A client handed a copy of the session must not write it back over a newer one.
        guardsStoredSession_ = !usesSharedSession_;
        if (guardsStoredSession_)
            startGeneration_ = readOrNothing(generationItem, true);
    }
}

CloudAPI::CloudAPI(QObject* parent) : CloudAPI(Options(), parent) {}

CloudAPI::~CloudAPI()
{
    // First, while every member still stands: stopped tasks unwind inside this call.
    lifetime_.request_stop();
    stopNotifications();
}

void CloudAPI::storeShared(const CloudCredentials& credentials)
{
    SecureKeychain::set(Json::dump(credentials.toJson()), sessionItem, true, false);
}

CloudCredentials CloudAPI::snapshot()
{
    if (credentials_.temporary && credentials_.temporary->expired(nowMilliseconds())) {
        try {
            expireTemporary();
        } catch (...) {
        }
    }
    return credentials_;
}

void CloudAPI::expireTemporary()
{
    stopNotifications();
    ++epoch_;
    credentials_ = CloudCredentials();
    jwt_.reset();
    checkSharedSession();
    persist();
    rotateSharedSession();
}

CloudCredentials CloudAPI::reloadSharedSession()
{
    stopNotifications();
    if (!usesSharedSession_)
        return credentials_;
    // Another process stores its session and then moves the marker: a session read between two
    // equal markers is the one that marker stands for.
    std::optional<QByteArray> marker = SecureKeychain::get(generationItem, true);
    std::optional<QByteArray> stored;
    for (int attempt = 0;; ++attempt) {
        stored = SecureKeychain::get(sessionItem, true);
        std::optional<QByteArray> after = SecureKeychain::get(generationItem, true);
        if (after == marker)
            break;
        if (attempt == maximumSessionReads)
            throw CancellationError{};
        marker = std::move(after);
    }
    try {
        // Not one ?: of two new sessions: g++ 12 then frees strings the result still holds.
        if (stored)
            credentials_ = CloudCredentials::fromJson(Json::parse(*stored));
        else
            credentials_ = CloudCredentials();
    } catch (const DecodeError&) {
        throw ClipboardFailure(QStringLiteral("未能读取数据，因为它的格式不正确。"));
    }
    sharedGeneration_ = marker;
    if (CloudPreferences::boolValue(CloudPreferences::cloudSuspendedKey))
        credentials_.enabled = false;
    jwt_.reset();
    return credentials_;
}

void CloudAPI::checkSharedSession()
{
    if (!usesSharedSession_)
        return;
    if (SecureKeychain::get(generationItem, true) != sharedGeneration_)
        throw CancellationError{};
}

void CloudAPI::rotateSharedSession()
{
    if (!usesSharedSession_)
        return;
    const QByteArray marker = Uuid::upperText(Uuid::random()).toUtf8();
    SecureKeychain::set(marker, generationItem, true, false);
    sharedGeneration_ = marker;
}

void CloudAPI::persist()
{
    checkSharedSession();
    if (guardsStoredSession_) {
        const std::optional<QByteArray> current = readOrNothing(generationItem, true);
        if (current != startGeneration_) {
            // Another client changed the stored session since this one was made: take the
            // newer session instead of undoing it, and end the work of the old one.
            credentials_ = decodeOrEmpty(readOrNothing(sessionItem, true));
            if (CloudPreferences::boolValue(CloudPreferences::cloudSuspendedKey))
                credentials_.enabled = false;
            startGeneration_ = current;
            jwt_.reset();
            ++epoch_;
            throw CancellationError{};
        }
    }
    persistCredentials_(credentials_);
}

void CloudAPI::stopNotifications(std::optional<int> before)
{
    if (notification_.stop(before) && relay_)
        relay_->stop();
}

void CloudAPI::setRelay(std::unique_ptr<CloudRelayLink> relay)
{
    relay_ = std::move(relay);
}

void CloudAPI::resetHeartbeat()
{
    heartbeat_ = distantPast;
}

QString CloudAPI::currentNotificationScope() const
{
    return credentials_.scopedOwner() + u':' + QString::number(epoch_) + u':'
        + (credentials_.enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

std::int64_t CloudAPI::nowMilliseconds() const
{
    return clock_.now().truncatedUnixMilliseconds();
}

} // namespace tavrin
