// QSaveFile creates its temporary file as open(2) would create the file itself, so the umask
// decides a new file's mode, and it copies an existing file's mode before the rename.
#include "Platform/Files/UserFile.h"

#include "Platform/Files/FileProtection.h"

#include <QSaveFile>
#include <cerrno>

namespace tavrin::UserFile {

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(FileProtection::describe(FileProtection::Action::write, path, errno ? errno : EIO), errno);
    if (file.write(bytes) != bytes.size()) {
        const int error = errno ? errno : EIO;
        file.cancelWriting();
        throw FileError(FileProtection::describe(FileProtection::Action::write, path, error), error);
    }
    if (!file.commit()) {
        const int error = errno ? errno : EIO;
        throw FileError(FileProtection::describe(FileProtection::Action::write, path, error), error);
    }
}

} // namespace tavrin::UserFile
