// One stat of a path as a comparable stamp.
#include "Platform/Files/FileStamp.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace tavrin {

FileStamp FileStamp::read(const QString& path)
{
    FileStamp stamp;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // An unreadable path is never the same as an earlier reading: the caller reads (and reports) again.
        stamp.readable = errno == ENOENT || errno == ENOTDIR;
        return stamp;
    }
    stamp.exists = true;
    stamp.device = std::uint64_t(st.st_dev);
    stamp.inode = std::uint64_t(st.st_ino);
    stamp.size = std::int64_t(st.st_size);
    stamp.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.changedNs = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return stamp;
}

} // namespace tavrin
