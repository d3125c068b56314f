// Locates the program's private and per-process directories.
#include "Platform/Files/AppDirectories.h"

#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/System/Info.h"
#include "Platform/Files/SharedContainer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::AppDirectories {

namespace {

// A program identifier as one safe path component.
QString placeName(const QString& text)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    if (safe.match(text).hasMatch())
        return text;
    return QStringLiteral("~") + QString::fromLatin1(Crypto::sha256(text.toUtf8()).toHex());
}

// Creates one directory level 0700 and checks, without following a link, that it is ours.
// The temp folder is shared by every user, so a name there may have been taken first.
void ensureOwnDirectory(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw FileError(FileProtection::describe(FileProtection::Action::createDirectory, path, errno), errno);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        throw FileError(FileProtection::describe(FileProtection::Action::read, path, errno), errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw FileError(QStringLiteral("“%1”不是本用户的私有文件夹，已停止使用。").arg(path));
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        throw FileError(FileProtection::describe(FileProtection::Action::protectDirectory, path, errno), errno);
}

// Folders of processes that ended without cleaning up (a crash, a kill) still hold decrypted copies:
// each is removed once no process of that number is alive. A number reused by another process only
// keeps its folder a while longer.
void removeFoldersOfEndedProcesses(const QString& user, qint64 self)
{
    const QDir parent(user);
    for (const QString& name : parent.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number || pid <= 0 || pid == self || QString::number(pid) != name)
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            QDir(parent.filePath(name)).removeRecursively();
    }
}

} // namespace

QString applicationSupport()
{
    const QString path = SharedContainer::root() + QStringLiteral("/Private/") + placeName(Info::programIdentifier())
        + QStringLiteral("/ApplicationSupport");
    FileProtection::ensureDirectory(path);
    return path;
}

QString temporary()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString user;
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
        user = QDir::cleanPath(runtime) + QStringLiteral("/tavrin");
    else
        user = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/tavrin-") + QString::number(::geteuid());
    ensureOwnDirectory(user);
    const qint64 self = QCoreApplication::applicationPid();
    const QString process = user + QLatin1Char('/') + QString::number(self);
    if (!QFileInfo::exists(process))
        removeFoldersOfEndedProcesses(user, self);
    ensureOwnDirectory(process);
    return process;
}

} // namespace tavrin::AppDirectories
