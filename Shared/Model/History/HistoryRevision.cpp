// Reads the history file's modification time, size and file number, and the count of its writes
// kept beside it.
#include "Shared/Model/History/HistoryRevision.h"

#include "Platform/Files/FileProtection.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

// The counter file holds one native 64-bit number, rewritten in place: it need not survive a
// crash, only differ between two readings that straddle a write.
std::uint64_t readCounter(int fd)
{
    std::uint64_t value = 0;
    return ::pread(fd, &value, sizeof value, 0) == ssize_t(sizeof value) ? value : 0;
}

} // namespace

std::optional<HistoryRevision> HistoryRevision::read(const QString& directory)
{
    const QString path = directory + QStringLiteral("/history.enc");
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return std::nullopt;
        throw FileError(FileProtection::describe(FileProtection::Action::read, path, error), error);
    }
    HistoryRevision revision;
    revision.modified = Date::fromUnixSeconds(double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
    revision.size = std::uint64_t(st.st_size);
    revision.inode = std::uint64_t(st.st_ino);
    const QString counter = directory + QLatin1Char('/') + counterFileName;
    const int fd = ::open(QFile::encodeName(counter).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        revision.writes = readCounter(fd);
        ::close(fd);
    } else if (errno != ENOENT) {
        throw FileError(FileProtection::describe(FileProtection::Action::read, counter, errno), errno);
    }
    return revision;
}

void HistoryRevision::advance(const QString& directory)
{
    const QString path = directory + QLatin1Char('/') + counterFileName;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileError(FileProtection::describe(FileProtection::Action::write, path, errno), errno);
    const std::uint64_t next = readCounter(fd) + 1;
    const bool written = ::pwrite(fd, &next, sizeof next, 0) == ssize_t(sizeof next);
    const int error = errno;
    ::close(fd);
    if (!written)
        throw FileError(FileProtection::describe(FileProtection::Action::write, path, error), error);
}

} // namespace tavrin
