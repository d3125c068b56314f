// The inbox's frame: locks, key, sealed file and owner binding in one transaction that every
// operation runs its change in, and the checks and notices of each operation around it.
#include "Shared/Verification/VerificationInboxStore.h"

#include "BuildConstants.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Files/SharedContainer.h"
#include "Platform/System/NotificationCenter.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/SealedFile.h"
#include "Shared/Model/Settings/SecureKeychain.h"

#include <cstddef>
#include <mutex>

namespace tavrin {

namespace {

// Built from pointer and length, so the constant needs no terminating zero. The same label serves
// for reading and writing the shared inbox and for reading the legacy one, so changing it would
// make files already sealed under it unreadable.
const QString inboxLabel = QString::fromLatin1(BuildConstants::inboxFileLabel.data(),
                                               qsizetype(BuildConstants::inboxFileLabel.size()));

// Created on first use, which C++ makes thread-safe. The mutex is not recursive, so a transaction
// body must not call another operation of the store.
std::mutex& processLock()
{
    static std::mutex lock;
    return lock;
}

QString path(const QString& directory, const QString& name)
{
    return directory + QLatin1Char('/') + name;
}

// No session becomes an absent owner, so being signed out compares like any other account: an
// inbox without an owner matches it.
std::optional<QString> scopedOwnerOf(const std::optional<CloudCredentials>& session)
{
    return session ? std::optional<QString>(session->scopedOwner()) : std::nullopt;
}

void post(const QString& name)
{
    NotificationCenter::defaultCenter().post(name);
}

} // namespace

// Turns the container's FileError into the failure type the other operations raise, with a text
// that can be shown to the user.
QString VerificationInboxStore::directory()
{
    try {
        return path(SharedContainer::root(), directoryName);
    } catch (const FileError&) {
        throw ClipboardFailure::unavailable(QStringLiteral("验证码共享容器不可用，请检查 App Group 配置"));
    }
}

// No item, an empty owner and an expired temporary grant all give an absent session, so callers
// need to handle just one signed-out case.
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

// Open loads the state, binds it to the current account, imports and prunes; body makes its edit;
// write decides whether the file must change. Exceptions pass through to the caller.
void VerificationInboxStore::runTransaction(bool persist, Date now, const std::function<void(State&)>& body)
{
    // Held until the function returns, so threads of this process take turns before they reach the
    // lock file, which orders the processes.
    std::lock_guard processGuard(processLock());
    const QString dir = directory();
    // The lock file lies in this directory, so the directory must exist before the transaction
    // opens it.
    FileProtection::ensureDirectory(dir);
    const QString inboxPath = path(dir, inboxFileName);

    // What the load found, for the decision whether a read must write.
    bool existed = false;
    // These locals are captured by reference and carry what open found over to write, including
    // the key, so the inbox is sealed again with the key it was opened with.
    QByteArray key;
    std::optional<QString> loadedOwner;
    std::size_t loadedRecords = 0;
    std::size_t loadedPending = 0;
    QByteArray loadedBytes;
    std::optional<QString> owner;
    bool merged = false;
    const SealedTransaction<State> sealed{
        .lockPath = path(dir, lockFileName),
        .lockUnavailable = QStringLiteral("验证码共享存储暂不可用"),
        .lockRefused = QStringLiteral("无法锁定验证码共享存储"),
        .sealedPath = inboxPath,
        .open = [&](bool exists) {
            existed = exists;
            key = SealedFile::key(keyAccount, inboxPath, QStringLiteral("验证码密钥暂不可用，请解锁后重试"), true);
            State state;
            if (exists) {
                loadedBytes = SealedFile::read(inboxPath, key, inboxLabel);
                state = State::decode(loadedBytes);
            }
            // Taken before the owner change, the import and the prune, so that their effect shows
            // as a difference in write.
            loadedOwner = state.owner;
            loadedRecords = state.records.size();
            loadedPending = state.pendingIDs.size();

            owner = scopedOwnerOf(credentials(now));
            // After a change of account the whole state is replaced, tombstones and pending marks
            // included, so nothing of the previous account reaches the next one.
            if (state.owner != owner) {
                state = State();
                state.owner = owner;
            }
            // Comes after the binding because merge requires state to belong to owner, and before
            // prune because merge does not look at tombstones: prune then removes imported codes
            // that were deleted here.
            merged = VerificationInboxLegacy::importInto(dir, inboxLabel, state, owner, now);
            state.prune(now);
            return state;
        },
        .write = [&](State& state) {
            // The session is read again because it can change while the body runs. Throwing here
            // leaves the file as it was.
            if (scopedOwnerOf(credentials(now)) != owner)
                throw CancellationError();
            // Lets a read save what loading changed: 12 records loaded and 10 left after the prune
            // means a write. Expired tombstones alone do not cause one, as they are not compared.
            const bool write = persist || !existed || merged || state.owner != loadedOwner
                || state.records.size() != loadedRecords || state.pendingIDs.size() != loadedPending;
            if (!write)
                return false;
            // An edit that changes nothing (the same status again, an exchange that brought nothing)
            // leaves the file alone: other processes reload only on a change.
            const QByteArray bytes = state.encode();
            // A merge is exempt even with equal bytes, because the marker below must still be
            // written.
            if (existed && !merged && bytes == loadedBytes)
                return false;
            SealedFile::write(inboxPath, bytes, key, inboxLabel);
            // The marker must follow the inbox. If the write fails, the import is tried again
            // later; with the marker first, the earlier codes would be lost to the shared inbox.
            if (merged)
                FileProtection::writeAtomically(path(dir, legacyMarkerName), QByteArray());
            return true;
        },
        .notify = {},
    };
    sealed.run(body);
}

// Goes through the full transaction, so even a read takes both locks and can fail on a missing key
// or container.
VerificationInboxStore::State VerificationInboxStore::read(Date now)
{
    return transaction(false, now, [](State& state) { return state; });
}

void VerificationInboxStore::capture(const VerificationCode& code, const std::optional<QString>& mailbox,
                                     const std::optional<QString>& expectedOwner, Date now)
{
    if (!code.isValid(now))
        throw ClipboardFailure::unavailable(QStringLiteral("验证码格式或有效期无效"));
    const auto session = credentials(now);
    // Sync must be on and a recovery key present, since a captured code is meant for upload.
    if (!session || !session->enabled || !session->recoveryKey)
        throw ClipboardFailure::unavailable(QStringLiteral("请登录并开启云同步后接收短信验证码"));
    // Checked before the temporary grant, so a worker of another account gets a cancellation and
    // not a message about this session.
    if (expectedOwner && *expectedOwner != session->scopedOwner())
        throw CancellationError();
    if (session->temporary)
        throw ClipboardFailure::unavailable(QStringLiteral("请在正式账号设备上设置短信自动化"));
    // The account checked above must still own the inbox once it is bound inside the lock: a worker
    // of an account that was just signed out must not write into the next account's inbox.
    const QString owner = expectedOwner.value_or(session->scopedOwner());
    transaction(true, now, [&](State& state) { VerificationInboxEdits::capture(state, owner, code, mailbox, now); });
}

void VerificationInboxStore::remove(const QString& id, Date now)
{
    if (!Uuid::parse(id))
        throw ClipboardFailure::unavailable(QStringLiteral("验证码标识无效"));
    // Read before the transaction and handed to the edit; runTransaction reads the session again
    // for the owner.
    const auto session = credentials(now);
    transaction(true, now, [&](State& state) { VerificationInboxEdits::remove(state, id, session, now); });
    post(NotificationName::verificationCloudChanged);
    post(NotificationName::verificationInboxChanged);
}

void VerificationInboxStore::clear(Date now)
{
    const auto session = credentials(now);
    transaction(true, now, [&](State& state) { VerificationInboxEdits::clear(state, session, now); });
    // Reached only if the transaction did not throw, so a failed clear is not announced.
    post(NotificationName::verificationCloudChanged);
}

// persist is true here, yet the comparison of bytes in runTransaction still applies: if the edit
// leaves the state as loaded, the file is not rewritten.
void VerificationInboxStore::acknowledge(const QString& owner, const QString& id, Date now)
{
    transaction(true, now, [&](State& state) { VerificationInboxEdits::acknowledge(state, owner, id); });
}

void VerificationInboxStore::acknowledgeDeletion(const QString& owner, const QString& id, Date now)
{
    transaction(true, now, [&](State& state) { VerificationInboxEdits::acknowledgeDeletion(state, owner, id); });
}

void VerificationInboxStore::status(const QString& owner, const QString& message, Date now)
{
    transaction(true, now, [&](State& state) { VerificationInboxEdits::status(state, owner, message); });
}

// The whole exchange result goes into one transaction, so readers see either all of it or none.
// The session is not read here; owner comes from the caller and is passed on to the edit.
void VerificationInboxStore::apply(const QString& owner, const std::vector<VerificationCode>& records,
                                   std::int64_t before, const std::optional<QString>& clearID,
                                   const std::vector<QString>& deletedIDs, Date now)
{
    transaction(true, now, [&](State& state) {
        VerificationInboxEdits::apply(state, owner, records, before, clearID, deletedIDs, now);
    });
}

} // namespace tavrin
