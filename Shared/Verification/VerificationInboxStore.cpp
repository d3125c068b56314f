// The inbox's transaction: locks, key, sealed file, owner binding, the app's one-time import of its
// earlier inbox, and the load-time prune that every operation starts from.
#include "Shared/Verification/VerificationInboxStore.h"

#include "BuildConstants.h"
#include "Platform/Files/AppDirectories.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Core/Log.h"
#include "Platform/System/ProcessRole.h"
#include "Platform/Files/SharedContainer.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/StoreLock.h"
#include "Shared/Model/History/SealedFile.h"
#include "Shared/Model/Settings/SecureKeychain.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tavrin {

namespace {

const QString inboxLabel = QString::fromLatin1(BuildConstants::inboxFileLabel.data(),
                                               qsizetype(BuildConstants::inboxFileLabel.size()));

std::mutex& processLock()
{
    static std::mutex lock;
    return lock;
}

// A failed import of the earlier inbox is tried once per start of the app, so a lost legacy key
// never blocks the live inbox.
std::atomic<bool> legacyFailedThisRun{false};

QString path(const QString& directory, const QString& name)
{
    return directory + QLatin1Char('/') + name;
}

bool importLegacy(const QString& directory, VerificationInboxStore::State& state, const std::optional<QString>& owner,
                  Date now)
{
    if (CurrentProcess::role() != ProcessRole::app || legacyFailedThisRun.load()
        || FileProtection::exists(path(directory, VerificationInboxStore::legacyMarkerName)))
        return false;
    QString legacyPath;
    try {
        legacyPath = path(AppDirectories::applicationSupport(), VerificationInboxStore::legacyFilePath);
    } catch (const FileError&) {
        return false;
    }
    if (!FileProtection::exists(legacyPath))
        return false;
    try {
        const auto key = SecureKeychain::get(VerificationInboxStore::legacyKeyAccount, false);
        if (!key)
            throw ClipboardFailure::unavailable(QStringLiteral("旧验证码密钥暂不可用，原记录已保留"));
        const auto legacy = VerificationInboxStore::State::decode(SealedFile::read(legacyPath, *key, inboxLabel));
        return VerificationInboxStore::mergeLegacy(legacy, state, owner, now);
    } catch (const std::exception& failure) {
        // The earlier file stays as it is; the live operation goes on without it.
        if (!legacyFailedThisRun.exchange(true))
            qCWarning(lcVerification).noquote()
                << Log::line("legacy_inbox_import", {{"result", QStringLiteral("failed")},
                                                     {"reason", QString::fromUtf8(failure.what())}});
        return false;
    }
}

void prune(VerificationInboxStore::State& state, Date now)
{
    std::erase_if(state.deletedIDs, [&](const auto& tombstone) { return !(tombstone.second > now); });
    std::erase_if(state.records, [&](const VerificationCode& record) {
        return !record.isValid(now) || state.deletedIDs.contains(record.id);
    });
    std::vector<VerificationCode> kept;
    kept.reserve(state.records.size());
    for (VerificationCode& record : state.records) {
        const bool repeated = std::any_of(kept.begin(), kept.end(),
                                          [&](const VerificationCode& earlier) { return record.sameDelivery(earlier); });
        if (!repeated)
            kept.push_back(std::move(record));
    }
    state.records = std::move(kept);
    state.dropOrphanedMarks();
}

std::optional<QString> scopedOwnerOf(const std::optional<CloudCredentials>& session)
{
    return session ? std::optional<QString>(session->scopedOwner()) : std::nullopt;
}

} // namespace

QString VerificationInboxStore::directory()
{
    try {
        return path(SharedContainer::root(), directoryName);
    } catch (const FileError&) {
        throw ClipboardFailure::unavailable(QStringLiteral("验证码共享容器不可用，请检查 App Group 配置"));
    }
}

std::optional<CloudCredentials> VerificationInboxStore::credentials(Date now)
{
    const auto stored = SecureKeychain::get(sessionAccount, true);
    if (!stored)
        return std::nullopt;
    CloudCredentials session = CloudCredentials::fromJson(Json::parse(*stored));
    if (session.owner.isEmpty())
        return std::nullopt;
    if (session.temporary && session.temporary->expired(now.truncatedUnixMilliseconds()))
        return std::nullopt;
    return session;
}

void VerificationInboxStore::runTransaction(bool persist, Date now, const std::function<void(State&)>& body)
{
    std::lock_guard processGuard(processLock());
    const QString dir = directory();
    FileProtection::ensureDirectory(dir);
    StoreLock lock(path(dir, lockFileName), QStringLiteral("验证码共享存储暂不可用"));
    lock.lock(LockFile::Mode::exclusive, QStringLiteral("无法锁定验证码共享存储"));

    const QString inboxPath = path(dir, inboxFileName);
    const bool existed = FileProtection::exists(inboxPath);
    const QByteArray key =
        SealedFile::key(keyAccount, inboxPath, QStringLiteral("验证码密钥暂不可用，请解锁后重试"), true);
    State state;
    if (existed)
        state = State::decode(SealedFile::read(inboxPath, key, inboxLabel));
    const std::optional<QString> loadedOwner = state.owner;
    const std::size_t loadedRecords = state.records.size();
    const std::size_t loadedPending = state.pendingIDs.size();

    const std::optional<QString> owner = scopedOwnerOf(credentials(now));
    if (state.owner != owner) {
        state = State();
        state.owner = owner;
    }
    const bool merged = importLegacy(dir, state, owner, now);
    prune(state, now);

    body(state);

    if (scopedOwnerOf(credentials(now)) != owner)
        throw CancellationError();
    const bool write = persist || !existed || merged || state.owner != loadedOwner
        || state.records.size() != loadedRecords || state.pendingIDs.size() != loadedPending;
    if (!write)
        return;
    SealedFile::write(inboxPath, state.encode(), key, inboxLabel);
    if (merged)
        FileProtection::writeAtomically(path(dir, legacyMarkerName), QByteArray());
}

void VerificationInboxStore::orderAndCap(std::vector<VerificationCode>& records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const VerificationCode& a, const VerificationCode& b) { return a.receivedAt < b.receivedAt; });
    if (records.size() > capacity)
        records.erase(records.begin(), records.end() - std::ptrdiff_t(capacity));
}

bool VerificationInboxStore::mergeLegacy(const State& legacy, State& state, const std::optional<QString>& owner, Date now)
{
    if (legacy.owner != owner || state.owner != owner)
        return false;
    state.hiddenBefore = std::max(state.hiddenBefore, legacy.hiddenBefore);
    if (legacy.clear && ((!state.clear && legacy.clear->before > 0) || (state.clear && state.clear->before < legacy.clear->before)))
        state.clear = legacy.clear;
    const std::int64_t boundary = state.clear ? std::max(state.hiddenBefore, state.clear->before)
                                              : std::max<std::int64_t>(state.hiddenBefore, 0);
    for (const VerificationCode& record : legacy.records) {
        if (!record.isValid(now) || record.receivedAt.truncatedUnixMilliseconds() <= boundary)
            continue;
        const bool known = std::any_of(state.records.begin(), state.records.end(), [&](const VerificationCode& current) {
            return current.fingerprint == record.fingerprint || record.sameDelivery(current);
        });
        if (known)
            continue;
        state.records.push_back(record);
        if (legacy.pendingIDs.contains(record.id))
            state.pendingIDs.insert(record.id);
    }
    std::erase_if(state.records,
                  [&](const VerificationCode& record) { return record.receivedAt.truncatedUnixMilliseconds() <= boundary; });
    orderAndCap(state.records);
    state.dropOrphanedMarks();
    if (legacy.lastCapture && (!state.lastCapture || *legacy.lastCapture > *state.lastCapture))
        state.lastCapture = legacy.lastCapture;
    if (!state.pendingIDs.empty())
        state.cloudState = QStringLiteral("等待上传");
    return true;
}

} // namespace tavrin
