// The one store of the clip history: the sealed state file, its locks, its key and the sealed image
// blobs, shared by every Tavrin program on the device, plus the rules that run inside its transactions,
// each set of them in a header of its own.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Model/Wire/CaptureOriginPayload.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/History/BlobFiles.h"
#include "Shared/Model/History/CaptureRules.h"
#include "Shared/Model/History/EnvelopeFiles.h"
#include "Shared/Model/History/HistoryRecords.h"
#include "Shared/Model/History/HistoryState.h"
#include "Shared/Model/History/HistoryWatch.h"
#include "Shared/Model/History/MetadataRules.h"
#include "Shared/Model/History/OriginRules.h"
#include "Shared/Model/History/RetentionRules.h"
#include "Shared/Model/History/SealedTransaction.h"
#include "Shared/Model/Wire/SharedMetadataPayload.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrin {

class HistoryStore final {
public:
    static inline const QString directoryName = QStringLiteral("History-v1");
    static inline const QString historyFileName = QStringLiteral("history.enc");
    static inline const QString historyLockName = QStringLiteral("history.lock");
    static inline const QString keyLockName = QStringLiteral("key.lock");
    static inline const QString keyAccount = QStringLiteral("history-key");
    // The folder of the sealed forms of pending uploads, one file each, beside the history.
    static inline const QString envelopeDirectoryName = QStringLiteral("pending");
    // Recent captures of the same content within this many seconds fold into one.
    static constexpr double recentWindowSeconds = CaptureRules::recentWindowSeconds;

    // The process's one store in the shared container, made on first use.
    static HistoryStore& shared();
    // Finds or makes the history key of a store directory and opens the store there; shared() calls it
    // once per process, tests call it on directories of their own.
    static std::unique_ptr<HistoryStore> open(const QString& directory);

    // Throws "本地密钥无效" unless key is 32 bytes.
    HistoryStore(const QString& root, const QByteArray& key);
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const QString& root() const { return root_; }
    QString historyPath() const;
    QString envelopeDirectory() const;

    // Reads the state under the exclusive lock, runs body on it and writes the result back, sealed,
    // in one atomic replacement. Nothing is written when anything throws, nor when the result
    // encodes to exactly what was read. Not re-entrant.
    // Sealed forms of pending uploads held inline go to files of their own first, so the history
    // keeps only their names; files no pending upload names any more are removed after the write.
    template <class Body>
    auto transaction(Body&& body) -> std::invoke_result_t<Body&, HistoryState&>;

    // The current state under a shared lock; records that share a fingerprint are folded first.
    HistoryState snapshot();
    // The same, and watch then holds the file the state came from: a reload every second asks
    // watch.unchanged() (one stat) and takes a new snapshot only when it says no.
    HistoryState snapshot(HistoryWatch& watch);

    // Lets go of what reading large histories keeps on this thread for the next read (the file
    // buffer and the JSON parser) and hands the allocator's free pages back to the system. Reads
    // on the main thread do this by themselves once none has come for a few seconds.
    static void releaseMemory();
    // Whether the main thread keeps them for the next read (the default) or lets them go as soon as
    // its event loop turns after a read or a transaction: for a program that stays resident and
    // reads seldom, where megabytes kept between reads cost more than the faults of a fresh read.
    static void keepReadBuffers(bool keep);

    // Runs `listener` on the writing thread after every write of the history file through this
    // object, until its id is removed. A listener must not use the store.
    std::uint64_t addWriteListener(std::function<void()> listener);
    void removeWriteListener(std::uint64_t id);

    // Record order: later capture first, then the greater lower-cased cloud event id (or record id).
    static bool newestFirst(const Clip& a, const Clip& b) { return HistoryRecords::newestFirst(a, b); }
    static void sortRecords(HistoryState& state) { HistoryRecords::sort(state); }
    static void consolidateLocalRecords(const QString& fingerprint, std::optional<Date> capturedAt,
                                        HistoryState& state)
    {
        HistoryRecords::consolidate(fingerprint, capturedAt, state);
    }

    // The sealed text the upload of entry sends: its inline envelope, or the content of its file.
    // None when it has neither, or when its file is gone or fails its size and digest (it is then
    // sealed again); other read failures pass on. Takes no lock: files are written once under a
    // new name and removed only once no state names them.
    std::optional<QByteArray> sealedUpload(const PendingCapture& entry) const { return envelopes_.sealed(entry); }

    QByteArray blob(const QString& name) const { return blobs_.read(name); }
    void putBlob(const QByteArray& bytes, const QString& name) const { blobs_.write(bytes, name); }
    // Throws "图片标识无效" unless name is a UUID with at most one extension.
    QString blobURL(const QString& name) const { return blobs_.path(name); }
    // A UUID stem with at most one extension and no path separator: the only names a blob may have.
    static bool isBlobName(QStringView name) { return BlobFiles::isName(name); }

    // Capture and merge.
    void capture(const Clip& clip, std::optional<std::int64_t> clipboardChange = std::nullopt, bool remote = false,
                 Date now = Date::now());
    static bool mergeCapture(Clip clip, HistoryState& state, bool remote, std::optional<std::uint64_t> cursor,
                             Date now = Date::now())
    {
        return CaptureRules::merge(std::move(clip), state, remote, cursor, now);
    }

    // Retention, editing and clearing.
    static bool isOrdinary(const Clip& clip, const HistoryState& state) { return RetentionRules::isOrdinary(clip, state); }
    static void prune(HistoryState& state, Date now = Date::now()) { RetentionRules::prune(state, now); }
    void update(const std::vector<Clip>& edited, const std::vector<Clip>& previous);
    void clearNormal();
    void collectUnusedBlobs(Date now);

    // Record groups.
    void createGroup(const QString& name);
    void removeGroup(const QUuid& id);

    // Shared metadata queue.
    static void queueMetadata(const CloudProtocol::SharedMetadataPayload& payload, double delay, HistoryState& state)
    {
        MetadataRules::queue(payload, delay, state);
    }
    static std::optional<CloudProtocol::SharedMetadataPayload> metadata(const Clip& clip, const HistoryState& state)
    {
        return MetadataRules::current(clip, state);
    }
    static void rebuildMetadata(const QString& owner, HistoryState& state) { MetadataRules::rebuild(owner, state); }
    void initializeCloudCursor(const QString& owner, const QString& head);

    // Origin cache.
    static void applyOrigin(const CloudProtocol::CaptureOriginPayload& origin, const QString& owner,
                            HistoryState& state)
    {
        OriginRules::apply(origin, owner, state);
    }
    static void restoreOrigin(const QString& fingerprint, const QString& owner, HistoryState& state)
    {
        OriginRules::restore(fingerprint, owner, state);
    }

private:
    void runTransaction(const std::function<void(HistoryState&)>& body, HistoryWatch* watch = nullptr);
    HistoryState readSnapshot(HistoryWatch* watch);
    // The stored state; plaintext, when given, receives the bytes it was decoded from.
    HistoryState readState(QByteArray* plaintext = nullptr) const;
    // Seals and replaces the file unless the state encodes to `previous`; whether it wrote.
    // Writes the inline envelopes of pending uploads to files of their own first.
    bool writeState(HistoryState& state, const std::optional<QByteArray>& previous) const;
    void notifyListeners();
    QString filePath(const QString& name) const;

    QString root_;
    QByteArray key_;
    EnvelopeFiles envelopes_;
    BlobFiles blobs_;
    std::mutex listenersLock_;
    std::uint64_t nextListener_ = 0;
    std::map<std::uint64_t, std::function<void()>> listeners_;
};

template <class Body>
auto HistoryStore::transaction(Body&& body) -> std::invoke_result_t<Body&, HistoryState&>
{
    return SealedTransaction<HistoryState>::returning(
        body, [this](const std::function<void(HistoryState&)>& run) { runTransaction(run); });
}

} // namespace tavrin
