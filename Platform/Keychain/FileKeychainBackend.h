// A keychain of one 0600 file per item under the container's "Keychain" folder, for tests
// and headless runs: shared access groups under "shared/<group>", each program's own items
// under "private/<program>". Every operation that touches the files holds an exclusive flock on
// the folder's lock file, so processes sharing the container see each operation whole.
#pragma once

#include "Platform/Keychain/KeychainBackend.h"

#include <QByteArray>
#include <QString>
#include <list>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace tavrin {

class FileKeychainBackend : public KeychainBackend {
public:
    // Without a root the folder is SharedContainer::root() + "/Keychain", looked up at each call.
    explicit FileKeychainBackend(std::optional<QString> root = std::nullopt);
    ~FileKeychainBackend() override;
    FileKeychainBackend(const FileKeychainBackend&) = delete;
    FileKeychainBackend& operator=(const FileKeychainBackend&) = delete;

    // An item read before is answered from memory while its path still names the very file it was
    // read from (kept open, so its inode cannot be reused) and that file still holds the same bytes;
    // any other change, by whatever process, reads it anew under the lock.
    KeychainLookup find(const KeychainQuery& query) override;
    int update(const KeychainQuery& query, const KeychainChanges& changes) override;
    int add(const KeychainQuery& query, const KeychainItem& item) override;
    int remove(const KeychainQuery& query) override;

    // The identities of the items in the shared places and in this program's own place.
    std::vector<KeychainQuery> storedQueries();

    QString rootPath() const;
    // Where the item of query is kept (it may not exist).
    QString itemPath(const KeychainQuery& query) const;

private:
    // An item as last read, with its file held open (closed with it).
    struct Kept {
        Kept() = default;
        Kept(Kept&& other) noexcept;
        Kept& operator=(Kept&& other) noexcept;
        ~Kept();

        QString root;
        QString place;
        KeychainQuery query;
        QByteArray path;
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        mode_t mode = 0;
        uid_t owner = 0;
        QByteArray bytes;
        KeychainItem item;
    };

    // The folder, without making it (a read that finds it gone takes the locked path, which does).
    QString rootLocation() const;
    QString placeOf(const KeychainQuery& query) const;
    QString itemPathIn(const QString& root, const KeychainQuery& query) const;
    std::optional<KeychainLookup> keptItem(const QString& root, const QString& place, const KeychainQuery& query);
    void keep(Kept kept);

    std::optional<QString> root_;
    std::mutex keptLock_;
    std::list<Kept> kept_;
};

} // namespace tavrin
