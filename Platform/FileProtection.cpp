// Owner-only files written atomically, the stand-in for complete file protection.
#include "Platform/FileProtection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <sys/stat.h>

namespace tavrin {

// Turns failed Qt file calls and chmod into FileError exceptions; new content goes to a temporary
// file that takes the target's place only when commit succeeds.
FileError::FileError(const QString& message, int code)
    : std::runtime_error(message.toStdString()), code_(code)
{
}

namespace FileProtection {

void ensureDirectory(const QString& path)
{
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path))
        throw FileError(QStringLiteral("cannot create directory %1").arg(path), errno);
    // Runs for a directory that already existed too, so a looser mode it had is narrowed to 0700.
    if (::chmod(QFile::encodeName(path).constData(), 0700) != 0)
        throw FileError(QStringLiteral("cannot protect directory %1").arg(path), errno);
}

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // The temporary file is created with the umask's mode; narrow it before any byte lands.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        throw FileError(QStringLiteral("cannot protect %1").arg(path));
    }
    // A short write skips commit, and QSaveFile's destructor then discards the temporary file, so
    // path keeps its old bytes.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw FileError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // The code passed here is a QFileDevice error value, while ensureDirectory passes errno, so
    // code() has to be read by which call threw.
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()), int(file.error()));
    return file.readAll();
}

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

} // namespace FileProtection
} // namespace tavrin
