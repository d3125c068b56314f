// The cloud client's sign-in session, shared with the other programs through the keychain.
#include "Shared/Cloud/CloudAPISession.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Cloud/CloudAPIRelay.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/Settings/SecureKeychain.h"

namespace tavrin {

namespace {

const QString sessionItem = QStringLiteral("cloud-session");
const QString generationItem = QStringLiteral("cloud-session-generation");

// Reads of the session while another process keeps moving its marker; past them this client's
// work ends as after any change of the session, and the next reload tries again.
constexpr int maximumSessionReads = 8;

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

void storeShared(const CloudCredentials& credentials)
{
    SecureKeychain::set(Json::dump(credentials.toJson()), sessionItem, true, false);
}

} // namespace

CloudAPISession::CloudAPISession(std::optional<CloudCredentials> initial, Persist writer, CloudAPIRelay& relay,
                                 Clock& clock)
    : relay_(relay), clock_(clock)
{
    usesShared_ = !initial;
    if (usesShared_) {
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
        credentials_ = *initial;
    }

    if (writer) {
        writer_ = std::move(writer);
    } else {
        writer_ = [](const CloudCredentials& credentials) { storeShared(credentials); };
        // A client handed a copy of the session must not write it back over a newer one.
        guardsStoredSession_ = !usesShared_;
        if (guardsStoredSession_)
            startGeneration_ = readOrNothing(generationItem, true);
    }
}

CloudCredentials CloudAPISession::snapshot()
{
    if (credentials_.temporary && credentials_.temporary->expired(nowMilliseconds())) {
        try {
            expireTemporary();
        } catch (...) {
        }
    }
    return credentials_;
}

void CloudAPISession::expireTemporary()
{
    relay_.stop();
    ++epoch_;
    credentials_ = CloudCredentials();
    jwt_.reset();
    checkShared();
    persist();
    rotateShared();
}

CloudCredentials CloudAPISession::reloadShared()
{
    relay_.stop();
    if (!usesShared_)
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

void CloudAPISession::checkShared()
{
    if (!usesShared_)
        return;
    if (SecureKeychain::get(generationItem, true) != sharedGeneration_)
        throw CancellationError{};
}

void CloudAPISession::rotateShared()
{
    if (!usesShared_)
        return;
    const QByteArray marker = Uuid::upperText(Uuid::random()).toUtf8();
    SecureKeychain::set(marker, generationItem, true, false);
    sharedGeneration_ = marker;
}

void CloudAPISession::persist()
{
    checkShared();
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
    writer_(credentials_);
}

QString CloudAPISession::notificationScope() const
{
    return credentials_.scopedOwner() + u':' + QString::number(epoch_) + u':'
        + (credentials_.enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

void CloudAPISession::captureCookie(QString cookie)
{
    credentials_.cookie = std::move(cookie);
    ++cookieCaptures_;
}

std::int64_t CloudAPISession::nowMilliseconds() const
{
    return clock_.now().truncatedUnixMilliseconds();
}

} // namespace tavrin
