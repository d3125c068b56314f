// The history store's frame: key, locks, the sealed state file and its transaction, snapshot repair,
// and the operations that run the store's rules in one transaction each.
#include "Shared/Model/History/HistoryStore.h"

#include "Platform/Core/Log.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Files/SharedContainer.h"
#include "Platform/Json/JsonView.h"
#include "Platform/System/ProcessMemory.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/GroupRules.h"
#include "Shared/Model/History/HistoryRevision.h"
#include "Shared/Model/History/HistorySealing.h"
#include "Shared/Model/History/SealedFile.h"
#include "Shared/Model/History/StoreLock.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <utility>

namespace tavrin {

namespace {

using HistorySealing::logFailure;

const QString lockUnavailable = QStringLiteral("设备锁定或存储不可用");

// The buffer the last history read of this thread was opened in, read into again by the next one: a
// history of megabytes then maps and faults in no fresh pages on every snapshot.
thread_local QByteArray spareBuffer;

// How long the main thread keeps its read buffers after its last history read: the sync loop and
// the list read again within a second while anything happens, and not at all when nothing does.
// Zero in a program that lets them go after every read.
constexpr int keptBuffersMs = 2000;
std::atomic<int> keepBuffersMs{keptBuffersMs};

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
    timer->start(keepBuffersMs.load());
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

void HistoryStore::keepReadBuffers(bool keep)
{
    keepBuffersMs = keep ? keptBuffersMs : 0;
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

HistoryStore::HistoryStore(const QString& root, const QByteArray& key)
    : root_(root), key_(key), envelopes_(root + QLatin1Char('/') + envelopeDirectoryName, key), blobs_(root, key)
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
    return envelopes_.directory();
}

HistoryState HistoryStore::readState(QByteArray* plaintext) const
{
    const QString path = historyPath();
    if (!FileProtection::exists(path))
        return HistoryState();
    QByteArray opened = HistorySealing::open(path, key_, HistorySealing::historyLabel(),
                                             std::exchange(spareBuffer, QByteArray()));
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
        envelopes_.moveOut(state, written);
        QByteArray plaintext = state.encode();
        // A transaction that changed nothing leaves the file, its revision and the disk alone.
        if (previous && *previous == plaintext)
            return false;
        HistorySealing::checkSealable(plaintext);
        // Every writer holds the history lock, so a temporary file beside the history is a killed writer's.
        FileProtection::removeLeftovers(historyPath());
        // The file's text goes into the room the read of this transaction left.
        QByteArray text = std::exchange(spareBuffer, QByteArray());
        SealedFile::write(historyPath(), std::move(plaintext), key_, HistorySealing::historyLabel(), text);
        spareBuffer = std::move(text);
    } catch (...) {
        envelopes_.removeWritten(written);
        throw;
    }
    envelopes_.removeUnnamed(state);
    try {
        HistoryRevision::advance(root_);
    } catch (const FileError& e) {
        // The history is written; other programs then notice it by its file number and size alone.
        logFailure("history.revision.failed", root_, e.message());
    }
    return true;
}

void HistoryStore::runTransaction(const std::function<void(HistoryState&)>& body, HistoryWatch* watch)
{
    // No file yet reads as an empty state that must still be written once.
    std::optional<QByteArray> previous;
    const SealedTransaction<HistoryState> sealed{
        .lockPath = filePath(historyLockName),
        .lockUnavailable = lockUnavailable,
        .lockRefused = QStringLiteral("无法锁定历史"),
        .sealedPath = historyPath(),
        .open = [&](bool exists) {
            if (exists)
                previous.emplace();
            return readState(previous ? &*previous : nullptr);
        },
        .write = [&](HistoryState& state) {
            if (!HistoryState::isRetentionOption(state.retentionDays))
                throw ClipboardFailure::unavailable(QStringLiteral("无效的历史保留天数"));
            const bool written = writeState(state, previous);
            if (watch)
                watch->watch(historyPath());
            return written;
        },
        .notify = [this] { notifyListeners(); },
    };
    sealed.run(body);
}

void HistoryStore::notifyListeners()
{
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard guard(listenersLock_);
        for (const auto& entry : listeners_)
            listeners.push_back(entry.second);
    }
    for (const auto& listener : listeners)
        listener();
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
    StoreLock lock(filePath(historyLockName), lockUnavailable);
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
                HistoryRecords::consolidate(fingerprint, std::nullopt, current);
            repaired = current;
        },
        watch);
    return std::move(*repaired);
}

void HistoryStore::capture(const Clip& clip, std::optional<std::int64_t> clipboardChange, bool remote, Date now)
{
    transaction([&](HistoryState& state) { CaptureRules::capture(state, clip, clipboardChange, remote, now); });
}

void HistoryStore::update(const std::vector<Clip>& edited, const std::vector<Clip>& previous)
{
    transaction([&](HistoryState& state) { RetentionRules::update(state, edited, previous); });
}

void HistoryStore::clearNormal()
{
    transaction([](HistoryState& state) { RetentionRules::clearNormal(state); });
}

void HistoryStore::collectUnusedBlobs(Date now)
{
    blobs_.removeUnused(snapshot(), now);
}

void HistoryStore::createGroup(const QString& typed)
{
    const QString name = GroupRules::acceptedName(typed);
    transaction([&](HistoryState& state) { GroupRules::create(state, name); });
}

void HistoryStore::removeGroup(const QUuid& id)
{
    transaction([&](HistoryState& state) { GroupRules::remove(state, id); });
}

void HistoryStore::initializeCloudCursor(const QString& owner, const QString& head)
{
    MetadataRules::checkCloudCursor(head);
    transaction([&](HistoryState& state) { MetadataRules::initializeCloudCursor(state, owner, head); });
}

} // namespace tavrin
