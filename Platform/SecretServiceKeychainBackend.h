// Keychain items in the desktop session's Secret Service (GNOME Keyring, KWallet) through
// libsecret, where the user can see, lock and back them up.
#pragma once

#include "Platform/KeychainBackend.h"

#include <chrono>
#include <memory>

namespace tavrin {

class FileKeychainBackend;

// Items are generic secrets found only by their attributes: "application" ("tavrin"),
// "access-group" (the shared group, or this program's identifier for its own place), "service"
// and "account"; "accessible" records the class. Labels name the account only. Nothing here
// ever asks the service to unlock or shows a prompt: a locked collection answers
// interactionNotAllowed, a refused or dismissed prompt authFailed.
class SecretServiceKeychainBackend : public KeychainBackend {
public:
    // How long one call may wait for the service (a prompt someone else raised included).
    static constexpr std::chrono::seconds callLimit{20};

    SecretServiceKeychainBackend();
    ~SecretServiceKeychainBackend() override;

    // True when a Secret Service answers on the session bus within `limit`; without a session
    // bus address it is not asked at all.
    static bool answers(std::chrono::milliseconds limit = std::chrono::seconds(5));

    KeychainLookup find(const KeychainQuery& query) override;
    int update(const KeychainQuery& query, const KeychainChanges& changes) override;
    int add(const KeychainQuery& query, const KeychainItem& item) override;
    int remove(const KeychainQuery& query) override;

    struct Moved {
        int moved = 0;
        int kept = 0; // left in their files: unreadable, refused by the service, or read back different
    };
    // Moves the items of `files` this program can see (the shared places and its own) into the
    // service; each file goes only once its item reads back the same from the service.
    Moved moveIn(FileKeychainBackend& files);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace tavrin
