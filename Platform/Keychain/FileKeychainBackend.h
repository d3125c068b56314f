// A keychain of one 0600 file per item under the container's "Keychain" folder, for tests
// and headless runs: shared access groups under "shared/<group>", each program's own items
// under "private/<program>". Every operation holds an exclusive flock on the folder's lock
// file, so processes sharing the container see each operation whole.
#pragma once

#include "Platform/Keychain/KeychainBackend.h"

#include <optional>
#include <vector>

namespace tavrin {

class FileKeychainBackend : public KeychainBackend {
public:
    // Without a root the folder is SharedContainer::root() + "/Keychain", looked up at each call.
    explicit FileKeychainBackend(std::optional<QString> root = std::nullopt);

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
    QString itemPathIn(const QString& root, const KeychainQuery& query) const;

    std::optional<QString> root_;
};

} // namespace tavrin
