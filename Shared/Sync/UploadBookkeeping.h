// What the upload side of the sync loop keeps in the shared history and the tests it runs on it:
// the sealed payload on its queue entry, the acknowledgement, and which captures are still waiting.
#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/History/HistoryState.h"
#include "Shared/Model/History/PendingCapture.h"

#include <QSet>
#include <QString>
#include <cstdint>

namespace tavrin::UploadBookkeeping {

// Ids of the owner's pending captures that are quick uploads.
QSet<QString> queuedText(const HistoryState& state, const QString& owner);

// A metadata change of the same content is still queued for the owner (absent fingerprints match).
bool hasPendingMetadata(const HistoryState& state, const PendingCapture& capture, const QString& owner);

// Another capture of the owner is queued besides the one being uploaded.
bool otherCaptureWaiting(const HistoryState& state, const PendingCapture& capture, const QString& owner);

// A quick capture of `owner` is queued.
bool quickCaptureWaiting(const HistoryState& state, const QString& owner);

// A quick capture of `owner` that the failed cycle had not seen is queued.
bool newQuickCaptureWaiting(const HistoryState& state, const QString& owner, const QSet<QString>& queuedText);

// Milliseconds from `from` to `now`, truncated, never below 0.
std::int64_t elapsedMilliseconds(Date from, Date now);

// The request data with every member of `extra` added; `extra` wins on a shared key.
json mergeRequestData(json data, const json& extra);

// Transaction body: stores the envelope on the owner's queue entry. Throws CancellationError when
// the owner is no longer active or the entry left the queue.
void keepSealedPayload(HistoryState& state, const QString& owner, const QString& id, const CipherEnvelope& envelope);

// Whether an answer of "publish", "stage" or "commit" confirms anything: "duplicate" or "deleted"
// true, or a decimal "cursor". Anything else must not take the record out of the queue.
bool confirmsUpload(const json& answer);

// Transaction body: takes the uploaded capture out of the owner's queue and lowers the recent
// capture's origin cursor to the stored event's. Never checks the owner, never fails.
void acknowledgeUpload(HistoryState& state, const QString& owner, const PendingCapture& capture, const json& answer);

// Transaction body: takes a capture that can never be sent out of the owner's queue; the record
// itself stays in the history. Returns whether anything was removed.
bool dropUnsendable(HistoryState& state, const QString& owner, const QString& id);

// "owner:fingerprint", or "owner:UUID" for a record without fingerprint.
QString recentCaptureKey(const QString& owner, const Clip& clip);

} // namespace tavrin::UploadBookkeeping
