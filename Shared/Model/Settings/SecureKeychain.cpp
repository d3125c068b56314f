// Keychain reads and writes with the users' messages for every keychain status.
#include "Shared/Model/Settings/SecureKeychain.h"

#include "Platform/System/Info.h"
#include "Platform/Keychain/KeychainBackend.h"
#include "Shared/Model/ClipboardFailure.h"

#include <algorithm>
#include <array>

namespace tavrin::SecureKeychain {

namespace {

// Every operation builds a query for one account, runs it on the system keychain and turns the
// returned status into a normal return or, through fail, a ClipboardFailure. A missing item is no
// error: get returns nothing, a delete counts as done and prepareBackgroundCloudSession passes
// over it. set updates before it adds, so an existing item is overwritten. Nothing is cached here
// between calls.
const QString service = QStringLiteral("Tavrin.iOS.v1");

// Background sync reads these while the device is locked.
const std::array<QString, 2> backgroundCloudAccounts = {QStringLiteral("cloud-session"),
                                                        QStringLiteral("cloud-session-generation")};

// How many times an add that lost a race to another process is retried as an update.
constexpr int writeAttempts = 3;

// When shared is true but no access group is configured, the query carries no group and is the
// same as the unshared one.
KeychainQuery attributes(const QString& account, bool shared)
{
    KeychainQuery query{service, account, std::nullopt};
    if (shared) {
        const QString group = Info::value(Info::sharedKeychainAccessGroupKey);
        if (!group.isEmpty())
            query.accessGroup = group;
    }
    return query;
}

bool isBackgroundAccount(const QString& account)
{
    return std::find(backgroundCloudAccounts.begin(), backgroundCloudAccounts.end(), account)
        != backgroundCloudAccounts.end();
}

// format must hold a %1 for the status number. For notAvailable the caller's format is dropped in
// favour of the message below.
[[noreturn]] void fail(const QString& format, int status)
{
    // No keychain at all is not a fault of one item: the user has something to start or install.
    if (status == KeychainStatus::notAvailable)
        throw ClipboardFailure::unavailable(QStringLiteral(
            "找不到系统密钥环（Secret Service），未保存任何密钥。请启动 gnome-keyring-daemon 或 KWallet；未安装时请先安装 gnome-keyring。"));
    throw ClipboardFailure::unavailable(format.arg(status));
}

} // namespace

std::optional<QByteArray> get(const QString& account, bool shared)
{
    KeychainValue found = KeychainBackend::system()->findValue(attributes(account, shared));
    if (found.status == KeychainStatus::success && found.value)
        return std::move(found.value);
    // Only this status means absent. A success that carries no value falls through to fail, so a
    // caller can't take it for a missing item.
    if (found.status == KeychainStatus::itemNotFound)
        return std::nullopt;
    fail(QStringLiteral("无法读取安全存储（%1），请解锁设备或检查签名。"), found.status);
}

void set(const std::optional<QByteArray>& value, const QString& account, bool shared, bool afterFirstUnlock)
{
    const auto backend = KeychainBackend::system();
    const KeychainQuery query = attributes(account, shared);
    // Only nullopt deletes; an empty byte array is a value and is written.
    if (!value) {
        const int status = backend->remove(query);
        if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound)
            fail(QStringLiteral("安全存储删除失败（%1）"), status);
        return;
    }

    // The account name counts only for shared items: an unshared "cloud-session" stays readable
    // only while unlocked unless afterFirstUnlock is passed.
    const bool background = afterFirstUnlock || (shared && isBackgroundAccount(account));
    KeychainChanges changes{*value, std::nullopt};
    if (background)
        changes.accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    const KeychainItem item{*value, background ? KeychainAccessibility::afterFirstUnlockThisDeviceOnly
                                               : KeychainAccessibility::whenUnlockedThisDeviceOnly};
    int status = KeychainStatus::success;
    // For example, update finds nothing, add meets a duplicate, and the second round's update
    // overwrites it. If all three rounds lose the race, the loop ends with duplicateItem, which is
    // the status reported below.
    for (int attempt = 0; attempt < writeAttempts; ++attempt) {
        status = backend->update(query, changes);
        if (status == KeychainStatus::success)
            return;
        if (status != KeychainStatus::itemNotFound)
            fail(QStringLiteral("安全存储更新失败（%1）"), status);
        status = backend->add(query, item);
        if (status == KeychainStatus::success)
            return;
        // Another process added the item between our update and add: write over it instead.
        if (status != KeychainStatus::duplicateItem)
            break;
    }
    fail(QStringLiteral("安全存储写入失败（%1）"), status);
}

void prepareBackgroundCloudSession()
{
    const auto backend = KeychainBackend::system();
    for (const QString& account : backgroundCloudAccounts) {
        // No value is passed, only the new class. A failure on the first account throws before the
        // second is tried; calling again simply asks for the same class.
        const int status = backend->update(attributes(account, true),
                                           {std::nullopt, KeychainAccessibility::afterFirstUnlockThisDeviceOnly});
        if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound)
            fail(QStringLiteral("无法准备锁屏同步凭证（%1），请解锁后重试"), status);
    }
}

} // namespace tavrin::SecureKeychain
