// The history facade for screens and extensions, and the one-time import of the older plain history.
#include "Shared/Model/Capture/LocalHistory.h"

#include "Platform/Files/AppDirectories.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Json/JsonView.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/DeviceKind.h"

#include <QFile>
#include <QSet>

namespace tavrin::LocalHistory {

namespace {

const QString previewDirectoryName = QStringLiteral("ProtectedPreview");
const QString legacyDirectoryName = QStringLiteral("Clipboard");
const QString legacyListName = QStringLiteral("history.json");


std::vector<Clip> readLegacyList(const QString& path)
{
    const JsonView::Document document(FileProtection::readAll(path));
    const JsonView list = document.root();
    if (!list.isArray())
        throw DecodeError("legacy history is not a JSON array");
    std::vector<Clip> records;
    for (const auto record : list.array("history"))
        records.push_back(Clip::fromView(JsonView(record)));
    return records;
}

} // namespace

HistoryStore& store()
{
    return HistoryStore::shared();
}

std::vector<Clip> load()
{
    HistoryWatch unused;
    return load(unused);
}

std::vector<Clip> load(HistoryWatch& watch)
{
    return loadState(watch).records;
}

HistoryState loadState(HistoryWatch& watch)
{
    HistoryStore& history = store();
    // The process's store lives until exit, and the exit hook stops the worker before that: the
    // worker's handle need not own it.
    ImageImport::scheduleTitles(std::shared_ptr<HistoryStore>(std::shared_ptr<void>(), &history));
    return history.snapshot(watch);
}

void save(const std::vector<Clip>& records, const std::vector<Clip>& previous)
{
    store().update(records, previous);
}

QString directory()
{
    const QString path = AppDirectories::temporary() + QLatin1Char('/') + previewDirectoryName;
    FileProtection::ensureDirectory(path);
    return path;
}

QString imageURL(const QString& name)
{
    if (!HistoryStore::isBlobName(name))
        throw ClipboardFailure::unavailable(QStringLiteral("图片标识无效"));
    const QString path = directory() + QLatin1Char('/') + name;
    // A decrypted copy is reused until the preview directory is deleted.
    if (FileProtection::exists(path))
        return path;
    FileProtection::writeAtomically(path, store().blob(name));
    return path;
}

Clip importPhoto(const QByteArray& data)
{
    const ImageImport::Normalized image = ImageImport::normalize(data);
    const QString name = Uuid::upperText(Uuid::random()) + QStringLiteral(".png");
    store().putBlob(image.data, name);
    const QString title = ImageImport::placeholderTitle(image.width, image.height);
    Clip clip(title, title, Clip::Kind::image, QStringLiteral("照片"), QStringLiteral("刚刚"), DeviceKind::local(),
              false, name);
    clip.fingerprint = ImageImport::fingerprint(image.data);
    return clip;
}

void migrateLegacy()
{
    HistoryStore& history = store();
    if (history.snapshot().legacyMigrated)
        return;

    const QString legacyDirectory = AppDirectories::applicationSupport() + QLatin1Char('/') + legacyDirectoryName;
    const QString listPath = legacyDirectory + QLatin1Char('/') + legacyListName;
    if (!FileProtection::exists(listPath)) {
        history.transaction([](HistoryState& state) { state.legacyMigrated = true; });
        return;
    }

    const std::vector<Clip> legacy = readLegacyList(listPath);

    // Every image is sealed before any record refers to it; a failure here leaves the flag unset
    // and the next start begins again (rewriting the same blobs).
    for (const Clip& record : legacy) {
        if (!record.imageFile)
            continue;
        if (!HistoryStore::isBlobName(*record.imageFile))
            throw ClipboardFailure::unavailable(QStringLiteral("旧图片路径无效"));
        history.putBlob(FileProtection::readAll(legacyDirectory + QLatin1Char('/') + *record.imageFile),
                        *record.imageFile);
    }

    history.transaction([&](HistoryState& state) {
        QSet<QUuid> present;
        for (const Clip& record : state.records)
            present.insert(record.id);
        // Appended after the existing records, in list order, without re-sorting; a record already
        // there (or listed twice) is kept as it is.
        for (const Clip& record : legacy) {
            if (present.contains(record.id))
                continue;
            present.insert(record.id);
            state.records.push_back(record);
        }
        state.legacyMigrated = true;
    });

    // The snapshot folds records of equal fingerprint, so a legacy record may live on under the
    // identifier of the record it was folded into.
    const HistoryState merged = history.snapshot();
    QSet<QUuid> ids;
    QSet<QString> fingerprints;
    for (const Clip& record : merged.records) {
        ids.insert(record.id);
        if (record.fingerprint)
            fingerprints.insert(*record.fingerprint);
    }
    for (const Clip& record : legacy) {
        const bool folded = record.fingerprint && fingerprints.contains(*record.fingerprint);
        if (!ids.contains(record.id) && !folded)
            throw ClipboardFailure::unavailable(QStringLiteral("旧数据迁移尚未完成"));
    }

    for (const Clip& record : legacy) {
        if (record.imageFile)
            QFile::remove(legacyDirectory + QLatin1Char('/') + *record.imageFile);
    }
    FileProtection::remove(listPath);
}

} // namespace tavrin::LocalHistory
