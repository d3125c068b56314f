// The process-wide choice of keychain.
#include "Platform/KeychainBackend.h"

#include "Platform/FileKeychainBackend.h"

#include <mutex>

namespace tavrin {

namespace {

// Hands out one shared keychain backend, built on first request if none is set; the mutex keeps
// racing first calls from building two.
std::mutex systemMutex;
std::shared_ptr<KeychainBackend> systemBackend;

} // namespace

std::shared_ptr<KeychainBackend> KeychainBackend::system()
{
    std::lock_guard lock(systemMutex);
    if (!systemBackend)
        systemBackend = std::make_shared<FileKeychainBackend>();
    return systemBackend;
}

void KeychainBackend::setSystem(std::shared_ptr<KeychainBackend> backend)
{
    std::lock_guard lock(systemMutex);
    // Earlier callers keep the old backend alive through their own pointers; after a null, the
    // next system() builds a file keychain.
    systemBackend = std::move(backend);
}

} // namespace tavrin
