// The process-wide choice of keychain, made once and logged once.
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

std::shared_ptr<KeychainBackend> choose()
{
    const QString setting = Info::value(Info::keychainBackendKey);
    if (setting == QLatin1String("file")) {
        qCInfo(lcKeychain).noquote() << Log::line("keychain_backend", {{"chosen", "file"}, {"reason", "setting"}});
        return std::make_shared<FileKeychainBackend>();
    }
    const bool asked = setting == QLatin1String("secret-service");
    if (!asked && !setting.isEmpty())
        qCWarning(lcKeychain).noquote() << Log::line("keychain_setting_ignored", {{"value", setting}});
    if (!asked && !SecretServiceKeychainBackend::answers()) {
        qCInfo(lcKeychain).noquote() << Log::line("keychain_backend", {{"chosen", "file"}, {"reason", "no-secret-service"}});
        return std::make_shared<FileKeychainBackend>();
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

std::shared_ptr<KeychainBackend> KeychainBackend::system()
{
    std::lock_guard lock(systemMutex);
    if (!systemBackend)
        systemBackend = choose();
    return systemBackend;
}

void KeychainBackend::setSystem(std::shared_ptr<KeychainBackend> backend)
{
    std::lock_guard lock(systemMutex);
    systemBackend = std::move(backend);
}

} // namespace tavrin
