// Collector keys and cursors: the process lock first, then the file lock, around keychain access only.
#include "Shared/Mail/MailCollectorStorage.h"

#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Json/Json.h"
#include "Platform/Files/LockFile.h"
#include "Platform/Files/SharedContainer.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/SecureKeychain.h"

#include <mutex>

namespace tavrin::MailCollectorStorage {

namespace {

std::mutex lock;

// The mailbox coordination lock, held until the returned value goes.
LockFile lockCollector(const QString& path)
{
    LockFile file;
    if (file.open(path) != 0)
        throw ClipboardFailure("邮箱协调锁不可用");
    if (file.lock(LockFile::Mode::exclusive) != 0)
        throw ClipboardFailure("邮箱协调失败");
    return file;
}

} // namespace

Cursor Cursor::fromJson(const QByteArray& bytes)
{
    const json value = Json::parse(bytes);
    const json& o = Json::object(value);
    const std::uint64_t uid = Json::unsignedInteger(o, "uid");
    if (uid > std::numeric_limits<quint32>::max())
        throw DecodeError("uid is out of range");
    return {Json::string(o, "validity"), quint32(uid)};
}

QByteArray Cursor::toJson() const
{
    return Json::dump({{"validity", Json::toStd(validity)}, {"uid", uid}});
}

QString name(const QString& owner, const QString& suffix)
{
    return QStringLiteral("mail-collector-v1-") + QString::fromLatin1(Crypto::sha256(owner.toUtf8()).toHex()) + u'-'
           + suffix;
}

void locked(const std::function<void()>& body)
{
    const std::lock_guard guard(lock);
    QString container;
    try {
        container = SharedContainer::root();
    } catch (const FileError&) {
        throw ClipboardFailure("邮箱共享容器不可用");
    }
    const LockFile file = lockCollector(container + QStringLiteral("/mail-collector.lock"));
    body();
}

P256PrivateKey key(const QString& owner)
{
    std::optional<P256PrivateKey> result;
    locked([&] {
        const QString account = name(owner, QStringLiteral("key"));
        if (const auto stored = SecureKeychain::get(account, true)) {
            result = P256PrivateKey::fromRaw(*stored);
            return;
        }
        P256PrivateKey made = P256PrivateKey::generate();
        SecureKeychain::set(made.rawRepresentation(), account, true, false);
        result = made;
    });
    return *result;
}

std::optional<Cursor> cursor(const QString& owner, const QString& mailbox, const std::optional<Cursor>& saving)
{
    std::optional<Cursor> result;
    locked([&] {
        const QString account = name(owner, QStringLiteral("cursor-") + mailbox);
        if (saving) {
            SecureKeychain::set(saving->toJson(), account, true, false);
            result = saving;
            return;
        }
        if (const auto stored = SecureKeychain::get(account, true))
            result = Cursor::fromJson(*stored);
    });
    return result;
}

} // namespace tavrin::MailCollectorStorage
