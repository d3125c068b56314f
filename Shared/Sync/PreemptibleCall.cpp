// The history watcher raced against a remote call.
#include "Shared/Sync/PreemptibleCall.h"

#include "Platform/Core/Async.h"
#include "Shared/Model/History/HistoryRevision.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Sync/SyncErrors.h"
#include "Shared/Sync/UploadBookkeeping.h"

namespace tavrin::PreemptibleCall {

namespace {

void throwOnNewCapture(HistoryStore& store, const QString& owner, const QSet<QString>& queuedText)
{
    if (UploadBookkeeping::newQuickCaptureWaiting(store.snapshot(), owner, queuedText))
        throw SyncPreemption(SyncPreemption::Kind::newEvent);
}

QCoro::Task<std::optional<json>> watch(HistoryStore& store, QString owner, QSet<QString> queuedText,
                                       std::optional<HistoryRevision> remembered, std::stop_token stop, Clock& clock)
{
    throwOnNewCapture(store, owner, queuedText);
    for (;;) {
        co_await sleepFor(watchInterval, stop, clock);
        auto current = HistoryRevision::read(store.root());
        if (current == remembered)
            continue;
        remembered = std::move(current);
        throwOnNewCapture(store, owner, queuedText);
    }
}

} // namespace

QCoro::Task<std::optional<json>> run(HistoryStore& store, QString owner, QSet<QString> queuedText,
                                     const Operation& operation, std::stop_token stop, Clock& clock)
{
    // Read before the call starts, so earlier writes alone never trigger a look.
    std::optional<HistoryRevision> remembered = HistoryRevision::read(store.root());
    co_return co_await race(
        stop, [&](std::stop_token token) { return operation(std::move(token)); },
        [&](std::stop_token token) { return watch(store, owner, queuedText, remembered, std::move(token), clock); });
}

} // namespace tavrin::PreemptibleCall
