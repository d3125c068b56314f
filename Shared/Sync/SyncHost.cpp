// The services every part of the controller gets from its host alike: the steady clock reading,
// the note on a passed-over input, and the remote call raced against the history watcher.
#include "Shared/Sync/SyncHost.h"

#include "Platform/Core/Log.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Sync/PreemptibleCall.h"

#include <chrono>

namespace tavrin {

namespace {

// The remote calls raced against the history watcher. They are made outside any coroutine: g++ 12
// mishandles lambdas that capture a coroutine's own parameters.
PreemptibleCall::Operation rpcOperation(CloudAPI* api, QString action, json data)
{
    return [api, action = std::move(action), data = std::move(data)](
               std::stop_token token) -> QCoro::Task<std::optional<json>> {
        co_return co_await api->rpc(action, data, false, std::move(token));
    };
}

} // namespace

double SyncHost::uptime() const
{
    return std::chrono::duration<double>(clock().steadyNow().time_since_epoch()).count();
}

void SyncHost::noteSkipped(const QString& kind, const std::exception_ptr& failure)
{
    const std::int64_t skipped = countSkipped();
    qCWarning(lcCloudSync).noquote() << Log::line(
        "sync_skipped", {{"kind", kind}, {"reason", failureDetail(failure)}, {"skipped", QString::number(skipped)}});
}

QCoro::Task<json> SyncHost::interruptibleRPC(QString action, json data, HistoryStore& history, QString owner,
                                             QSet<QString> queuedText, std::stop_token stop)
{
    const PreemptibleCall::Operation operation = rpcOperation(&api(), action, data);
    auto answer = co_await PreemptibleCall::run(history, owner, std::move(queuedText), operation, stop, clock());
    if (answer)
        co_return std::move(*answer);
    co_return json::object();
}

} // namespace tavrin
