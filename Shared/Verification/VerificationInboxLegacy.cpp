// The earlier inbox of the app: read once per start while unmerged, and merged by its owner's rules.
#include "Shared/Verification/VerificationInboxLegacy.h"

#include "Platform/Core/Log.h"
#include "Platform/Files/AppDirectories.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/System/ProcessRole.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/SealedFile.h"
#include "Shared/Model/Settings/SecureKeychain.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace tavrin::VerificationInboxLegacy {

namespace {

// Set by the first failed import of this start of the app.
std::atomic<bool> legacyFailedThisRun{false};

QString path(const QString& directory, const QString& name)
{
    return directory + QLatin1Char('/') + name;
}

} // namespace

// A false result covers both nothing to import and a failed import, and in either case state is
// untouched, because merge is the only step here that changes it. runTransaction calls this for
// each transaction and writes the marker only after a true result, so the checks that need no key
// come first.
bool importInto(const QString& directory, const QString& label, VerificationInboxState& state,
                const std::optional<QString>& owner, Date now)
{
    if (CurrentProcess::role() != ProcessRole::app || legacyFailedThisRun.load()
        || FileProtection::exists(path(directory, markerName)))
        return false;
    QString legacyPath;
    try {
        legacyPath = path(AppDirectories::applicationSupport(), filePath);
    } catch (const FileError&) {
        // An unresolved directory does not set legacyFailedThisRun, so a later transaction looks
        // again.
        return false;
    }
    if (!FileProtection::exists(legacyPath))
        return false;
    try {
        // A missing key is raised as an exception so that it takes the same path as an unreadable
        // or undecodable file: one log line, and no second attempt in this run.
        const auto key = SecureKeychain::get(keyAccount, false);
        if (!key)
            throw ClipboardFailure::unavailable(QStringLiteral("旧验证码密钥暂不可用，原记录已保留"));
        const auto legacy = VerificationInboxState::decode(SealedFile::read(legacyPath, *key, label));
        return merge(legacy, state, owner, now);
    } catch (const std::exception& failure) {
        // The earlier file stays as it is; the live operation goes on without it.
        if (!legacyFailedThisRun.exchange(true))
            qCWarning(lcVerification).noquote()
                << Log::line("legacy_inbox_import", {{"result", QStringLiteral("failed")},
                                                     {"reason", QString::fromUtf8(failure.what())}});
        return false;
    }
}

// All three owners must be equal, and two absent owners count as equal, so a signed-out inbox
// merges only into a signed-out one. Nothing is changed before that check.
bool merge(const VerificationInboxState& legacy, VerificationInboxState& state, const std::optional<QString>& owner,
           Date now)
{
    if (legacy.owner != owner || state.owner != owner)
        return false;
    state.hiddenBefore = std::max(state.hiddenBefore, legacy.hiddenBefore);
    // The later clear wins together with its id; on equal times the one in state stays. With 500
    // in state and 900 in legacy, the 900 clear is taken over. Without a clear in state, a legacy
    // one counts only if its time is above 0.
    if (legacy.clear && ((!state.clear && legacy.clear->before > 0) || (state.clear && state.clear->before < legacy.clear->before)))
        state.clear = legacy.clear;
    const std::int64_t boundary = state.clear ? std::max(state.hiddenBefore, state.clear->before)
                                              : std::max<std::int64_t>(state.hiddenBefore, 0);
    for (const VerificationCode& record : legacy.records) {
        // The boundary itself is excluded: with a boundary of 900, a code received at 900 is
        // skipped and one at 901 goes on.
        if (!record.isValid(now) || record.receivedAt.truncatedUnixMilliseconds() <= boundary)
            continue;
        // The search runs over the growing list, so a repeat within the legacy records is caught
        // as well.
        const bool known = std::any_of(state.records.begin(), state.records.end(), [&](const VerificationCode& current) {
            return current.fingerprint == record.fingerprint || record.sameDelivery(current);
        });
        if (known)
            continue;
        state.records.push_back(record);
        if (legacy.pendingIDs.contains(record.id))
            state.pendingIDs.insert(record.id);
    }
    // The boundary may have risen through the legacy values, so the records state already held are
    // checked against it too.
    std::erase_if(state.records,
                  [&](const VerificationCode& record) { return record.receivedAt.truncatedUnixMilliseconds() <= boundary; });
    // The cap can remove records, so the marks are cleaned after it.
    VerificationInboxState::orderAndCap(state.records);
    state.dropOrphanedMarks();
    if (legacy.lastCapture && (!state.lastCapture || *legacy.lastCapture > *state.lastCapture))
        state.lastCapture = legacy.lastCapture;
    if (!state.pendingIDs.empty())
        state.cloudState = QStringLiteral("等待上传");
    // True even if no code was added: the caller then writes the marker and the import is
    // finished.
    return true;
}

} // namespace tavrin::VerificationInboxLegacy
