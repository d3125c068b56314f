// New pictures are created exclusively, so two saves at the same second never overwrite each other.
#include "Platform/Photos/PicturesFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <unistd.h>

namespace tavrin {

// Saves images as new PNG files in one folder and tells whether that folder can take them. The
// path set here is the only state. add() does not depend on an earlier authorization request: it
// makes the folder itself and reports trouble through its result.
PicturesFolder::PicturesFolder(QString folder) : folder_(std::move(folder)) {}

QString PicturesFolder::location()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return path.isEmpty() ? QDir::homePath() : path;
}

PicturesFolder& PicturesFolder::system()
{
    static PicturesFolder pictures(location());
    return pictures;
}

PhotoLibrary::Authorization PicturesFolder::requestAddOnlyAuthorization()
{
    if (!QFileInfo(folder_).isDir() && !QDir().mkpath(folder_)) {
        // Nothing to write into: refused by the parent's permissions, or by the system.
        const QByteArray parent = QFile::encodeName(QFileInfo(folder_).absolutePath());
        // errno counts only after access() has failed, which the order of the && ensures. A parent
        // that is itself missing gives ENOENT and so ends as restricted.
        const bool refused = ::access(parent.constData(), W_OK) != 0 && errno == EACCES;
        return refused ? Authorization::denied : Authorization::restricted;
    }
    // Creating a file in a folder takes both write and search permission on it.
    if (::access(QFile::encodeName(folder_).constData(), W_OK | X_OK) == 0)
        return Authorization::authorized;
    return errno == EROFS ? Authorization::restricted : Authorization::denied;
}

bool PicturesFolder::add(const QImage& image)
{
    if (image.isNull() || !QDir().mkpath(folder_))
        return false;
    const QString stem = QStringLiteral("Tavrin ")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    // Tries the plain name, then " 2" up to " 999", and gives up after that.
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString name = attempt == 1 ? stem : stem + QLatin1Char(' ') + QString::number(attempt);
        QFile file(folder_ + QLatin1Char('/') + name + QStringLiteral(".png"));
        // NewOnly checks and creates in one step, so another process cannot take the name in
        // between. Failure without an existing file has another cause, which a new name would not
        // cure.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists())
                continue;
            return false;
        }
        // flush() must come before fsync(), which sees only what has left QFile's buffer. On
        // failure the partial file is removed.
        if (!image.save(&file, "PNG") || !file.flush() || ::fsync(file.handle()) != 0) {
            file.remove();
            return false;
        }
        return true;
    }
    return false;
}

QUrl PicturesFolder::settingsUrl() const
{
    // The nearest folder that exists, so the file manager has something to open.
    QFileInfo info(folder_);
    // The root folder is its own parent, which ends the climb.
    while (!info.isDir() && info.absolutePath() != info.absoluteFilePath())
        info = QFileInfo(info.absolutePath());
    return QUrl::fromLocalFile(info.absoluteFilePath());
}

} // namespace tavrin
