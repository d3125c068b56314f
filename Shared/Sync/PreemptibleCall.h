// Runs one long remote call of the sync loop beside a watcher of the shared history, so that a
// new quick capture of the owner, written by any process, cuts the call short.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Json/Json.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <stop_token>

namespace tavrin {

class HistoryStore;

namespace PreemptibleCall {

// How often the watcher looks at the history file.
inline constexpr std::chrono::milliseconds watchInterval{100};

using Operation = std::function<QCoro::Task<std::optional<json>>(std::stop_token)>;

// Returns what `operation` returns. Throws SyncPreemption::newEvent as soon as the history holds a
// quick capture of `owner` whose id is not in `queuedText` (also one queued before the call), and
// then stops the operation; the operation's own errors, and the watcher's store errors, pass on.
// The history is decrypted only at the start and when its file changed.
// The caller keeps `operation` alive until the call has finished.
QCoro::Task<std::optional<json>> run(HistoryStore& store, QString owner, QSet<QString> queuedText,
                                     const Operation& operation, std::stop_token stop, Clock& clock);

} // namespace PreemptibleCall
} // namespace tavrin
