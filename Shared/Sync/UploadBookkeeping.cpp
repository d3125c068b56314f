// Upload bookkeeping on the shared history.
#include "Shared/Sync/UploadBookkeeping.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Sync/SyncAnswer.h"

#include <algorithm>
#include <cmath>

namespace tavrin::UploadBookkeeping {

// Tests and edits the pending queue for the upload phase, keeping no state of its own: the history
// and the cloud's answers come in as arguments. The tests match on the owner, so entries queued
// for another account in the same history are passed over. During an upload, keepSealedPayload
// first puts the sealed bytes on the queue entry, confirmsUpload then judges the answer, and
// acknowledgeUpload removes the entry. dropUnsendable is the other way out, for a capture that
// cannot be sent.
QSet<QString> queuedText(const HistoryState& state, const QString& owner)
{
    QSet<QString> ids;
    for (const PendingCapture& p : state.pending) {
        if (p.owner == owner && p.isQuickUpload())
            ids.insert(p.id);
    }
    return ids;
}

bool hasPendingMetadata(const HistoryState& state, const PendingCapture& capture, const QString& owner)
{
    return std::any_of(state.metadataPending.begin(), state.metadataPending.end(), [&](const auto& entry) {
        return entry.owner == owner && entry.payload.fingerprint == capture.clip.fingerprint;
    });
}

bool otherCaptureWaiting(const HistoryState& state, const PendingCapture& capture, const QString& owner)
{
    return std::any_of(state.pending.begin(), state.pending.end(),
                       [&](const PendingCapture& p) { return p.owner == owner && p.id != capture.id; });
}

bool quickCaptureWaiting(const HistoryState& state, const QString& owner)
{
    return std::any_of(state.pending.begin(), state.pending.end(),
                       [&](const PendingCapture& p) { return p.owner == owner && p.isQuickUpload(); });
}

bool newQuickCaptureWaiting(const HistoryState& state, const QString& owner, const QSet<QString>& queuedText)
{
    return std::any_of(state.pending.begin(), state.pending.end(), [&](const PendingCapture& p) {
        return p.owner == owner && p.isQuickUpload() && !queuedText.contains(p.id);
    });
}

std::int64_t elapsedMilliseconds(Date from, Date now)
{
    const double ms = std::trunc((now.referenceSeconds() - from.referenceSeconds()) * 1000);
    // Written as a negation so that NaN gives 0 too, as does a clock that was set back. A gap of
    // 1.2349 s gives 1234.
    if (!(ms > 0))
        return 0;
    // Converting a double beyond the int64 range is undefined, so the bound sits a little below
    // INT64_MAX (about 9.223e18).
    return ms >= 9.2e18 ? INT64_MAX : std::int64_t(ms);
}

json mergeRequestData(json data, const json& extra)
{
    // A null or other non-object `extra` leaves the data as it is.
    if (extra.is_object()) {
        for (auto it = extra.begin(); it != extra.end(); ++it)
            data[it.key()] = it.value();
    }
    return data;
}

void keepSealedPayload(HistoryState& state, const QString& owner, const QString& id, const CipherEnvelope& envelope)
{
    // Both checks come before the write, so a throw leaves the entry without the new envelope.
    if (state.activeOwner != owner)
        throw CancellationError();
    auto entry = std::find_if(state.pending.begin(), state.pending.end(),
                              [&](const PendingCapture& p) { return p.id == id && p.owner == owner; });
    if (entry == state.pending.end())
        throw CancellationError();
    entry->envelope = envelope;
}

bool confirmsUpload(const json& answer)
{
    return SyncAnswer::isTrue(answer, "duplicate") || SyncAnswer::isTrue(answer, "deleted")
        || SyncAnswer::cursor(answer, "cursor").has_value();
}

QString recentCaptureKey(const QString& owner, const Clip& clip)
{
    return owner + QLatin1Char(':') + clip.fingerprint.value_or(Uuid::upperText(clip.id));
}

void acknowledgeUpload(HistoryState& state, const QString& owner, const PendingCapture& capture, const json& answer)
{
    if (SyncAnswer::flag(answer, "duplicate") == false) {
        if (const auto cursor = SyncAnswer::cursor(answer, "cursor")) {
            auto recent = state.recentCaptures.find(recentCaptureKey(owner, capture.clip));
            // An absent origin cursor counts as UINT64_MAX, so the first answer sets it. After
            // that the lower value wins: with 120 kept, an answer of 95 gives 95 and one of 130
            // leaves 120.
            if (recent != state.recentCaptures.end())
                recent->second.originCursor = std::min(recent->second.originCursor.value_or(UINT64_MAX), *cursor);
        }
    }
    // An entry that is already gone is no error here.
    std::erase_if(state.pending, [&](const PendingCapture& p) { return p.id == capture.id && p.owner == owner; });
}

bool dropUnsendable(HistoryState& state, const QString& owner, const QString& id)
{
    return std::erase_if(state.pending, [&](const PendingCapture& p) { return p.id == id && p.owner == owner; }) > 0;
}

} // namespace tavrin::UploadBookkeeping
