// Holding the read history file and comparing it with what its path names now.
#include "Shared/Model/History/HistoryWatch.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavrin {

namespace {

bool same(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

HistoryWatch::~HistoryWatch()
{
    reset();
}

HistoryWatch::HistoryWatch(HistoryWatch&& other) noexcept
{
    *this = std::move(other);
}

HistoryWatch& HistoryWatch::operator=(HistoryWatch&& other) noexcept
{
    if (this != &other) {
        reset();
        path_ = std::move(other.path_);
        armed_ = std::exchange(other.armed_, false);
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
        inode_ = other.inode_;
        size_ = other.size_;
        modified_ = other.modified_;
        changed_ = other.changed_;
    }
    return *this;
}

void HistoryWatch::reset()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    armed_ = false;
}

void HistoryWatch::watch(const QString& path)
{
    reset();
    path_ = QFile::encodeName(path);
    const int fd = ::open(path_.constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        // No file: the watch says unchanged while there is still none. Any other failure leaves it
        // unarmed, so the next check reloads and meets the failure there.
        armed_ = errno == ENOENT;
        return;
    }
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    device_ = std::uint64_t(st.st_dev);
    inode_ = std::uint64_t(st.st_ino);
    size_ = std::int64_t(st.st_size);
    modified_ = st.st_mtim;
    changed_ = st.st_ctim;
    armed_ = true;
}

bool HistoryWatch::unchanged() const
{
    if (!armed_)
        return false;
    struct stat st {};
    if (::stat(path_.constData(), &st) != 0)
        return fd_ < 0 && errno == ENOENT;
    // Size and times too: a file changed in place by something other than the store also shows.
    return fd_ >= 0 && std::uint64_t(st.st_dev) == device_ && std::uint64_t(st.st_ino) == inode_
        && std::int64_t(st.st_size) == size_ && same(st.st_mtim, modified_) && same(st.st_ctim, changed_);
}

} // namespace tavrin
