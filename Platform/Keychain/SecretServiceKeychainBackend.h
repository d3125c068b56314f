// Keychain items in the desktop session's Secret Service (GNOME Keyring, KWallet) through
// libsecret, where the user can see, lock and back them up.
#pragma once

#include "Platform/Keychain/KeychainBackend.h"

#include <chrono>
#include <memory>
#include <optional>

namespace tavrin {

class FileKeychainBackend;

// Items are generic secrets found only by their attributes: "application" ("tavrin"),
// "access-group" (the shared group, or this program's identifier for its own place), "service"
// and "account"; "accessible" records the class. Labels name the account only. Nothing here
// asks the service to unlock: a locked collection answers interactionNotAllowed. The one prompt
// it may raise is the service's own when it has no keyring at all and an item is written; a
// refused or dismissed prompt, or one still open at the call limit, answers authFailed.
class SecretServiceKeychainBackend : public KeychainBackend {
public:
    // How long one call may wait for the service (a prompt someone else raised included).
    static constexpr std::chrono::seconds callLimit{20};

    // `files` is the file keychain whose items are moved in (by default the container's).
    explicit SecretServiceKeychainBackend(std::shared_ptr<FileKeychainBackend> files = nullptr);
    ~SecretServiceKeychainBackend() override;

    // True when a Secret Service answers on the session bus within `limit`; without a session
    // bus address it is not asked at all.
    static bool answers(std::chrono::milliseconds limit = std::chrono::seconds(5));

    KeychainLookup find(const KeychainQuery& query) override;
    // Two calls to the service where find() makes three: the item's attributes are not asked for.
    KeychainValue findValue(const KeychainQuery& query) override;
    int update(const KeychainQuery& query, const KeychainChanges& changes) override;
    int add(const KeychainQuery& query, const KeychainItem& item) override;
    int remove(const KeychainQuery& query) override;

    struct Moved {
        int moved = 0;
        int kept = 0; // left in their files: unreadable, refused by the service, or read back different
    };
    // Moves the file items this program can see (the shared places and its own) into the
    // service; each file goes only once its item reads back the same from the service. Nothing
    // here raises a prompt. An item left in its file is still found, and moved in when it is read
    // or written, so a refusal at start-up never makes an item look missing.
    Moved moveIn();

private:
    // Without `withClass` the item's class is left at its default, one call fewer.
    KeychainLookup findInService(const KeychainQuery& query, bool withClass = true);
    int addItem(const KeychainQuery& query, const KeychainItem& item, bool mayCreateCollection);
    bool moveOne(const KeychainQuery& query, const KeychainItem& item);
    // The file item of query when its file exists.
    std::optional<KeychainLookup> leftover(const KeychainQuery& query);
    void dropLeftover(const KeychainQuery& query);

    struct Connection;
    std::unique_ptr<Connection> connection_;
    std::shared_ptr<FileKeychainBackend> files_;
};

} // namespace tavrin
