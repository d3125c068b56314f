// Builders, checks and JSON form of shared-metadata payloads.
#include "Shared/Model/Wire/SharedMetadataPayload.h"

#include "Platform/Core/Uuid.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/ClipGroup.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/TextRules.h"

#include <QSet>
#include <algorithm>

namespace tavrin::CloudProtocol {

namespace {

// Builds the payloads that share groups and clip metadata through the cloud, and reads them back
// from JSON. catalog() and record() set the fields that belong to their kind, and toJson() writes
// only the fields that are set. fromJson() checks the JSON types alone, so the content rules hold
// for a decoded payload only once validate() has passed. Group ids travel as text, written by
// wireGroupID() and parsed by groupID(), both using the prefix below.
const QString groupPrefix = QStringLiteral("group-");

// True for a break anywhere in the name, not only at its start: "a\nb" is caught at its second
// scalar.
bool startsWithLineBreak(const QString& name)
{
    // Line breaks always begin a user-perceived character, so any such scalar counts.
    for (const char32_t c : name.toUcs4()) {
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029)
            return true;
    }
    return false;
}

// Upper-case digits fail too, which leaves each digest exactly one accepted spelling.
bool isLowerHex64(const QString& text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

} // namespace

json SharedMetadataPayload::Group::toJson() const
{
    return json{{"id", Json::toStd(id)}, {"name", Json::toStd(name)}, {"createdAt", createdAt}};
}

SharedMetadataPayload::Group SharedMetadataPayload::Group::fromJson(const json& value)
{
    Json::object(value);
    return Group{Json::string(value, "id"), Json::string(value, "name"), Json::integer(value, "createdAt")};
}

QString SharedMetadataPayload::identity() const
{
    if (kind == groupsKind)
        return groupsKind;
    // A record without a fingerprint gives the bare "item:"; validate() refuses such a record.
    return QStringLiteral("item:") + fingerprint.value_or(QString());
}

// The kind decides which list is read and the other one is ignored. A missing list comes back
// empty, so callers need no case for it.
QStringList SharedMetadataPayload::wireGroups() const
{
    if (kind == groupsKind) {
        QStringList ids;
        if (groups) {
            ids.reserve(qsizetype(groups->size()));
            for (const Group& g : *groups)
                ids.append(g.id);
        }
        return ids;
    }
    return groupIds.value_or(QStringList());
}

QString SharedMetadataPayload::wireGroupID(const QUuid& id)
{
    return groupPrefix + Uuid::lowerText(id);
}

bool SharedMetadataPayload::namesExistingGroup(const std::vector<ClipGroup>& existing) const
{
    for (const QString& wire : groupIds.value_or(QStringList())) {
        for (const ClipGroup& g : existing) {
            if (wire.compare(wireGroupID(g.id), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

SharedMetadataPayload SharedMetadataPayload::catalog(const std::vector<ClipGroup>& list)
{
    SharedMetadataPayload p;
    p.kind = groupsKind;
    // Set even when the list is empty, so that an empty catalogue is sent as "groups": [] and not
    // left out.
    p.groups.emplace();
    p.groups->reserve(list.size());
    for (const ClipGroup& g : list)
        p.groups->push_back(Group{wireGroupID(g.id), g.name, 0});
    return p;
}

SharedMetadataPayload SharedMetadataPayload::record(const Clip& clip, bool isDeleted, const QString& why)
{
    SharedMetadataPayload p;
    p.kind = recordKind;
    p.fingerprint = clip.fingerprint;
    p.favorite = clip.favorite;
    QStringList ids;
    if (clip.groupIDs) {
        for (const QUuid& id : *clip.groupIDs)
            ids.append(wireGroupID(id));
    }
    // Sorted because operator== compares the lists in order: the same groups must give an equal
    // payload however the clip orders them.
    ids.sort();
    p.groupIds = ids;
    p.deleted = isDeleted;
    // Set even for empty text, so toJson() then writes an empty reason, which validate() accepts
    // just as it accepts a missing one.
    p.reason = why;
    return p;
}

std::optional<QUuid> SharedMetadataPayload::groupID(const QString& wireID)
{
    QStringView rest(wireID);
    if (rest.startsWith(groupPrefix))
        rest = rest.mid(groupPrefix.size());
    return Uuid::parse(rest);
}

void SharedMetadataPayload::validate() const
{
    const QString badGroupIDs = QStringLiteral("云端分组标识无效");
    // Checked first, because wireGroups() below chooses its list by kind.
    if (version != 1 || (kind != recordKind && kind != groupsKind))
        throw ClipboardFailure::unavailable(badGroupIDs);

    const QStringList ids = wireGroups();
    if (ids.size() > 256)
        throw ClipboardFailure::unavailable(badGroupIDs);
    QSet<QString> seen;
    for (const QString& id : ids) {
        if (seen.contains(id) || !groupID(id))
            throw ClipboardFailure::unavailable(badGroupIDs);
        seen.insert(id);
    }

    if (kind == recordKind) {
        // favorite and deleted are optionals, so this asks only that they are present; false is a
        // valid value for both.
        const bool valid = fingerprint && isLowerHex64(*fingerprint) && favorite && deleted
            && (!reason || reason->isEmpty() || *reason == u"explicit" || *reason == u"expired");
        if (!valid)
            throw ClipboardFailure::unavailable(QStringLiteral("云端记录元数据无效"));
        return;
    }

    static const QStringList reserved{QStringLiteral("全部"), QStringLiteral("收藏"), QStringLiteral("图片"),
                                      QStringLiteral("链接")};
    QSet<QString> names;
    for (const Group& g : groups.value_or(std::vector<Group>())) {
        const QString lower = g.name.toLower();
        // Names must differ by more than letter case: after "Work", a second group "work" is
        // refused. The limit of 12 counts graphemes, not UTF-16 units.
        if (names.contains(lower) || g.name.isEmpty() || TextRules::graphemeCount(g.name) > 12
            || startsWithLineBreak(g.name) || reserved.contains(g.name))
            throw ClipboardFailure::unavailable(QStringLiteral("云端分组名称无效"));
        names.insert(lower);
    }
}

json SharedMetadataPayload::toJson() const
{
    // Unset optionals leave their key out and are not written as null.
    json j{{"kind", Json::toStd(kind)}, {"version", version}};
    if (groups) {
        json list = json::array();
        for (const Group& g : *groups)
            list.push_back(g.toJson());
        j["groups"] = std::move(list);
    }
    if (fingerprint)
        j["fingerprint"] = Json::toStd(*fingerprint);
    if (favorite)
        j["favorite"] = *favorite;
    if (groupIds) {
        json list = json::array();
        for (const QString& id : *groupIds)
            list.push_back(Json::toStd(id));
        j["groupIds"] = std::move(list);
    }
    if (deleted)
        j["deleted"] = *deleted;
    if (reason)
        j["reason"] = Json::toStd(*reason);
    return j;
}

SharedMetadataPayload SharedMetadataPayload::fromJson(const json& value)
{
    Json::object(value);
    SharedMetadataPayload p;
    p.kind = Json::string(value, "kind");
    p.version = Json::integer(value, "version");
    if (const json* list = Json::member(value, "groups")) {
        if (!list->is_array())
            throw DecodeError("JSON value \"groups\" is not an array");
        // Done before the loop so that an empty array still sets the optional and stays distinct
        // from a missing field.
        p.groups.emplace();
        for (const json& g : *list)
            p.groups->push_back(Group::fromJson(g));
    }
    p.fingerprint = Json::optionalString(value, "fingerprint");
    p.favorite = Json::optionalBoolean(value, "favorite");
    if (const json* list = Json::member(value, "groupIds")) {
        if (!list->is_array())
            throw DecodeError("JSON value \"groupIds\" is not an array");
        p.groupIds.emplace();
        for (const json& id : *list)
            p.groupIds->append(Json::asString(id));
    }
    p.deleted = Json::optionalBoolean(value, "deleted");
    p.reason = Json::optionalString(value, "reason");
    return p;
}

} // namespace tavrin::CloudProtocol
