// Listing, downloading, opening and storing the events of a cycle, and the live receive.
#include "Shared/Sync/ReceivePhase.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Json/Json.h"
#include "Platform/Core/Log.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Sync/CloudPayload.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Sync/CloudReceivePolicy.h"
#include "Shared/Sync/EventDownload.h"
#include "Shared/Sync/PreemptibleCall.h"
#include "Shared/Sync/ReceiveBookkeeping.h"
#include "Shared/Sync/RecentSyncQueue.h"
#include "Shared/Sync/SyncAnswer.h"
#include "Shared/Sync/SyncCycle.h"
#include "Shared/Sync/SyncErrors.h"
#include "Shared/Sync/SyncHost.h"
#include "Shared/Sync/SyncLoopState.h"
#include "Shared/Sync/SyncTerms.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

using namespace SyncTerms;

namespace {

bool isTransportOrLocal(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// One piece of an event, unless a newer event was committed since the listing.
PreemptibleCall::Operation pieceOperation(CloudAPI* api, QString id, int part, std::uint64_t head)
{
    return [api, id = std::move(id), part, head](std::stop_token token) -> QCoro::Task<std::optional<json>> {
        const json now = co_await api->rpc(SyncAction::head, json::object(), false, token);
        if (auto cursor = SyncAnswer::cursor(now, "cursor"); cursor && *cursor > head)
            co_return std::nullopt;
        co_return co_await api->recentPart(id, part, head, token);
    };
}

} // namespace

template <class Body>
auto ReceivePhase::transaction(HistoryStore& history, const QString& owner, Body&& body)
{
    const auto withOrigins = [&](HistoryState& s) {
        if (unwrittenOrigins_) {
            for (const CloudProtocol::CaptureOriginPayload& origin : unwrittenOrigins_->opened)
                ReceiveBookkeeping::storeOrigin(s, origin, owner);
            if (unwrittenOrigins_->through)
                ReceiveBookkeeping::advanceOriginCursor(s, owner, *unwrittenOrigins_->through);
        }
        return body(s);
    };
    if constexpr (std::is_void_v<std::invoke_result_t<Body&, HistoryState&>>) {
        history.transaction(withOrigins);
        unwrittenOrigins_.reset();
    } else {
        auto result = history.transaction(withOrigins);
        unwrittenOrigins_.reset();
        return result;
    }
}

void ReceivePhase::writeOrigins(HistoryStore& history, const QString& owner)
{
    if (unwrittenOrigins_)
        transaction(history, owner, [](HistoryState&) {});
}

QCoro::Task<void> ReceivePhase::run(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle,
                                    std::vector<json> backfill, std::stop_token stop)
{
    HistoryStore& history = *cycle.store;
    cycle.pullSnapshot = loop.view.current(history);
    cycle.phase = QStringLiteral("content_pull");
    unwrittenOrigins_.reset();

    const json recentData{{"after", Json::toStd(loop.recentAfter)}};
    const json first = co_await host_.api().rpc(SyncAction::recent, recentData, false, stop);
    host_.valid(epoch, stop);
    const json* events = SyncAnswer::objectList(first, "events");
    const auto serverNow = SyncAnswer::number(first, "serverNow");
    if (!events || !serverNow)
        throw failure("云端需要更新最近消息协议");
    cycle.serverNow = *serverNow;
    cycle.readUptime = host_.uptime();
    cycle.recentHead = SyncAnswer::text(first, "head").value_or(loop.recentAfter);

    loop.eventBacklog.insert(loop.eventBacklog.begin(), events->begin(), events->end());
    const bool full = int(events->size()) == pageEvents;
    // A full first page starts a new pass only once the last one reached the window's start:
    // starting over on every full page would never list what lies beyond the second page.
    const bool newPass = full && loop.recentDrained;
    std::optional<QString> before = newPass ? std::nullopt : loop.recentBefore;
    bool drained = full ? false : loop.recentDrained;
    bool held = full ? false : cycle.receiveForced;
    const auto keep = [&](const json& e) {
        return ReceiveBookkeeping::isLiveUnseenEvent(e, loop.handledEvents, *cycle.pullSnapshot, cycle.scopedOwner,
                                                     cycle.serverNow);
    };
    std::erase_if(loop.eventBacklog, [&](const json& e) { return !keep(e); });
    if (loop.eventBacklog.empty() && !drained) {
        json pagingData = json::object();
        if (before)
            pagingData["before"] = Json::toStd(*before);
        const json page = co_await host_.api().rpc(SyncAction::recent, pagingData, false, stop);
        host_.valid(epoch, stop);
        const json* more = SyncAnswer::objectList(page, "events");
        if (!more)
            throw failure("最近消息列表无效");
        for (const json& e : *more) {
            if (keep(e))
                loop.eventBacklog.push_back(e);
        }
        loop.recentBefore = SyncAnswer::text(page, "before");
        loop.recentDrained = loop.receiveHeld = int(more->size()) < pageEvents;
    } else {
        loop.recentBefore = before;
        loop.recentDrained = drained || loop.eventBacklog.empty();
        loop.receiveHeld = held || loop.eventBacklog.empty();
    }

    // One event per cycle may be received automatically.
    CloudProtocol::RecentSyncQueue queue;
    std::map<QString, json> byID;
    std::vector<CloudProtocol::RecentSyncQueue::Entry> entries;
    for (const json& e : loop.eventBacklog) {
        if (auto id = SyncAnswer::text(e, "id"))
            byID[*id] = e;
        if (auto entry = ReceiveBookkeeping::recentEntry(e))
            entries.push_back(*entry);
    }
    const Date serverDate = Date::fromUnixSeconds(cycle.serverNow / 1000);
    queue.offer(entries, serverDate);
    if (auto next = queue.next(serverDate); next && byID.contains(next->id)) {
        const json& description = byID.at(next->id);
        if (ReceiveBookkeeping::wireBytes(description) > ReceiveBookkeeping::automaticLimit(host_.isKeyboard())) {
            loop.handledEvents.insert(next->id);
            history.transaction(
                [&](HistoryState& s) { ReceiveBookkeeping::markEventSeen(s, cycle.scopedOwner, next->id); });
            const QString skipped = QStringLiteral("已跳过超过自动接收上限的内容");
            host_.setHistoryStatus(skipped);
            host_.setMessage(skipped);
        } else {
            cycle.chosenEvent = description;
        }
    }
    loop.eventBacklog.clear();
    for (const auto& entry : queue.entries) {
        if (auto it = byID.find(entry.id); it != byID.end())
            loop.eventBacklog.push_back(it->second);
    }

    const QString originAfter = cycle.pullSnapshot->originCursors.contains(cycle.scopedOwner)
        ? cycle.pullSnapshot->originCursors.at(cycle.scopedOwner)
        : QStringLiteral("0");
    const json pullRequest{{"after", Json::toStd(cycle.recentHead)}, {"originAfter", Json::toStd(originAfter)}};
    const json pull = co_await host_.api().rpc(SyncAction::pull, pullRequest, false, stop);

    // Origins, and the cursor past them: written with the first event's write, or alone at the end.
    host_.valid(epoch, stop);
    std::vector<CloudProtocol::CaptureOriginPayload> opened;
    if (const json* origins = SyncAnswer::objectList(pull, "origins")) {
        for (const json& record : *origins) {
            try {
                opened.push_back(EventDownload::openOrigin(record, cycle.contentKey, host_.credentials().owner));
            } catch (...) {
                // One device's bad origin must not hold every later origin back: the cursor passes it.
                host_.noteSkipped(QStringLiteral("origin"), std::current_exception());
            }
        }
    }
    std::optional<QString> originThrough = SyncAnswer::text(pull, "originThrough");
    // The cursor the pull started from needs no write to stay where it is.
    if (originThrough
        && (!SyncAnswer::decimal(*originThrough)
            || (cycle.pullSnapshot->originCursors.contains(cycle.scopedOwner) && *originThrough == originAfter)))
        originThrough.reset();
    if (!opened.empty() || originThrough)
        unwrittenOrigins_ = Origins{std::move(opened), std::move(originThrough)};

    // A backfill event whose content could not be used comes back with every repair page of its
    // row; it is not fetched again by this controller.
    std::erase_if(backfill, [&](const json& e) {
        const auto id = SyncAnswer::text(e, "id");
        return id && abandonedBackfill_.contains(cycle.scopedOwner + u':' + *id);
    });
    dropStrandedPieces(loop, cycle, backfill);
    const std::vector<json> list =
        EventDownload::downloadList(cycle.chosenEvent, std::move(backfill), host_.isKeyboard());
    cycle.received = std::int64_t(list.size());
    cycle.scanned = SyncAnswer::integer(pull, "scanned").value_or(cycle.received);
    cycle.newestCursor = ReceiveBookkeeping::storedCursor(*cycle.pullSnapshot, cycle.scopedOwner);
    const json* newest = ReceiveBookkeeping::newestLiveEvent(list);
    cycle.receiveNewest = newest ? SyncAnswer::cursor(*newest, "cursor").value_or(0) : 0;
    cycle.recentHeadCursor = SyncAnswer::decimal(cycle.recentHead).value_or(0);

    for (const json& description : list)
        co_await receiveOne(epoch, loop, cycle, description, stop);
    writeOrigins(history, cycle.scopedOwner);

    // End of the list.
    if (cycle.chosenEvent) {
        if (auto id = SyncAnswer::text(*cycle.chosenEvent, "id")) {
            loop.handledEvents.insert(*id);
            loop.partialEvents.erase(*id);
        }
    }
    if (!cycle.live(loop) && cycle.scanned < pageEvents) {
        cycle.phase = QStringLiteral("activate_live_sync");
        const json head = co_await host_.api().rpc(SyncAction::head, json::object(), false, stop);
        host_.valid(epoch, stop);
        const auto cursor = SyncAnswer::cursor(head, "cursor");
        if (!cursor)
            throw failure("云端游标无效");
        cycle.activated = true;
        cycle.activatedCursor = *cursor;
    } else if (loop.receiveHeld && loop.eventBacklog.empty() && host_.isDownloadingHistory()) {
        host_.setDownloadingHistory(false);
        host_.setHistoryStatus(QStringLiteral("最近内容已接收"));
    }
}

void ReceivePhase::dropStrandedPieces(SyncLoopState& loop, const SyncCycle& cycle, const std::vector<json>& backfill)
{
    // Pieces of an event that neither the backfill list nor the backlog names any more are never
    // used: an event leaves the backfill list when its record arrived or is no longer kept.
    QSet<QString> named;
    const auto name = [&](const json& e) {
        if (auto id = SyncAnswer::text(e, "id"))
            named.insert(*id);
    };
    std::for_each(backfill.begin(), backfill.end(), name);
    std::for_each(loop.eventBacklog.begin(), loop.eventBacklog.end(), name);
    if (cycle.chosenEvent)
        name(*cycle.chosenEvent);
    std::erase_if(loop.partialEvents, [&](const auto& entry) { return !named.contains(entry.first); });
}

QCoro::Task<void> ReceivePhase::receiveOne(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle,
                                           const json& description, std::stop_token stop)
{
    HistoryStore& history = *cycle.store;
    cycle.phase = QStringLiteral("event_download_decrypt_store");
    host_.valid(epoch, stop);
    const EventDownload::Event event = EventDownload::Event::read(description);
    const auto window = [&] {
        ReceiveBookkeeping::checkWindow(event.backfill, description, loop.handledEvents, event.id, loop.partialEvents,
                                        cycle.serverNow, cycle.readUptime, host_.uptime());
    };
    window();
    cycle.newestCursor = std::max(cycle.newestCursor, event.cursor);
    const QString localDevice = cycle.snapshot->deviceID;
    if (event.device.compare(localDevice, Qt::CaseInsensitive) == 0 && !event.backfill) {
        const std::uint64_t newest = cycle.newestCursor;
        transaction(history, cycle.scopedOwner,
            [&](HistoryState& s) { ReceiveBookkeeping::setReceiveCursor(s, cycle.scopedOwner, newest); });
        co_return;
    }

    // The sealed text: inline, or from the pieces held and downloaded.
    QString sealedText;
    const bool hasPieces = loop.partialEvents.contains(event.id) && !loop.partialEvents.at(event.id).isEmpty();
    if (event.inlineText && !hasPieces) {
        sealedText = *event.inlineText;
    } else {
        if (!event.inlineText) {
            int heldPieces = int(loop.partialEvents.contains(event.id) ? loop.partialEvents.at(event.id).size() : 0);
            const int target = event.backfill ? std::min(event.parts, heldPieces + 1) : event.parts;
            while (heldPieces < target) {
                window();
                const PreemptibleCall::Operation operation =
                    pieceOperation(&host_.api(), event.id, heldPieces, cycle.recentHeadCursor);
                std::optional<json> answer;
                bool overtaken = false;
                try {
                    answer = co_await PreemptibleCall::run(history, cycle.scopedOwner, cycle.queuedText, operation,
                                                           stop, host_.clock());
                } catch (const SyncPreemption& p) {
                    if (p.kind() != SyncPreemption::Kind::newEvent)
                        throw;
                    overtaken = true;
                }
                if (overtaken || !answer) {
                    loop.eventBacklog.insert(loop.eventBacklog.begin(), description);
                    throw SyncPreemption(SyncPreemption::Kind::newEvent);
                }
                host_.valid(epoch, stop);
                if (SyncAnswer::isTrue(*answer, "deleted")) {
                    loop.partialEvents.erase(event.id);
                    const std::uint64_t newest = cycle.newestCursor;
                    transaction(history, cycle.scopedOwner,
                        [&](HistoryState& s) { ReceiveBookkeeping::setReceiveCursor(s, cycle.scopedOwner, newest); });
                    co_return;
                }
                QStringList& pieces = loop.partialEvents[event.id];
                pieces.append(EventDownload::pieceData(*answer));
                if (ReceiveBookkeeping::partBytes(pieces)
                    > EventDownload::piecesLimit(event.backfill, host_.isKeyboard()))
                    throw failure("密文超过大小限制");
                ++heldPieces;
            }
        }
        const QStringList pieces =
            loop.partialEvents.contains(event.id) ? loop.partialEvents.at(event.id) : QStringList();
        if (pieces.size() < event.parts) {
            cycle.partsLeft = true;
            co_return; // not complete yet; the next cycle goes on
        }
        sealedText = pieces.mid(0, event.parts).join(QString());
    }

    // Open, check and store. An event whose content cannot be opened or read never can be: it is
    // given up, so it is not offered again every cycle; store failures stay retryable.
    std::optional<Clip> clip;
    bool stored = false;
    bool content = true; // a failure from here until the store is the content's own
    std::exception_ptr unusable;
    try {
        const QByteArray plaintext =
            EventDownload::openContent(sealedText, cycle.contentKey, host_.credentials().owner, event.id);
        clip = CloudProtocol::clip(plaintext, event.id, event.device, localDevice, history, event.historyOnly);
        if (event.backfill && (!event.expectedFingerprint || clip->fingerprint != event.expectedFingerprint))
            throw failure("受保护成员正文与元数据不一致");
        for (const CloudDevice& d : host_.devices()) {
            if (d.id() == event.device) {
                clip->originPlatform = d.platform();
                break;
            }
        }
        host_.valid(epoch, stop);
        window();
        const std::uint64_t newest = cycle.newestCursor;
        content = false;
        stored = transaction(history, cycle.scopedOwner, [&](HistoryState& s) {
            return ReceiveBookkeeping::storeReceivedClip(s, cycle.scopedOwner, event.id, cycle.duplicateEvent, *clip,
                                                         event.backfill, description, event.cursor, newest,
                                                         host_.clock().now());
        });
    } catch (const CancellationError&) {
        throw;
    } catch (const LifecyclePause&) {
        throw;
    } catch (const SyncPreemption&) {
        throw;
    } catch (...) {
        // A local failure (the store, its key, its size limit) passes; the pointer stays for a retry.
        if (!content || isTransportOrLocal(std::current_exception()))
            throw;
        unusable = std::current_exception();
    }
    if (unusable) {
        loop.partialEvents.erase(event.id);
        if (event.backfill) {
            abandonedBackfill_.insert(cycle.scopedOwner + u':' + event.id);
            const QString fingerprint = event.expectedFingerprint.value_or(QString());
            transaction(history, cycle.scopedOwner, [&](HistoryState& s) {
                if (s.activeOwner != cycle.scopedOwner)
                    throw CancellationError();
                ReceiveBookkeeping::dropBackfill(s, cycle.scopedOwner, fingerprint);
            });
            qCInfo(lcCloudSync).noquote() << Log::line(
                "sync_receive", {{"stage", "backfill_dropped"}, {"reason", failureDetail(unusable)}});
            co_return;
        }
        // Seen for good, as an event too large to receive; the cursor moves past it as past any
        // event that is not stored.
        loop.handledEvents.insert(event.id);
        const std::uint64_t newest = cycle.newestCursor;
        transaction(history, cycle.scopedOwner, [&](HistoryState& s) {
            if (s.activeOwner != cycle.scopedOwner)
                throw CancellationError();
            ReceiveBookkeeping::markEventSeen(s, cycle.scopedOwner, event.id);
            ReceiveBookkeeping::setReceiveCursor(s, cycle.scopedOwner, newest);
        });
        host_.noteSkipped(QStringLiteral("event"), unusable);
        co_return;
    }

    if (event.backfill) {
        loop.partialEvents.erase(event.id);
    } else if (stored) {
        if (auto committedAt = SyncAnswer::number(description, "committedAt");
            committedAt && std::isfinite(*committedAt) && std::fabs(*committedAt) < 9.2e18) {
            qCInfo(lcCloudSync).noquote()
                << Log::line("sync_receive",
                             {{"stage", "history_ready"},
                              {"keyboard", Log::flag(host_.isKeyboard())},
                              {"cursor", QString::number(qulonglong(event.cursor))},
                              {"committed_at_ms", number(std::int64_t(*committedAt))},
                              {"cycle_ms", number(wholeMilliseconds(host_.uptime() - cycle.cycleStart))}});
        }
    }

    // Automatic receive.
    const auto receiving = [&] {
        return host_.isKeyboard() ? CloudPreferences::boolValue(QStringLiteral("autoReceiveClipboard"))
                                  : host_.autoReceive();
    };
    const CloudProtocol::CloudReceivePolicy policy{cycle.scopedOwner, localDevice,        receiving(),
                                                   cycle.live(loop),  cycle.boundary(loop), cycle.receiveNewest};
    if ((cycle.duplicateEvent && cycle.duplicateEvent->event == event.id) || event.historyOnly || event.backfill
        || !stored || !policy.shouldWrite(cycle.scopedOwner, event.device, event.cursor))
        co_return;
    cycle.phase = QStringLiteral("receive_head_check");
    host_.valid(epoch, stop);
    const json head = co_await host_.api().rpc(SyncAction::head, json::object(), false, stop);
    host_.valid(epoch, stop);
    if (SyncAnswer::cursor(head, "liveCursor") == event.cursor && receiving())
        CaptureService::receive(*clip, event.id, history);
}

} // namespace tavrin
