// The keychain behind SecureKeychain: generic-password items found by service, account and
// access group, answering with the phone's status numbers so messages carry the same figures.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace tavrin {

namespace KeychainStatus {
inline constexpr int success = 0;
inline constexpr int diskFull = -34;
inline constexpr int io = -36;
inline constexpr int writePermission = -61;
inline constexpr int param = -50;
inline constexpr int notAvailable = -25291;
inline constexpr int authFailed = -25293;
inline constexpr int duplicateItem = -25299;
inline constexpr int itemNotFound = -25300;
inline constexpr int interactionNotAllowed = -25308;
inline constexpr int decode = -26275;
} // namespace KeychainStatus

enum class KeychainAccessibility {
    whenUnlockedThisDeviceOnly,
    afterFirstUnlockThisDeviceOnly,
};

struct KeychainQuery {
    QString service;
    QString account;
    // Absent: the program's own place.
    std::optional<QString> accessGroup;
};

struct KeychainItem {
    QByteArray value;
    KeychainAccessibility accessibility = KeychainAccessibility::whenUnlockedThisDeviceOnly;
};

// What an update changes; absent parts are left as they are.
struct KeychainChanges {
    std::optional<QByteArray> value;
    std::optional<KeychainAccessibility> accessibility;
};

struct KeychainLookup {
    int status = KeychainStatus::itemNotFound;
    std::optional<KeychainItem> item;
};

// An item's value alone, with the same statuses.
struct KeychainValue {
    int status = KeychainStatus::itemNotFound;
    std::optional<QByteArray> value;
};

class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;

    virtual KeychainLookup find(const KeychainQuery& query) = 0;
    // What find() finds, without the class, for readers that need no more: a backend may save a call
    // to the service for it. By default find()'s value.
    virtual KeychainValue findValue(const KeychainQuery& query);
    // itemNotFound when there is no such item.
    virtual int update(const KeychainQuery& query, const KeychainChanges& changes) = 0;
    // duplicateItem when the item exists already.
    virtual int add(const KeychainQuery& query, const KeychainItem& item) = 0;
    // itemNotFound when there is no such item.
    virtual int remove(const KeychainQuery& query) = 0;

    // The keychain this process uses: the file keychain of the shared container when the setting
    // TavrinKeychainBackend is "file", else the session's Secret Service once one answers (file
    // items are moved into it then; the choice is made once). Until then every call answers
    // notAvailable: secrets never fall back to plain files by themselves.
    static std::shared_ptr<KeychainBackend> system();
    // Replaces it for the whole process; nullptr makes the next system() decide again.
    static void setSystem(std::shared_ptr<KeychainBackend> backend);
};

} // namespace tavrin
