// The metadata phase of a sync cycle: pulls the shared metadata changes, writes the next local
// one, repairs records whose metadata is missing and names the backfill events to fetch.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Model/History/SharedMetadataPending.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

namespace tavrin {

class HistoryStore;
class SyncHost;
class WatchedSnapshot;

class MetadataPhase {
public:
    explicit MetadataPhase(SyncHost& host) : host_(host) {}

    // One pull, at most one write and, while records lack their metadata, one repair page, for the
    // scoped owner under the content key. Returns the backfill events to fetch.
    QCoro::Task<std::vector<json>> run(std::int64_t epoch, HistoryStore& history, WatchedSnapshot& view,
                                       QString scoped, QByteArray key, std::stop_token stop);
    // The last pull left more to read, or a repair is under way: the next cycle runs in full.
    bool hasMore() const { return more_ || repairCursor_.has_value(); }
    // The account's content changed: a kept record still missing may be on the server now, so a
    // repair page is wanted once the spacing between passes allows it.
    void contentChanged() { repairWanted_ = missing_; }
    // A wanted repair page is due at `now` (wall seconds): an idle loop runs a full cycle for it.
    bool repairDue(double now) const { return repairWanted_ && !(now < repairDue_); }

private:
    // One metadata row: applied, or passed (logged and counted unless from a repair page) when it
    // fails its checks.
    void applyRow(const json& row, HistoryStore& history, const QString& scoped, const QByteArray& key,
                  bool initialized, bool advance, bool repair = false);
    // Whether a queued metadata write can ever be sent; one that cannot is logged and counted.
    bool writable(const CloudProtocol::SharedMetadataPending& write);

    SyncHost& host_;
    std::optional<QString> repairCursor_;
    std::optional<QString> repairOwner_;
    double repairDue_ = -1e300; // wall seconds; the distant past
    bool more_ = false;
    // The last call found a kept record missing.
    bool missing_ = false;
    bool repairWanted_ = false;
};

} // namespace tavrin
