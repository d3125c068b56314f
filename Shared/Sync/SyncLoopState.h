// What one run of the sync loop keeps from cycle to cycle: its lease, the history as last read,
// when the directory and the receive are due, and the upload and receive under way.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Sync/CloudSyncLease.h"
#include "Shared/Sync/ReceiveBookkeeping.h"
#include "Shared/Sync/SyncTerms.h"
#include "Shared/Sync/UploadPreparation.h"
#include "Shared/Sync/WatchedSnapshot.h"

#include <QSet>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tavrin {

struct SyncLoopState {
    std::optional<CloudSyncLease> lease;
    // The history as last read; every look costs a stat until the file changes.
    WatchedSnapshot view;
    double directoryDue = SyncTerms::distantPast;
    double receiveDue = SyncTerms::distantPast;
    double retryDelay = 1.0;
    std::int64_t seenResumeRevision = 0;
    std::int64_t seenNotificationRevision = 0;
    bool preferText = true;
    std::optional<QString> afterBulk;
    bool liveActive = false;
    QString recentAfter = QStringLiteral("0");
    std::optional<QString> recentBefore;
    bool recentDrained = false;
    bool receiveHeld = false;
    std::uint64_t liveCursor = 0;
    std::vector<json> eventBacklog;
    QSet<QString> handledEvents;
    std::map<QString, int> stagedParts;
    // The upload in parts under way: its sealed text and fingerprint, read and computed once.
    std::optional<UploadPreparation::Prepared> preparedUpload;
    ReceiveBookkeeping::PartsCache partialEvents;

    void releaseLease()
    {
        if (lease) {
            lease->release();
            lease.reset();
        }
    }
};

} // namespace tavrin
