// Reads the history file's modification time, size and file number.
#include "Shared/Model/HistoryRevision.h"

#include "Platform/FileProtection.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tavrin {

std::optional<HistoryRevision> HistoryRevision::read(const QString& directory)
{
    const QString path = directory + QStringLiteral("/history.enc");
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // errno is copied at once, since the calls that build the message could overwrite it.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return std::nullopt;
        throw FileError(QStringLiteral("cannot read attributes of %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))),
                        error);
    }
    HistoryRevision revision;
    // Seconds and nanoseconds join in one double: 12 s and 500,000,000 ns give 12.5. For times
    // above a billion seconds a double resolves only about a quarter of a microsecond.
    revision.modified = Date::fromUnixSeconds(double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
    revision.size = std::uint64_t(st.st_size);
    revision.inode = std::uint64_t(st.st_ino);
    return revision;
}

} // namespace tavrin
