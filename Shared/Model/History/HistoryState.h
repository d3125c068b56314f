// The whole persisted state of the shared clip history, as sealed in "history.enc".
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Model/Wire/CaptureOriginPayload.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/ClipGroup.h"
#include "Shared/Model/History/PendingCapture.h"
#include "Shared/Model/History/ProtectedCloudEvent.h"
#include "Shared/Model/History/RecentCapture.h"
#include "Shared/Model/History/SharedMetadataCached.h"
#include "Shared/Model/History/SharedMetadataPending.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tavrin {

struct HistoryState {
    // The only accepted values of retentionDays, in the order the settings screen offers them.
    static constexpr std::array<std::int64_t, 6> retentionOptions{1, 3, 7, 30, 90, 365};
    static bool isRetentionOption(std::int64_t days);

    std::int64_t version = 1;
    std::vector<Clip> records;
    std::vector<ClipGroup> groups;
    std::int64_t retentionDays = 30;
    std::vector<PendingCapture> pending;
    std::map<QString, QString> cursors;
    std::optional<QString> activeOwner;
    QString deviceID;
    std::optional<std::int64_t> lastClipboardChange;
    std::optional<QString> lastClipboardFingerprint;
    std::map<QString, RecentCapture> recentCaptures;
    QSet<QString> seenCloudEvents;
    bool legacyMigrated = false;
    QSet<QString> metadataReady;
    std::map<QString, QString> originCursors;
    std::map<QString, std::map<QString, CloudProtocol::CaptureOriginPayload>> originCache;
    std::map<QString, QString> metadataCursors;
    std::map<QString, std::map<QString, CloudProtocol::SharedMetadataCached>> metadataCache;
    std::vector<CloudProtocol::SharedMetadataPending> metadataPending;
    std::map<QString, std::map<QString, CloudProtocol::ProtectedCloudEvent>> metadataBackfill;
    std::map<QString, QByteArray> metadataBackups;
    std::map<QString, Clip> deletedRecords;

    // A fresh state: the defaults with a newly drawn device identifier.
    HistoryState();

    // "activeOwner", or "local" while nobody is signed in: the owner part of recent and seen keys.
    QString ownerPart() const;

    json toJson() const;
    // Throws DecodeError; a retention value outside the options is "无效的历史保留天数".
    static HistoryState fromJson(const json& value);
    static HistoryState fromView(const JsonView& value);
    QByteArray encode() const;
    static HistoryState decode(const QByteArray& bytes);

    bool operator==(const HistoryState&) const = default;

private:
    struct Undrawn {};
    explicit HistoryState(Undrawn) {}
};

} // namespace tavrin
