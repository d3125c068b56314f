// Owner-only files written atomically and durably, the stand-in for complete file protection.
#include "Platform/Files/FileProtection.h"

#include "Platform/Core/FileDescriptor.h"

#include "Platform/Core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

FileError::FileError(const QString& message, int code)
    : std::runtime_error(message.toStdString()), code_(code), message_(message)
{
}

namespace FileProtection {

namespace {

// The suffix mkstemp fills in; leftovers are recognised by it.
constexpr char temporarySuffix[] = ".XXXXXX";

std::atomic<std::uint64_t> durableWriteCount{0};
std::atomic<std::uint64_t> syncCount{0};

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int writeWhole(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        p += n;
        left -= n;
    }
    return 0;
}

int syncDescriptor(int fd)
{
    int rc;
    syncCount.fetch_add(1, std::memory_order_relaxed);
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// After a rename the directory entry itself must reach the disk too. File systems that cannot
// sync a directory say so with EINVAL; there is nothing more to do on them.
int syncDirectory(const QString& directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    FileDescriptor dir(fd);
    const int error = syncDescriptor(fd);
    return error == EINVAL || error == ENOTSUP ? 0 : error;
}

[[noreturn]] void fail(Action action, const QString& path, int error)
{
    throw FileError(describe(action, path, error), error);
}

} // namespace

bool isNoSpace(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

QString describe(Action action, const QString& path, int error)
{
    const QString file = QDir::toNativeSeparators(path);
    const bool writing = action != Action::read;
    if (writing && isNoSpace(error))
        return QStringLiteral("磁盘空间已满，无法写入“%1”；原有内容未被改动。请释放空间后重试。").arg(file);
    if (action == Action::remove && (error == EROFS || error == EACCES || error == EPERM))
        return error == EROFS ? QStringLiteral("存储为只读，无法删除“%1”。").arg(file)
                              : QStringLiteral("没有删除“%1”的权限。").arg(file);
    if (error == EROFS)
        return writing ? QStringLiteral("存储为只读，无法写入“%1”；原有内容未被改动。").arg(file)
                       : QStringLiteral("存储为只读，无法读取“%1”。").arg(file);
    if (error == EACCES || error == EPERM)
        return writing ? QStringLiteral("没有写入“%1”的权限；原有内容未被改动。").arg(file)
                       : QStringLiteral("没有读取“%1”的权限。").arg(file);
    switch (action) {
    case Action::read:
        return QStringLiteral("无法读取“%1”：%2").arg(file, reason(error));
    case Action::write:
        return QStringLiteral("无法写入“%1”：%2；原有内容未被改动。").arg(file, reason(error));
    case Action::remove:
        return QStringLiteral("无法删除“%1”：%2").arg(file, reason(error));
    case Action::createDirectory:
        return QStringLiteral("无法创建文件夹“%1”：%2").arg(file, reason(error));
    case Action::protectDirectory:
        return QStringLiteral("无法把文件夹“%1”设为仅本人可用：%2").arg(file, reason(error));
    }
    return file;
}

void ensureDirectory(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        // Every level made here is owner-only; the existing ones are left as they are.
        QStringList missing;
        for (QString level = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
             !QFileInfo::exists(level) && level != QDir::rootPath(); level = QFileInfo(level).path())
            missing.prepend(level);
        for (const QString& level : missing) {
            if (::mkdir(QFile::encodeName(level).constData(), 0700) != 0 && errno != EEXIST)
                fail(Action::createDirectory, path, errno);
        }
        if (::stat(native.constData(), &st) != 0)
            fail(Action::createDirectory, path, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        fail(Action::createDirectory, path, ENOTDIR);
    } else if ((st.st_mode & 0777) == 0700) {
        return;
    }
    if (::chmod(native.constData(), 0700) != 0) {
        const int error = errno;
        // A read-only file system keeps what it has; reading must still work there.
        if (error == EROFS && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return;
        fail(Action::protectDirectory, path, error);
    }
}

Counts counts()
{
    return {durableWriteCount.load(std::memory_order_relaxed), syncCount.load(std::memory_order_relaxed)};
}

namespace {

void replace(const QString& path, const QByteArray& bytes, bool durable)
{
    const QString directory = QFileInfo(path).absolutePath();
    QByteArray name = QFile::encodeName(path) + temporarySuffix;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        fail(Action::write, path, errno);
    FileDescriptor file(fd);
    const auto abandon = [&](int error) {
        ::unlink(name.constData());
        fail(Action::write, path, error);
    };
    // mkostemp gives 0600 already; say so explicitly in case a umask or ACL widened it.
    if (::fchmod(fd, 0600) != 0)
        abandon(errno);
    if (const int error = writeWhole(fd, bytes))
        abandon(error);
    if (const int error = durable ? syncDescriptor(fd) : 0)
        abandon(error);
    if (const int error = file.close())
        abandon(error);
    if (::rename(name.constData(), QFile::encodeName(path).constData()) != 0)
        abandon(errno);
    // The new content is in place for every reader now; only its survival of a power cut is in doubt.
    if (const int error = durable ? syncDirectory(directory) : 0)
        qCWarning(lcStorage).noquote() << Log::line("directory.sync.failed", {{"file", path}, {"reason", reason(error)}});
}

} // namespace

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    durableWriteCount.fetch_add(1, std::memory_order_relaxed);
    replace(path, bytes, true);
}

void writeReplaceable(const QString& path, const QByteArray& bytes)
{
    replace(path, bytes, false);
}

void removeLeftovers(const QString& path)
{
    const QFileInfo info(path);
    static const QRegularExpression suffix(QStringLiteral("^\\.[A-Za-z0-9]{6}$"));
    const QString prefix = info.fileName();
    const QDir dir = info.absoluteDir();
    const QStringList candidates = dir.entryList({prefix + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& candidate : candidates) {
        if (suffix.match(QStringView(candidate).mid(prefix.size())).hasMatch())
            ::unlink(QFile::encodeName(dir.filePath(candidate)).constData());
    }
}

QByteArray readAll(const QString& path)
{
    QByteArray bytes;
    readAll(path, bytes);
    return bytes;
}

void readAll(const QString& path, QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(Action::read, path, errno);
    FileDescriptor file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail(Action::read, path, errno);
    if (S_ISDIR(st.st_mode))
        fail(Action::read, path, EISDIR);
    // Read straight into the result; a file that grows meanwhile is read to its end all the same.
    // The room left past the end lets a parser that reads a little ahead (simdjson) read in place.
    // A buffer read into again grows by an eighth to spare, so a file that grows a little still fits.
    const qsizetype size = qsizetype(st.st_size > 0 ? st.st_size : 0) + 64;
    if (bytes.capacity() < size)
        bytes.reserve(bytes.capacity() > 0 ? size + size / 8 : size);
    bytes.resize(size);
    qsizetype used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + used, size_t(bytes.size() - used));
        if (n > 0) {
            used += n;
        } else if (n == 0) {
            bytes.truncate(used);
            return;
        } else if (errno != EINTR) {
            fail(Action::read, path, errno);
        }
    }
}

void remove(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        fail(Action::remove, path, errno);
}

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

} // namespace FileProtection
} // namespace tavrin
