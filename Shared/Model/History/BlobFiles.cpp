// Image blobs: their names, their sealed reads and writes, and the sweep of unused ones.
#include "Shared/Model/History/BlobFiles.h"

#include "BuildConstants.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Files/FileProtection.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistorySealing.h"
#include "Shared/Model/History/SealedFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace tavrin {

namespace {

const QString blobLabel = QString::fromLatin1(BuildConstants::blobLabel.data(), qsizetype(BuildConstants::blobLabel.size()));

} // namespace

BlobFiles::BlobFiles(const QString& directory, const QByteArray& key) : directory_(directory), key_(key) {}

bool BlobFiles::isName(QStringView name)
{
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return Uuid::parse(dot < 0 ? name : name.left(dot)).has_value();
}

QString BlobFiles::path(const QString& name) const
{
    if (!isName(name))
        throw ClipboardFailure::unavailable(QStringLiteral("图片标识无效"));
    return directory_ + QLatin1Char('/') + name + QStringLiteral(".enc");
}

QByteArray BlobFiles::read(const QString& name) const
{
    const QString file = path(name);
    return HistorySealing::open(file, key_, blobLabel + name);
}

void BlobFiles::write(const QByteArray& bytes, const QString& name) const
{
    HistorySealing::checkSealable(bytes);
    SealedFile::write(path(name), bytes, key_, blobLabel + name);
}

void BlobFiles::removeUnused(const HistoryState& state, Date now) const
{
    QSet<QString> referenced;
    for (const Clip& r : state.records) {
        if (r.imageFile)
            referenced.insert(*r.imageFile);
    }
    for (const PendingCapture& p : state.pending) {
        if (p.clip.imageFile)
            referenced.insert(*p.clip.imageFile);
    }
    for (const auto& [id, r] : state.deletedRecords) {
        if (r.imageFile)
            referenced.insert(*r.imageFile);
    }

    const QFileInfoList entries = QDir(directory_).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString fileName = entry.fileName();
        if (!fileName.endsWith(QStringLiteral(".enc")))
            continue;
        const QString name = fileName.chopped(4);
        // Only blob names: "history.enc" and anything else without a UUID stem is never touched.
        if (!isName(name))
            continue;
        if (referenced.contains(name))
            continue;
        // Blobs are written once and replaced whole, so where the file system keeps no birth
        // time the modification time is the same moment.
        QDateTime created = entry.birthTime();
        if (!created.isValid())
            created = entry.lastModified();
        if (!created.isValid() || now.secondsSince(Date::fromQDateTime(created)) <= 86'400)
            continue;
        // A blob that vanished meanwhile is no failure.
        FileProtection::remove(entry.absoluteFilePath());
    }
}

} // namespace tavrin
