// The history store's frame: key, locks, the sealed state file, snapshot repair and image blobs.
#include "Shared/Model/History/HistoryStore.h"

#include "BuildConstants.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Json/JsonView.h"
#include "Platform/Core/Log.h"
#include "Platform/System/ProcessMemory.h"
#include "Platform/Files/SharedContainer.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryRevision.h"
#include "Shared/Model/History/StoreLock.h"
#include "Shared/Model/History/SealedFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

namespace tavrin {

namespace {

const QString historyAad = QString::fromLatin1(BuildConstants::historyFileLabel.data(),
                                               qsizetype(BuildConstants::historyFileLabel.size()));
const QString blobLabel = QString::fromLatin1(BuildConstants::blobLabel.data(), qsizetype(BuildConstants::blobLabel.size()));

// An envelope file is bound to its name, so no file can stand in for another.
QString envelopeAad(const QString& name)
{
    return historyAad + QStringLiteral("/pending/") + name;
}

void logFailure(const char* event, const QString& path, const QString& reason)
{
    qCWarning(lcHistory).noquote() << Log::line(event, {{"file", path}, {"reason", reason}});
}

// Opens a sealed file of the store, saying in words which file could not be opened and why. The
// envelope's own format message is kept as it is, with the file in the log. What the plaintext
// holds is the caller's to decode: it passed the tag, so it is no damage on the disk.
QByteArray openSealed(const QString& path, const QByteArray& key, const QString& aad, QByteArray&& buffer = {})
{
    const QString file = QDir::toNativeSeparators(path);
    try {
        return SealedFile::read(path, key, aad, std::move(buffer));
    } catch (const DecodeError& e) {
        logFailure("history.file.damaged", path, QString::fromUtf8(e.what()));
        throw DecodeError(QStringLiteral("“%1”已损坏，无法读取；文件未被改动。").arg(file).toStdString());
    } catch (const AuthenticationFailure&) {
        logFailure("history.file.unopenable", path, QStringLiteral("authentication failure"));
        throw AuthenticationFailure(
            QStringLiteral("“%1”无法用本机的历史密钥打开：它已损坏，或由另一把密钥加密；文件未被改动。").arg(file).toStdString());
    } catch (const ClipboardFailure& e) {
        logFailure("history.file.unopenable", path, e.errorDescription());
        throw;
    }
}

// Throws before sealing anything that opening would later refuse.
void checkSealable(const QByteArray& plaintext)
{
    if (plaintext.size() > CipherEnvelope::maximumSealedSize - Crypto::aesGcmTagSize)
        throw ClipboardFailure::unavailable(QStringLiteral("本地记录已超出可保存的大小，本次更改未保存"));
}

// The buffer the last history read of this thread was opened in, read into again by the next one: a
// history of megabytes then maps and faults in no fresh pages on every snapshot.
thread_local QByteArray spareBuffer;

// How long the main thread keeps its read buffers after its last history read: the sync loop and
// the list read again within a second while anything happens, and not at all when nothing does.
constexpr int keepBuffersMs = 2000;

// Restarts the main thread's wait to release its read buffers; other threads keep theirs until
// they end.
void releaseWhenIdle()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    static QPointer<QTimer> timer;
    if (!timer) {
        // A child of the application, so it goes with it.
        timer = new QTimer(app);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [] { HistoryStore::releaseMemory(); });
    }
    timer->start(keepBuffersMs);
}

std::mutex& cacheLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

void HistoryStore::releaseMemory()
{
    spareBuffer = QByteArray();
    JsonView::Document::releaseSpare();
    ProcessMemory::returnFreePages();
}

HistoryStore& HistoryStore::shared()
{
    static std::unique_ptr<HistoryStore> cached;
    std::lock_guard guard(cacheLock());
    if (!cached) {
        QString container;
        try {
            container = SharedContainer::root();
        } catch (const FileError& e) {
            logFailure("history.container.unavailable", QString(), e.message());
            throw ClipboardFailure::unavailable(QStringLiteral("共享容器不可用，请检查 App Group 签名配置。"));
        }
        // A failure to make the store directory itself is the file system's, and says so.
        cached = open(container + QLatin1Char('/') + directoryName);
    }
    return *cached;
}

std::unique_ptr<HistoryStore> HistoryStore::open(const QString& directory)
{
    FileProtection::ensureDirectory(directory);
    StoreLock keyLock(directory + QLatin1Char('/') + keyLockName, QStringLiteral("共享存储当前不可用"));
    keyLock.lock(LockFile::Mode::exclusive, QStringLiteral("无法锁定共享存储"));

    const QByteArray key = SealedFile::key(keyAccount, directory + QLatin1Char('/') + historyFileName,
                                           QStringLiteral("本地密钥丢失，原记录未被覆盖。"), false);
    return std::make_unique<HistoryStore>(directory, key);
}

HistoryStore::HistoryStore(const QString& root, const QByteArray& key) : root_(root), key_(key)
{
    if (key_.size() != 32)
        throw ClipboardFailure::unavailable(QStringLiteral("本地密钥无效"));
    FileProtection::ensureDirectory(root_);
}

QString HistoryStore::filePath(const QString& name) const
{
    return root_ + QLatin1Char('/') + name;
}

QString HistoryStore::historyPath() const
{
    return filePath(historyFileName);
}

QString HistoryStore::envelopeDirectory() const
{
    return filePath(envelopeDirectoryName);
}

QString HistoryStore::envelopePath(const QString& name) const
{
    // Names are made here as UUIDs; anything else in a state is damage, never a path.
    if (!Uuid::parse(name))
        throw DecodeError("pending envelope name is not a UUID");
    return envelopeDirectory() + QLatin1Char('/') + name + QStringLiteral(".enc");
}

HistoryState HistoryStore::readState(QByteArray* plaintext) const
{
    const QString path = historyPath();
    if (!FileProtection::exists(path))
        return HistoryState();
    QByteArray opened = openSealed(path, key_, historyAad, std::exchange(spareBuffer, QByteArray()));
    HistoryState state = HistoryState::decode(opened);
    // A transaction keeps what it read to see whether its result changed anything.
    if (plaintext)
        *plaintext = std::move(opened);
    else
        spareBuffer = std::move(opened);
    releaseWhenIdle();
    if (state.version != 1)
        throw ClipboardFailure::unavailable(QStringLiteral("不支持的本地数据版本"));
    return state;
}

bool HistoryStore::writeState(HistoryState& state, const std::optional<QByteArray>& previous) const
{
    std::vector<QString> written;
    try {
        moveEnvelopesOut(state, written);
        QByteArray plaintext = state.encode();
        // A transaction that changed nothing leaves the file, its revision and the disk alone.
        if (previous && *previous == plaintext)
            return false;
        checkSealable(plaintext);
        // Every writer holds the history lock, so a temporary file beside the history is a killed writer's.
        FileProtection::removeLeftovers(historyPath());
        // The file's text goes into the room the read of this transaction left.
        QByteArray text = std::exchange(spareBuffer, QByteArray());
        SealedFile::write(historyPath(), std::move(plaintext), key_, historyAad, text);
        spareBuffer = std::move(text);
    } catch (...) {
        // The history on the disk names what it named before; the files just written name nothing.
        for (const QString& path : written) {
            try {
                FileProtection::remove(path);
            } catch (const FileError& e) {
                logFailure("history.envelope.unremoved", path, e.message());
            }
        }
        throw;
    }
    removeUnnamedEnvelopes(state);
    try {
        HistoryRevision::advance(root_);
    } catch (const FileError& e) {
        // The history is written; other programs then notice it by its file number and size alone.
        logFailure("history.revision.failed", root_, e.message());
    }
    return true;
}

void HistoryStore::moveEnvelopesOut(HistoryState& state, std::vector<QString>& written) const
{
    for (PendingCapture& entry : state.pending) {
        if (!entry.envelope)
            continue;
        const QByteArray sealed = entry.envelope->toBytes();
        checkSealable(sealed);
        const QString name = Uuid::lowerText(Uuid::random());
        const QString path = envelopePath(name);
        try {
            FileProtection::ensureDirectory(envelopeDirectory());
            SealedFile::write(path, sealed, key_, envelopeAad(name));
        } catch (const FileError& e) {
            // Kept inline, as older files hold it: nothing is lost, and the next write tries again.
            logFailure("history.envelope.unwritten", path, e.message());
            continue;
        }
        written.push_back(path);
        entry.envelopeFile = PendingCapture::EnvelopeFile{name, sealed.size(), PendingCapture::EnvelopeFile::digest(sealed)};
        entry.envelope.reset();
    }
}

void HistoryStore::removeUnnamedEnvelopes(const HistoryState& state) const
{
    // Under the exclusive lock, after the write: whatever the new state does not name is an
    // acknowledged or dropped upload's, or a killed writer's.
    const QDir directory(envelopeDirectory());
    if (!directory.exists())
        return;
    QSet<QString> named;
    for (const PendingCapture& entry : state.pending) {
        if (entry.envelopeFile)
            named.insert(entry.envelopeFile->name + QStringLiteral(".enc"));
    }
    for (const QString& file : directory.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (named.contains(file))
            continue;
        try {
            FileProtection::remove(directory.filePath(file));
        } catch (const FileError& e) {
            logFailure("history.envelope.unremoved", directory.filePath(file), e.message());
        }
    }
}

std::optional<QByteArray> HistoryStore::sealedUpload(const PendingCapture& entry) const
{
    if (entry.envelope)
        return entry.envelope->toBytes();
    if (!entry.envelopeFile)
        return std::nullopt;
    const PendingCapture::EnvelopeFile& file = *entry.envelopeFile;
    try {
        const QString path = envelopePath(file.name);
        QByteArray sealed = openSealed(path, key_, envelopeAad(file.name));
        if (sealed.size() != file.size || PendingCapture::EnvelopeFile::digest(sealed) != file.sha256) {
            logFailure("history.envelope.mismatch", path, QStringLiteral("size or digest differs from the history's"));
            return std::nullopt;
        }
        return sealed;
    } catch (const FileError& e) {
        if (e.code() != ENOENT)
            throw;
        logFailure("history.envelope.missing", envelopeDirectory(), e.message());
    } catch (const DecodeError&) {
    } catch (const AuthenticationFailure&) {
    } catch (const ClipboardFailure&) {
        // The envelope's own format message: openSealed logged which file.
    }
    return std::nullopt;
}

void HistoryStore::runTransaction(const std::function<void(HistoryState&)>& body, HistoryWatch* watch)
{
    StoreLock lock(filePath(historyLockName), QStringLiteral("设备锁定或存储不可用"));
    lock.lock(LockFile::Mode::exclusive, QStringLiteral("无法锁定历史"));
    // No file yet reads as an empty state that must still be written once.
    std::optional<QByteArray> previous;
    if (FileProtection::exists(historyPath()))
        previous.emplace();
    HistoryState state = readState(previous ? &*previous : nullptr);
    body(state);
    if (!HistoryState::isRetentionOption(state.retentionDays))
        throw ClipboardFailure::unavailable(QStringLiteral("无效的历史保留天数"));
    const bool written = writeState(state, previous);
    if (watch)
        watch->watch(historyPath());
    if (written) {
        std::vector<std::function<void()>> listeners;
        {
            std::lock_guard guard(listenersLock_);
            for (const auto& entry : listeners_)
                listeners.push_back(entry.second);
        }
        for (const auto& listener : listeners)
            listener();
    }
}

std::uint64_t HistoryStore::addWriteListener(std::function<void()> listener)
{
    std::lock_guard guard(listenersLock_);
    const std::uint64_t id = ++nextListener_;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void HistoryStore::removeWriteListener(std::uint64_t id)
{
    std::lock_guard guard(listenersLock_);
    listeners_.erase(id);
}

HistoryState HistoryStore::snapshot()
{
    return readSnapshot(nullptr);
}

HistoryState HistoryStore::snapshot(HistoryWatch& watch)
{
    return readSnapshot(&watch);
}

HistoryState HistoryStore::readSnapshot(HistoryWatch* watch)
{
    StoreLock lock(filePath(historyLockName), QStringLiteral("设备锁定或存储不可用"));
    lock.lock(LockFile::Mode::shared, QStringLiteral("无法读取历史"));
    HistoryState state = readState();
    // Still under the lock, so this is the file just read.
    if (watch)
        watch->watch(historyPath());

    // Views into the records, which outlive the count: no string is copied for it.
    QHash<QStringView, int> counts;
    counts.reserve(qsizetype(state.records.size()));
    QStringList duplicates;
    for (const Clip& record : state.records) {
        if (record.fingerprint && ++counts[QStringView(*record.fingerprint)] == 2)
            duplicates.append(*record.fingerprint);
    }
    if (duplicates.isEmpty())
        return state;

    // Never wait for the exclusive lock while holding the shared one.
    lock.unlock();
    std::optional<HistoryState> repaired;
    runTransaction(
        [&](HistoryState& current) {
            for (const QString& fingerprint : duplicates)
                consolidateLocalRecords(fingerprint, std::nullopt, current);
            repaired = current;
        },
        watch);
    return std::move(*repaired);
}

bool HistoryStore::newestFirst(const Clip& a, const Clip& b)
{
    const Date past = Date::fromReferenceSeconds(-std::numeric_limits<double>::infinity());
    const Date ta = a.capturedAt.value_or(past);
    const Date tb = b.capturedAt.value_or(past);
    if (ta != tb)
        return ta > tb;
    const QString ka = a.cloudEventID.value_or(Uuid::upperText(a.id)).toLower();
    const QString kb = b.cloudEventID.value_or(Uuid::upperText(b.id)).toLower();
    return ka > kb;
}

void HistoryStore::sortRecords(HistoryState& state)
{
    // The records are kept in order, so mostly only the few just added at the end are out of place.
    // Sorting those and merging them in gives exactly the order a stable sort of the whole list gives.
    auto& records = state.records;
    const auto sorted = std::is_sorted_until(records.begin(), records.end(), newestFirst);
    if (sorted == records.end())
        return;
    std::stable_sort(sorted, records.end(), newestFirst);
    std::inplace_merge(records.begin(), sorted, records.end(), newestFirst);
}

void HistoryStore::consolidateLocalRecords(const QString& fingerprint, std::optional<Date> capturedAt,
                                           HistoryState& state)
{
    std::vector<const Clip*> matching;
    for (const Clip& record : state.records) {
        if (record.fingerprint == fingerprint)
            matching.push_back(&record);
    }
    if (matching.empty())
        return;

    std::vector<const Clip*> candidates;
    for (const Clip* record : matching) {
        if (!record->originDeviceID)
            candidates.push_back(record);
    }
    if (candidates.empty())
        candidates = matching;

    const Date latest = Date::fromReferenceSeconds(std::numeric_limits<double>::infinity());
    const Clip* survivor = candidates.front();
    for (const Clip* record : candidates) {
        if (record->capturedAt.value_or(latest) < survivor->capturedAt.value_or(latest))
            survivor = record;
    }

    Clip merged = *survivor;
    if (capturedAt) {
        merged.capturedAt = capturedAt;
    } else {
        merged.capturedAt.reset();
        for (const Clip* record : matching) {
            if (record->capturedAt && (!merged.capturedAt || *record->capturedAt > *merged.capturedAt))
                merged.capturedAt = record->capturedAt;
        }
    }
    QList<QUuid> groups = survivor->groupIDs.value_or(QList<QUuid>());
    for (const Clip* record : matching) {
        merged.favorite = merged.favorite || record->favorite;
        for (const QUuid& id : record->groupIDs.value_or(QList<QUuid>())) {
            if (!groups.contains(id))
                groups.append(id);
        }
        if (!merged.imageFile && record->imageFile)
            merged.imageFile = record->imageFile;
    }
    merged.groupIDs = std::move(groups);

    QSet<QUuid> ids;
    for (const Clip* record : matching)
        ids.insert(record->id);
    std::erase_if(state.records, [&](const Clip& record) { return ids.contains(record.id); });
    state.records.push_back(merged);
    sortRecords(state);

    // One upload per owner, carrying the merged record.
    QSet<QString> owners;
    std::erase_if(state.pending, [&](PendingCapture& entry) {
        if (entry.clip.fingerprint != fingerprint)
            return false;
        if (owners.contains(entry.owner))
            return true;
        owners.insert(entry.owner);
        entry.clip = merged;
        entry.clearEnvelope();
        return false;
    });

    const QString suffix = QLatin1Char(':') + fingerprint;
    std::optional<Date> lastSeen;
    std::optional<std::uint64_t> originCursor;
    bool removed = false;
    for (auto it = state.recentCaptures.begin(); it != state.recentCaptures.end();) {
        if (!it->first.endsWith(suffix)) {
            ++it;
            continue;
        }
        removed = true;
        if (!lastSeen || it->second.lastSeen > *lastSeen)
            lastSeen = it->second.lastSeen;
        if (it->second.originCursor && (!originCursor || *it->second.originCursor < *originCursor))
            originCursor = it->second.originCursor;
        it = state.recentCaptures.erase(it);
    }
    if (capturedAt || removed) {
        state.recentCaptures[state.ownerPart() + suffix] =
            RecentCapture{capturedAt ? *capturedAt : *lastSeen, merged.id, originCursor};
    }
}

bool HistoryStore::isBlobName(QStringView name)
{
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return Uuid::parse(dot < 0 ? name : name.left(dot)).has_value();
}

QString HistoryStore::blobURL(const QString& name) const
{
    if (!isBlobName(name))
        throw ClipboardFailure::unavailable(QStringLiteral("图片标识无效"));
    return filePath(name + QStringLiteral(".enc"));
}

QByteArray HistoryStore::blob(const QString& name) const
{
    const QString path = blobURL(name);
    return openSealed(path, key_, blobLabel + name);
}

void HistoryStore::putBlob(const QByteArray& bytes, const QString& name) const
{
    checkSealable(bytes);
    SealedFile::write(blobURL(name), bytes, key_, blobLabel + name);
}

} // namespace tavrin
