// Taking the data directory's lock with flock, which the kernel drops when the process ends.
#include "Backend/DataDirectoryLock.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace tavrin {

namespace {

// The process id a holder wrote into the lock file, or nothing while it is still writing it.
std::optional<long> holderOf(int descriptor)
{
    char text[32] = {};
    const ssize_t size = ::pread(descriptor, text, sizeof text - 1, 0);
    if (size <= 0)
        return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (pid <= 0 || end == text)
        return std::nullopt;
    return pid;
}

} // namespace

DataDirectoryLock DataDirectoryLock::acquire(const QString& directory)
{
    const QString path = QDir(directory).filePath(QLatin1String(fileName));
    LockFile lock;
    if (const int error = lock.open(path))
        throw std::runtime_error("cannot open the lock file " + path.toStdString() + ": " + std::strerror(error));
    if (const int error = lock.tryLock(LockFile::Mode::exclusive)) {
        if (error != EWOULDBLOCK)
            throw std::runtime_error("cannot lock " + path.toStdString() + ": " + std::strerror(error));
        const std::optional<long> holder = holderOf(lock.descriptor());
        const std::string who = holder ? "another tavrin-cloud (process " + std::to_string(*holder) + ")"
                                       : std::string("another tavrin-cloud");
        throw std::runtime_error(who + " is already using the data directory " + directory.toStdString()
                                 + "; stop it first, or give this one its own --data");
    }
    const int fd = lock.descriptor();
    const std::string pid = std::to_string(long(::getpid())) + "\n";
    // The id only makes the refusal message clearer; the lock itself is what keeps servers apart.
    const bool recorded = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == ssize_t(pid.size());
    static_cast<void>(recorded);
    return DataDirectoryLock(std::move(lock));
}

} // namespace tavrin
