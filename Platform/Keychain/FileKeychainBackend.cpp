// Item files, their JSON form and the folder lock of the file keychain.
#include "Platform/Keychain/FileKeychainBackend.h"

#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/System/Info.h"
#include "Platform/Files/LockFile.h"
#include "Platform/Core/Log.h"
#include "Platform/Files/SharedContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavrin {

namespace {

using nlohmann::json;

// Folder names from outside text: kept when plainly safe, else replaced by a digest.
QString placeName(const QString& text)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    if (safe.match(text).hasMatch())
        return text;
    return QStringLiteral("~") + QString::fromLatin1(Crypto::sha256(text.toUtf8()).toHex());
}

const char* accessibilityName(KeychainAccessibility a)
{
    switch (a) {
    case KeychainAccessibility::whenUnlockedThisDeviceOnly: return "whenUnlockedThisDeviceOnly";
    case KeychainAccessibility::afterFirstUnlockThisDeviceOnly: return "afterFirstUnlockThisDeviceOnly";
    }
    return "";
}

std::optional<KeychainAccessibility> accessibilityFromName(const std::string& name)
{
    for (auto a : {KeychainAccessibility::whenUnlockedThisDeviceOnly, KeychainAccessibility::afterFirstUnlockThisDeviceOnly}) {
        if (name == accessibilityName(a))
            return a;
    }
    return std::nullopt;
}

std::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QByteArray encodeItem(const KeychainQuery& query, const KeychainItem& item)
{
    json o = {{"service", utf8(query.service)},
              {"account", utf8(query.account)},
              {"accessible", accessibilityName(item.accessibility)},
              {"data", utf8(Base64::encode(item.value))}};
    if (query.accessGroup)
        o["accessGroup"] = utf8(*query.accessGroup);
    const std::string text = o.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

// The item, or nothing when the file does not describe exactly this item.
std::optional<KeychainItem> decodeItem(const QByteArray& bytes, const KeychainQuery& query)
{
    const json o = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!o.is_object())
        return std::nullopt;
    const auto text = [&o](const char* key) -> std::optional<std::string> {
        const auto it = o.find(key);
        if (it == o.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    const auto service = text("service"), account = text("account"), accessible = text("accessible"), data = text("data");
    if (!service || !account || !accessible || !data || *service != utf8(query.service) || *account != utf8(query.account))
        return std::nullopt;
    const auto group = text("accessGroup");
    if (o.contains("accessGroup") && !group)
        return std::nullopt;
    if (group != (query.accessGroup ? std::optional(utf8(*query.accessGroup)) : std::nullopt))
        return std::nullopt;
    const auto accessibility = accessibilityFromName(*accessible);
    const auto value = Base64::decode(QString::fromUtf8(data->data(), qsizetype(data->size())));
    if (!accessibility || !value)
        return std::nullopt;
    return KeychainItem{*value, *accessibility};
}

// The identity a file describes, for listing; the item itself is read and checked through find().
std::optional<KeychainQuery> identityOf(const QByteArray& bytes)
{
    const json o = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!o.is_object())
        return std::nullopt;
    const auto service = o.find("service"), account = o.find("account"), group = o.find("accessGroup");
    if (service == o.end() || !service->is_string() || account == o.end() || !account->is_string())
        return std::nullopt;
    if (group != o.end() && !group->is_string())
        return std::nullopt;
    const auto text = [](const json& v) {
        const std::string& t = v.get_ref<const std::string&>();
        return QString::fromUtf8(t.data(), qsizetype(t.size()));
    };
    KeychainQuery query{text(*service), text(*account), std::nullopt};
    if (group != o.end())
        query.accessGroup = text(*group);
    return query;
}

bool isAbsence(int error)
{
    // A missing item, or a missing place: either way there is no item.
    return error == ENOENT || error == ENOTDIR;
}

// Reads the item file with its status: itemNotFound, io for any other failure. With keepOpen, a
// successful read leaves the file open in fd, described by st.
struct FileRead {
    int status;
    QByteArray bytes;
    int error = 0;
    struct stat st {};
    int fd = -1;
};

FileRead readItemFile(const QString& path, bool keepOpen = false)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {isAbsence(errno) ? KeychainStatus::itemNotFound : KeychainStatus::io, {}, errno};
    FileRead result{KeychainStatus::success, {}};
    if (::fstat(fd, &result.st) != 0 || !S_ISREG(result.st.st_mode)) {
        result.status = KeychainStatus::io;
        result.error = S_ISREG(result.st.st_mode) ? errno : EISDIR;
    } else {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                result.bytes.append(buffer, qsizetype(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                result.status = KeychainStatus::io;
                result.error = errno;
                break;
            }
        }
    }
    if (keepOpen && result.status == KeychainStatus::success)
        result.fd = fd;
    else
        ::close(fd);
    return result;
}

// The item at path; with `file`, a found item's read is handed back there with its file open.
KeychainLookup readItem(const QString& path, const KeychainQuery& query, FileRead* file = nullptr)
{
    FileRead read = readItemFile(path, file != nullptr);
    if (read.status == KeychainStatus::io)
        qCWarning(lcStorage).noquote() << Log::line("keychain.item.unreadable",
                                                    {{"account", query.account},
                                                     {"reason", FileProtection::describe(FileProtection::Action::read, path, read.error)}});
    if (read.status != KeychainStatus::success)
        return {read.status, std::nullopt};
    auto item = decodeItem(read.bytes, query);
    if (!item) {
        if (read.fd >= 0)
            ::close(read.fd);
        // The status is all a caller sees; which file is damaged goes to the log.
        qCWarning(lcStorage).noquote() << Log::line("keychain.item.damaged", {{"account", query.account}, {"file", path}});
        return {KeychainStatus::decode, std::nullopt};
    }
    if (file)
        *file = std::move(read);
    return {KeychainStatus::success, std::move(item)};
}

// Items kept in memory per backend: a handful are read again and again (the session and its marker
// around every remote call), and each holds a descriptor.
constexpr std::size_t keptItems = 16;

// The keychain status a file system error number stands for.
int statusOf(int error)
{
    if (FileProtection::isNoSpace(error))
        return KeychainStatus::diskFull;
    if (error == EROFS || error == EACCES || error == EPERM)
        return KeychainStatus::writePermission;
    return KeychainStatus::io;
}

// Called with the folder lock held, so no other writer has a temporary file of this item.
int writeItem(const QString& path, const KeychainQuery& query, const KeychainItem& item)
{
    try {
        const QString place = path.section(QLatin1Char('/'), 0, -2);
        FileProtection::ensureDirectory(place);
        FileProtection::removeLeftovers(path);
        FileProtection::writeAtomically(path, encodeItem(query, item));
    } catch (const FileError& e) {
        // The status is all a caller sees; the words go to the log.
        qCWarning(lcStorage).noquote() << Log::line("keychain.write.failed", {{"account", query.account}, {"reason", e.message()}});
        return statusOf(e.code());
    }
    return KeychainStatus::success;
}

// Runs one operation on the keychain folder while holding its lock; `unusable` when the folder
// or its lock cannot be had.
template <typename Result, typename Operation>
Result underLock(const FileKeychainBackend& backend, Result unusable, Operation operation)
{
    QString root;
    try {
        root = backend.rootPath();
        FileProtection::ensureDirectory(root);
    } catch (const FileError&) {
        return unusable;
    }
    // On a read-only file system the items can still be read under the lock.
    LockFile lock;
    if (lock.open(root + QStringLiteral("/.lock"), LockFile::OnReadOnlyFileSystem::openReadOnly) != 0
        || lock.lock(LockFile::Mode::exclusive) != 0)
        return unusable;
    return operation(root);
}

} // namespace

FileKeychainBackend::FileKeychainBackend(std::optional<QString> root) : root_(std::move(root)) {}

FileKeychainBackend::~FileKeychainBackend() = default;

FileKeychainBackend::Kept::Kept(Kept&& other) noexcept
    : root(std::move(other.root)), place(std::move(other.place)), query(std::move(other.query)),
      path(std::move(other.path)), fd(std::exchange(other.fd, -1)), device(other.device), inode(other.inode),
      mode(other.mode), owner(other.owner), bytes(std::move(other.bytes)), item(std::move(other.item))
{
}

FileKeychainBackend::Kept& FileKeychainBackend::Kept::operator=(Kept&& other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        root = std::move(other.root);
        place = std::move(other.place);
        query = std::move(other.query);
        path = std::move(other.path);
        fd = std::exchange(other.fd, -1);
        device = other.device;
        inode = other.inode;
        mode = other.mode;
        owner = other.owner;
        bytes = std::move(other.bytes);
        item = std::move(other.item);
    }
    return *this;
}

FileKeychainBackend::Kept::~Kept()
{
    if (fd >= 0)
        ::close(fd);
}

QString FileKeychainBackend::rootPath() const
{
    return root_ ? *root_ : SharedContainer::root() + QStringLiteral("/Keychain");
}

QString FileKeychainBackend::rootLocation() const
{
    return root_ ? *root_ : SharedContainer::location() + QStringLiteral("/Keychain");
}

QString FileKeychainBackend::placeOf(const KeychainQuery& query) const
{
    return query.accessGroup ? QStringLiteral("/shared/") + placeName(*query.accessGroup)
                             : QStringLiteral("/private/") + placeName(Info::programIdentifier());
}

QString FileKeychainBackend::itemPath(const KeychainQuery& query) const
{
    return itemPathIn(rootPath(), query);
}

QString FileKeychainBackend::itemPathIn(const QString& root, const KeychainQuery& query) const
{
    const QString place = placeOf(query);
    // Account names are the callers' text: the file name is a digest of the identity, never the text itself.
    const QByteArray identity = query.service.toUtf8() + '\0' + query.account.toUtf8();
    return root + place + QLatin1Char('/') + QString::fromLatin1(Crypto::sha256(identity).toHex()) + QStringLiteral(".item");
}

std::vector<KeychainQuery> FileKeychainBackend::storedQueries()
{
    // Listing makes nothing: no folder, no items.
    if (!QFileInfo::exists(rootPath()))
        return {};
    return underLock(*this, std::vector<KeychainQuery>{}, [&](const QString& root) {
        std::vector<KeychainQuery> queries;
        auto collect = [&](const QString& place, bool shared) {
            const QDir dir(place);
            for (const QString& name : dir.entryList({QStringLiteral("*.item")}, QDir::Files)) {
                const FileRead file = readItemFile(dir.filePath(name));
                const auto query = file.status == KeychainStatus::success ? identityOf(file.bytes) : std::nullopt;
                // Only a file that sits where its own identity puts it.
                if (query && query->accessGroup.has_value() == shared && itemPathIn(root, *query) == dir.filePath(name))
                    queries.push_back(*query);
            }
        };
        const QDir shared(root + QStringLiteral("/shared"));
        for (const QString& group : shared.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            collect(shared.filePath(group), true);
        collect(QFileInfo(itemPathIn(root, {QString(), QString(), std::nullopt})).path(), false);
        return queries;
    });
}

KeychainLookup FileKeychainBackend::find(const KeychainQuery& query)
{
    const QString root = rootLocation();
    const QString place = placeOf(query);
    if (auto kept = keptItem(root, place, query))
        return *kept;
    FileRead file{KeychainStatus::itemNotFound, {}};
    QString path;
    KeychainLookup found = underLock(*this, KeychainLookup{KeychainStatus::io, std::nullopt}, [&](const QString& locked) {
        path = itemPathIn(locked, query);
        return readItem(path, query, &file);
    });
    if (file.fd >= 0) {
        Kept kept;
        kept.root = root;
        kept.place = place;
        kept.query = query;
        kept.path = QFile::encodeName(path);
        kept.fd = file.fd;
        kept.device = file.st.st_dev;
        kept.inode = file.st.st_ino;
        kept.mode = file.st.st_mode;
        kept.owner = file.st.st_uid;
        kept.bytes = std::move(file.bytes);
        kept.item = *found.item;
        keep(std::move(kept));
    }
    return found;
}

std::optional<KeychainLookup> FileKeychainBackend::keptItem(const QString& root, const QString& place,
                                                            const KeychainQuery& query)
{
    std::lock_guard guard(keptLock_);
    const auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) {
        return k.query.account == query.account && k.query.service == query.service
            && k.query.accessGroup == query.accessGroup && k.place == place && k.root == root;
    });
    if (it == kept_.end())
        return std::nullopt;
    // The descriptor keeps the inode read from alive, so no other file can have its number: the same
    // number at the path is the same file. Writers replace the file (a new inode); anything that
    // changes it in place changes its bytes, which are read again through the descriptor.
    struct stat st {};
    bool same = ::stat(it->path.constData(), &st) == 0 && st.st_dev == it->device && st.st_ino == it->inode
        && st.st_mode == it->mode && st.st_uid == it->owner && st.st_size == off_t(it->bytes.size());
    if (same) {
        char small[4096];
        QByteArray large;
        char* data = small;
        const size_t room = size_t(it->bytes.size()) + 1;
        if (room > sizeof small) {
            large.resize(qsizetype(room));
            data = large.data();
        }
        const ssize_t n = ::pread(it->fd, data, room, 0);
        same = n == ssize_t(it->bytes.size()) && std::memcmp(data, it->bytes.constData(), size_t(n)) == 0;
    }
    if (!same) {
        kept_.erase(it);
        return std::nullopt;
    }
    kept_.splice(kept_.begin(), kept_, it);
    return KeychainLookup{KeychainStatus::success, it->item};
}

void FileKeychainBackend::keep(Kept kept)
{
    std::lock_guard guard(keptLock_);
    std::erase_if(kept_, [&](const Kept& k) {
        return k.query.account == kept.query.account && k.query.service == kept.query.service
            && k.query.accessGroup == kept.query.accessGroup && k.place == kept.place && k.root == kept.root;
    });
    kept_.push_front(std::move(kept));
    if (kept_.size() > keptItems)
        kept_.pop_back();
}

int FileKeychainBackend::update(const KeychainQuery& query, const KeychainChanges& changes)
{
    return underLock(*this, KeychainStatus::io, [&](const QString& root) {
        const QString path = itemPathIn(root, query);
        KeychainLookup current = readItem(path, query);
        if (current.status != KeychainStatus::success)
            return current.status;
        KeychainItem item = *current.item;
        if (changes.value)
            item.value = *changes.value;
        if (changes.accessibility)
            item.accessibility = *changes.accessibility;
        return writeItem(path, query, item);
    });
}

int FileKeychainBackend::add(const KeychainQuery& query, const KeychainItem& item)
{
    return underLock(*this, KeychainStatus::io, [&](const QString& root) {
        const QString path = itemPathIn(root, query);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            return KeychainStatus::duplicateItem;
        if (!isAbsence(errno))
            return KeychainStatus::io;
        return writeItem(path, query, item);
    });
}

int FileKeychainBackend::remove(const KeychainQuery& query)
{
    return underLock(*this, KeychainStatus::io, [&](const QString& root) {
        if (::unlink(QFile::encodeName(itemPathIn(root, query)).constData()) == 0)
            return KeychainStatus::success;
        return isAbsence(errno) ? KeychainStatus::itemNotFound : KeychainStatus::io;
    });
}

} // namespace tavrin
