// Plaintext of one shared-metadata entity: the group catalogue, or the favourite, groups and
// deletion of one piece of content.
#pragma once

#include "Platform/Json/Json.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin {
class Clip;
class ClipGroup;
}

namespace tavrin::CloudProtocol {

struct SharedMetadataPayload {
    struct Group {
        // "group-" followed by the lower-case UUID.
        QString id;
        QString name;
        // Milliseconds since 1970; this device always writes 0.
        std::int64_t createdAt = 0;

        json toJson() const;
        static Group fromJson(const json& value);
        bool operator==(const Group&) const = default;
    };

    static inline const QString groupsKind = QStringLiteral("groups");
    static inline const QString recordKind = QStringLiteral("record");

    QString kind;
    std::int64_t version = 1;
    std::optional<std::vector<Group>> groups;
    std::optional<QString> fingerprint;
    std::optional<bool> favorite;
    std::optional<QStringList> groupIds;
    std::optional<bool> deleted;
    std::optional<QString> reason;

    // "groups" for the catalogue, "item:" + fingerprint for a record.
    QString identity() const;
    // The catalogue's group ids, or a record's groupIds.
    QStringList wireGroups() const;

    static SharedMetadataPayload catalog(const std::vector<ClipGroup>& groups);
    static SharedMetadataPayload record(const Clip& clip, bool deleted, const QString& reason = QString());
    // "group-<uuid>" or a bare UUID, either letter case.
    static std::optional<QUuid> groupID(const QString& wireID);
    static QString wireGroupID(const QUuid& id);
    // Whether groupIds name one of `groups`, in either letter case.
    bool namesExistingGroup(const std::vector<ClipGroup>& existing) const;

    // Throws ClipboardFailure when a payload breaks the shared rules.
    void validate() const;

    json toJson() const;
    static SharedMetadataPayload fromJson(const json& value);

    bool operator==(const SharedMetadataPayload&) const = default;
};

} // namespace tavrin::CloudProtocol
