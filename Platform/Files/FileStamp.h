// What one stat says of a file (device, number, size, change and modification times), compared
// with an earlier reading to tell, without reading it, that another process replaced the file.
#pragma once

#include <QString>
#include <cstdint>

namespace tavrin {

struct FileStamp {
    // A missing file reads as a stamp with `exists` false; any other failure as never equal.
    static FileStamp read(const QString& path);

    bool operator==(const FileStamp&) const = default;
    // Equal readings of a readable path: the file was not replaced in between.
    bool sameAs(const FileStamp& other) const { return readable && other.readable && *this == other; }

    bool exists = false;
    bool readable = true;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
};

} // namespace tavrin
