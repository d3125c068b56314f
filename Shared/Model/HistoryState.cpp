// JSON form of the history state: defaults for absent keys and the retention check.
#include "Shared/Model/HistoryState.h"

#include "Platform/Base64.h"
#include "Platform/Uuid.h"

#include <algorithm>

namespace tavrin {

namespace {

// Returns the value it was given, so the check can stand inline where the list is used; key serves
// only the error message.
const json& array(const json& value, const char* key)
{
    if (!value.is_array())
        throw DecodeError(std::string("JSON value \"") + key + "\" is not an array");
    return value;
}

// Returns a reference into the document, not a copy. The loops below call items() on the result,
// and items() refers to the object it came from, so a temporary copy would be gone before the
// first step.
const json& objectMember(const json& value, const char* key)
{
    if (!value.is_object())
        throw DecodeError(std::string("JSON value \"") + key + "\" is not an object");
    return value;
}

template <class T>
json listJson(const std::vector<T>& list)
{
    json out = json::array();
    for (const T& item : list)
        out.push_back(item.toJson());
    return out;
}

// An absent key leaves out untouched, so the state's default stands. A present list replaces it,
// and an empty array therefore gives an empty list.
template <class T>
void readList(const json& doc, const char* key, std::vector<T>& out)
{
    const json* m = Json::member(doc, key);
    if (!m)
        return;
    const json& list = array(*m, key);
    // Without this the document's items would be added behind whatever the default held.
    out.clear();
    out.reserve(list.size());
    for (const json& item : list)
        out.push_back(T::fromJson(item));
}

json textMapJson(const std::map<QString, QString>& map)
{
    json out = json::object();
    for (const auto& [k, v] : map)
        out[Json::toStd(k)] = Json::toStd(v);
    return out;
}

// emplace does not overwrite a key that out already has, so the document's values win only when
// out starts without them.
void readTextMap(const json& doc, const char* key, std::map<QString, QString>& out)
{
    const json* m = Json::member(doc, key);
    if (!m)
        return;
    for (const auto& [k, v] : objectMember(*m, key).items())
        out.emplace(Json::fromStd(k), Json::asString(v));
}

template <class T>
json recordMapJson(const std::map<QString, T>& map)
{
    json out = json::object();
    for (const auto& [k, v] : map)
        out[Json::toStd(k)] = v.toJson();
    return out;
}

template <class T>
std::map<QString, T> recordMap(const json& value, const char* key)
{
    std::map<QString, T> out;
    for (const auto& [k, v] : objectMember(value, key).items())
        out.emplace(Json::fromStd(k), T::fromJson(v));
    return out;
}

// Assigns the whole map, unlike readTextMap, which adds to it. The map is built first, so an item
// that fails to decode leaves out unchanged.
template <class T>
void readRecordMap(const json& doc, const char* key, std::map<QString, T>& out)
{
    if (const json* m = Json::member(doc, key))
        out = recordMap<T>(*m, key);
}

template <class T>
json nestedMapJson(const std::map<QString, std::map<QString, T>>& map)
{
    json out = json::object();
    for (const auto& [k, inner] : map)
        out[Json::toStd(k)] = recordMapJson(inner);
    return out;
}

// Reads two levels: {"a": {"x": item}} under key becomes out["a"]["x"]. The inner maps get the
// outer key for their errors, so a wrong type under "a" is reported with the name of the whole
// member.
template <class T>
void readNestedMap(const json& doc, const char* key, std::map<QString, std::map<QString, T>>& out)
{
    const json* m = Json::member(doc, key);
    if (!m)
        return;
    for (const auto& [k, v] : objectMember(*m, key).items())
        out.emplace(Json::fromStd(k), recordMap<T>(v, key));
}

// QSet has no fixed order, so equal sets may be written as differently ordered arrays. Encoded
// bytes are therefore no test of whether two states are equal.
json textSetJson(const QSet<QString>& set)
{
    json out = json::array();
    for (const QString& s : set)
        out.push_back(Json::toStd(s));
    return out;
}

// Repeated entries in the array collapse into one.
void readTextSet(const json& doc, const char* key, QSet<QString>& out)
{
    const json* m = Json::member(doc, key);
    if (!m)
        return;
    const json& list = array(*m, key);
    out.reserve(qsizetype(list.size()));
    for (const json& item : list)
        out.insert(Json::asString(item));
}

} // namespace

bool HistoryState::isRetentionOption(std::int64_t days)
{
    return std::find(retentionOptions.begin(), retentionOptions.end(), days) != retentionOptions.end();
}

// Each state built this way draws a new device identity; fromJson starts from Undrawn instead and
// takes the identity from the document.
HistoryState::HistoryState() : deviceID(Uuid::lowerText(Uuid::random())) {}

// Falls back to "local" only when no owner is set; an owner that is set but empty is returned as
// it is.
QString HistoryState::ownerPart() const
{
    return activeOwner.value_or(QStringLiteral("local"));
}

// Optional members that are unset write no key, while lists, maps and sets are written even when
// empty. A new member needs a line here and one in fromJson, or it is lost on the next save and
// load.
json HistoryState::toJson() const
{
    json j = json::object();
    j["originCursors"] = textMapJson(originCursors);
    j["originCache"] = nestedMapJson(originCache);
    j["version"] = version;
    j["records"] = listJson(records);
    j["groups"] = listJson(groups);
    j["retentionDays"] = retentionDays;
    j["pending"] = listJson(pending);
    j["cursors"] = textMapJson(cursors);
    if (activeOwner)
        j["activeOwner"] = Json::toStd(*activeOwner);
    j["deviceID"] = Json::toStd(deviceID);
    if (lastClipboardChange)
        j["lastClipboardChange"] = *lastClipboardChange;
    if (lastClipboardFingerprint)
        j["lastClipboardFingerprint"] = Json::toStd(*lastClipboardFingerprint);
    j["recentCaptures"] = recordMapJson(recentCaptures);
    j["seenCloudEvents"] = textSetJson(seenCloudEvents);
    j["legacyMigrated"] = legacyMigrated;
    j["metadataReady"] = textSetJson(metadataReady);
    j["metadataCursors"] = textMapJson(metadataCursors);
    j["metadataCache"] = nestedMapJson(metadataCache);
    j["metadataPending"] = listJson(metadataPending);
    j["metadataBackfill"] = nestedMapJson(metadataBackfill);
    // The backups are raw bytes, which a JSON string cannot hold as they are, so each one is
    // written as Base64.
    json backups = json::object();
    for (const auto& [k, v] : metadataBackups)
        backups[Json::toStd(k)] = Json::toStd(Base64::encode(v));
    j["metadataBackups"] = std::move(backups);
    j["deletedRecords"] = recordMapJson(deletedRecords);
    return j;
}

// Fills a local state, so any error discards the whole reading and the caller never gets a
// half-filled one. Absent optional keys keep the defaults.
HistoryState HistoryState::fromJson(const json& doc)
{
    Json::object(doc);
    HistoryState s{Undrawn{}};
    readTextMap(doc, "originCursors", s.originCursors);
    readNestedMap(doc, "originCache", s.originCache);

    // Only read here, not compared with a known version.
    s.version = Json::integer(doc, "version");
    // Checked apart because readList takes an absent key for "keep the default", and a document
    // without its records would then pass as a valid history.
    const json* records = Json::member(doc, "records");
    if (!records)
        throw DecodeError("JSON value \"records\" is missing");
    readList(doc, "records", s.records);
    readList(doc, "groups", s.groups);
    if (auto days = Json::optionalInteger(doc, "retentionDays")) {
        // RetentionRules::prune multiplies the days by -86,400 to get its cutoff: 7 puts it
        // 604,800 seconds back, whereas -1 would put it a day ahead and expire records just
        // captured. A value outside the options therefore fails the whole reading and is not
        // replaced by the default.
        if (!isRetentionOption(*days))
            throw DecodeError("无效的历史保留天数");
        s.retentionDays = *days;
    }
    readList(doc, "pending", s.pending);
    readTextMap(doc, "cursors", s.cursors);
    s.activeOwner = Json::optionalString(doc, "activeOwner");
    s.deviceID = Json::string(doc, "deviceID");
    s.lastClipboardChange = Json::optionalInteger(doc, "lastClipboardChange");
    s.lastClipboardFingerprint = Json::optionalString(doc, "lastClipboardFingerprint");
    readRecordMap(doc, "recentCaptures", s.recentCaptures);
    readTextSet(doc, "seenCloudEvents", s.seenCloudEvents);
    // A document without this key counts as not yet migrated.
    s.legacyMigrated = Json::optionalBoolean(doc, "legacyMigrated").value_or(false);
    readTextSet(doc, "metadataReady", s.metadataReady);
    readTextMap(doc, "metadataCursors", s.metadataCursors);
    readNestedMap(doc, "metadataCache", s.metadataCache);
    readList(doc, "metadataPending", s.metadataPending);
    readNestedMap(doc, "metadataBackfill", s.metadataBackfill);
    if (const json* backups = Json::member(doc, "metadataBackups")) {
        for (const auto& [k, v] : objectMember(*backups, "metadataBackups").items()) {
            auto bytes = Base64::decode(Json::asString(v));
            // One undecodable backup rejects the whole document, so a backup is not dropped
            // silently and then missing from the next save.
            if (!bytes)
                throw DecodeError("JSON value \"metadataBackups\" is not Base64");
            s.metadataBackups.emplace(Json::fromStd(k), *bytes);
        }
    }
    readRecordMap(doc, "deletedRecords", s.deletedRecords);
    return s;
}

QByteArray HistoryState::encode() const
{
    return Json::dump(toJson());
}

// Syntax errors from the parser and DecodeError from fromJson both pass to the caller.
HistoryState HistoryState::decode(const QByteArray& bytes)
{
    return fromJson(Json::parse(bytes));
}

} // namespace tavrin
