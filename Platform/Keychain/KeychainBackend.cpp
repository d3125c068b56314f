// The process-wide choice of keychain, made once a keychain answers and logged once.
#include "Platform/Keychain/KeychainBackend.h"

#include "Platform/Keychain/FileKeychainBackend.h"
#include "Platform/System/Info.h"
#include "Platform/Core/Log.h"
#include "Platform/Keychain/SecretServiceKeychainBackend.h"

#include <mutex>

namespace tavrin {

namespace {

std::mutex systemMutex;
std::shared_ptr<KeychainBackend> systemBackend;
// A choice found no keychain and logged so; later choices log nothing until one is made.
bool waitingForService = false;

// While no keychain answers: every call fails with notAvailable and nothing is kept anywhere, so
// secrets never land in plain files that nobody chose.
class UnavailableKeychainBackend final : public KeychainBackend {
public:
    KeychainLookup find(const KeychainQuery&) override { return {KeychainStatus::notAvailable, std::nullopt}; }
    int update(const KeychainQuery&, const KeychainChanges&) override { return KeychainStatus::notAvailable; }
    int add(const KeychainQuery&, const KeychainItem&) override { return KeychainStatus::notAvailable; }
    int remove(const KeychainQuery&) override { return KeychainStatus::notAvailable; }
};

// The keychain to use, or nothing while the Secret Service does not answer (then the next call asks again).
std::shared_ptr<KeychainBackend> choose()
{
    const QString setting = Info::value(Info::keychainBackendKey);
    if (setting == QLatin1String("file")) {
        qCInfo(lcKeychain).noquote() << Log::line("keychain_backend", {{"chosen", "file"}, {"reason", "setting"}});
        return std::make_shared<FileKeychainBackend>();
    }
    const bool asked = setting == QLatin1String("secret-service");
    if (!asked && !setting.isEmpty() && !waitingForService)
        qCWarning(lcKeychain).noquote() << Log::line("keychain_setting_ignored", {{"value", setting}});
    if (!SecretServiceKeychainBackend::answers()) {
        if (!waitingForService)
            qCWarning(lcKeychain).noquote() << Log::line("keychain_backend", {{"chosen", "none"}, {"reason", "no-secret-service"}});
        waitingForService = true;
        return nullptr;
    }
    auto service = std::make_shared<SecretServiceKeychainBackend>();
    const auto moved = service->moveIn();
    qCInfo(lcKeychain).noquote() << Log::line("keychain_backend", {{"chosen", "secret-service"},
                                                                   {"reason", asked ? "setting" : "answered"},
                                                                   {"moved", QString::number(moved.moved)},
                                                                   {"kept", QString::number(moved.kept)}});
    return service;
}

} // namespace

KeychainValue KeychainBackend::findValue(const KeychainQuery& query)
{
    KeychainLookup found = find(query);
    return {found.status, found.item ? std::optional<QByteArray>(std::move(found.item->value)) : std::nullopt};
}

std::shared_ptr<KeychainBackend> KeychainBackend::system()
{
    std::lock_guard lock(systemMutex);
    if (!systemBackend)
        systemBackend = choose();
    if (!systemBackend)
        return std::make_shared<UnavailableKeychainBackend>();
    return systemBackend;
}

void KeychainBackend::setSystem(std::shared_ptr<KeychainBackend> backend)
{
    std::lock_guard lock(systemMutex);
    systemBackend = std::move(backend);
    waitingForService = false;
}

} // namespace tavrin
