// JSON form of the history state: defaults for absent keys and the retention check.
#include "Shared/Model/History/HistoryState.h"

#include "Platform/Core/Base64.h"
#include "Platform/Json/JsonView.h"
#include "Platform/Json/JsonWrite.h"
#include "Platform/Core/Uuid.h"

#include <QStringList>

#include <algorithm>

namespace tavrin {

namespace {

// Converts the whole history state to and from JSON. Reading goes through fromView, whether it
// starts from stored bytes (decode) or from a JSON tree (fromJson); large lists are read from the
// parsed text, and small nested records through JSON trees. Writing has two forms, toJson as a
// tree and encode as text, and both must carry the same keys, so a new field belongs in toJson,
// encode and fromView alike. An absent optional key leaves the member at its default, while a
// value of the wrong shape throws DecodeError.
QString text(std::string_view bytes)
{
    return Json::fromStd(std::string(bytes));
}

JsonView::Object objectMember(const JsonView& value, const char* key)
{
    if (!value.isObject())
        throw DecodeError(std::string("JSON value \"") + key + "\" is not an object");
    return JsonView::Object(value);
}

// The large lists, read straight from the parsed text.
template <class T>
void readRecords(const JsonView::Object& doc, const char* key, std::vector<T>& out)
{
    // An absent key returns before out is touched, so the member keeps its default; an empty list,
    // by contrast, clears it.
    const auto m = doc.member(key);
    if (!m)
        return;
    const auto list = m->array(key);
    out.clear();
    out.reserve(list.size());
    // Made where it is kept: a record is not built aside and then moved in.
    struct Read {
        JsonView item;
        // emplace_back constructs the element from a Read, which calls this conversion; the T that
        // fromView returns is then built directly in the vector's storage, with no temporary to
        // move.
        operator T() const { return T::fromView(item); }
    };
    for (const auto item : list)
        out.emplace_back(Read{JsonView(item)});
}

void readTextMap(const JsonView::Object& doc, const char* key, std::map<QString, QString>& out)
{
    const auto m = doc.member(key);
    if (!m)
        return;
    // If the text repeats a key, the last value wins.
    for (const auto& [k, v] : objectMember(*m, key))
        out.insert_or_assign(text(k), v.string(key));
}

void readTextSet(const JsonView::Object& doc, const char* key, QSet<QString>& out)
{
    const auto m = doc.member(key);
    if (!m)
        return;
    const auto list = m->array(key);
    // Room for the listed count; repeated texts collapse into one entry, so the set may end up
    // smaller.
    out.reserve(qsizetype(list.size()));
    for (const auto item : list)
        out.insert(JsonView(item).string(key));
}

// The small nested records keep their nlohmann readers.
const json& array(const json& value, const char* key)
{
    if (!value.is_array())
        throw DecodeError(std::string("JSON value \"") + key + "\" is not an array");
    return value;
}

// The counterpart for JSON trees of the JsonView overload above; the argument's type selects
// between them.
const json& objectMember(const json& value, const char* key)
{
    if (!value.is_object())
        throw DecodeError(std::string("JSON value \"") + key + "\" is not an object");
    return value;
}

template <class T>
void readList(const json& list, const char* key, std::vector<T>& out)
{
    out.clear();
    // The array check runs here, before the loop, because iterating a JSON object or a single
    // value would not fail by itself.
    out.reserve(array(list, key).size());
    for (const json& item : list)
        out.push_back(T::fromJson(item));
}

template <class T>
std::map<QString, T> recordMap(const json& value, const char* key)
{
    std::map<QString, T> out;
    for (const auto& [k, v] : objectMember(value, key).items())
        out.emplace(Json::fromStd(k), T::fromJson(v));
    return out;
}

template <class T>
void readMap(const json& value, const char* key, std::map<QString, T>& out)
{
    out = recordMap<T>(value, key);
}

// The more specialised overload, chosen when the map's values are maps themselves. The general one
// would ask for a fromJson on the inner std::map, which has none.
template <class T>
void readMap(const json& value, const char* key, std::map<QString, std::map<QString, T>>& out)
{
    for (const auto& [k, v] : objectMember(value, key).items())
        out.emplace(Json::fromStd(k), recordMap<T>(v, key));
}

// Copies only this member into a JSON tree, so the cost of a tree is limited to the small lists
// and maps read this way.
template <class T>
void readNested(const JsonView::Object& doc, const char* key, std::vector<T>& out)
{
    if (const auto m = doc.member(key))
        readList(m->toJson(), key, out);
}

template <class T>
void readNested(const JsonView::Object& doc, const char* key, std::map<QString, T>& out)
{
    if (const auto m = doc.member(key))
        readMap(m->toJson(), key, out);
}

template <class T>
json listJson(const std::vector<T>& list)
{
    json out = json::array();
    for (const T& item : list)
        out.push_back(item.toJson());
    return out;
}

json textMapJson(const std::map<QString, QString>& map)
{
    json out = json::object();
    for (const auto& [k, v] : map)
        out[Json::toStd(k)] = Json::toStd(v);
    return out;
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
json nestedMapJson(const std::map<QString, std::map<QString, T>>& map)
{
    json out = json::object();
    for (const auto& [k, inner] : map)
        out[Json::toStd(k)] = recordMapJson(inner);
    return out;
}

json textSetJson(const QSet<QString>& set)
{
    // Sorted: a hash set's order is the process's own, and the same state must encode the same.
    QStringList texts(set.begin(), set.end());
    texts.sort();
    json out = json::array();
    for (const QString& s : texts)
        out.push_back(Json::toStd(s));
    return out;
}

// Base64 because JSON text cannot hold arbitrary bytes; fromView decodes it again.
json backupsJson(const std::map<QString, QByteArray>& backups)
{
    json out = json::object();
    for (const auto& [k, v] : backups)
        out[Json::toStd(k)] = Json::toStd(Base64::encode(v));
    return out;
}

} // namespace

// Only the listed choices count, not a range: a number of days between two options is refused, and
// fromView then rejects the whole state.
bool HistoryState::isRetentionOption(std::int64_t days)
{
    return std::find(retentionOptions.begin(), retentionOptions.end(), days) != retentionOptions.end();
}

// A fresh state draws its own random device id; a state that is read takes the stored one instead.
HistoryState::HistoryState() : deviceID(Uuid::lowerText(Uuid::random())) {}

QString HistoryState::ownerPart() const
{
    // The owner half of a recentCaptures key: with no active owner, fingerprint "ab" is filed
    // under "local:ab".
    return activeOwner.value_or(QStringLiteral("local"));
}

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
    // Optional members are left out when empty rather than written as null, and reading takes the
    // absent key as no value.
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
    j["metadataBackups"] = backupsJson(metadataBackups);
    j["deletedRecords"] = recordMapJson(deletedRecords);
    return j;
}

HistoryState HistoryState::fromJson(const json& doc)
{
    // One reader for both forms: the parsed tree is written out and read like the stored text.
    const JsonView::Document document(Json::dump(doc));
    return fromView(document.root());
}

HistoryState HistoryState::fromView(const JsonView& value)
{
    const JsonView::Object doc(value);
    // The default constructor would draw a random device id only for the stored one to replace it
    // below.
    HistoryState s{Undrawn{}};
    readTextMap(doc, "originCursors", s.originCursors);
    readNested(doc, "originCache", s.originCache);

    s.version = doc.integer("version");
    // readRecords accepts an absent list as empty, so the presence of this key has to be demanded
    // separately.
    doc.required("records");
    readRecords(doc, "records", s.records);
    readNested(doc, "groups", s.groups);
    // An absent key keeps the default retention; a present one must be a listed option.
    if (auto days = doc.optionalInteger("retentionDays")) {
        if (!isRetentionOption(*days))
            throw DecodeError("无效的历史保留天数");
        s.retentionDays = *days;
    }
    readRecords(doc, "pending", s.pending);
    readTextMap(doc, "cursors", s.cursors);
    s.activeOwner = doc.optionalString("activeOwner");
    // Read as a mandatory string, unlike activeOwner: no new id is drawn for a state that lacks
    // one.
    s.deviceID = doc.string("deviceID");
    s.lastClipboardChange = doc.optionalInteger("lastClipboardChange");
    s.lastClipboardFingerprint = doc.optionalString("lastClipboardFingerprint");
    readNested(doc, "recentCaptures", s.recentCaptures);
    readTextSet(doc, "seenCloudEvents", s.seenCloudEvents);
    s.legacyMigrated = doc.optionalBoolean("legacyMigrated").value_or(false);
    readTextSet(doc, "metadataReady", s.metadataReady);
    readTextMap(doc, "metadataCursors", s.metadataCursors);
    readNested(doc, "metadataCache", s.metadataCache);
    readNested(doc, "metadataPending", s.metadataPending);
    readNested(doc, "metadataBackfill", s.metadataBackfill);
    if (const auto backups = doc.member("metadataBackups")) {
        for (const auto& [k, v] : objectMember(*backups, "metadataBackups")) {
            // A view into the parsed text, so a large backup is not copied as Base64 before it is
            // decoded.
            const std::string_view encoded = v.stringView("metadataBackups");
            auto bytes = Base64::decode(QByteArrayView(encoded.data(), qsizetype(encoded.size())));
            if (!bytes)
                throw DecodeError("JSON value \"metadataBackups\" is not Base64");
            s.metadataBackups.insert_or_assign(text(k), *bytes);
        }
    }
    if (const auto deleted = doc.member("deletedRecords")) {
        for (const auto& [k, v] : objectMember(*deleted, "deletedRecords"))
            s.deletedRecords.insert_or_assign(text(k), Clip::fromView(v));
    }
    return s;
}

QByteArray HistoryState::encode() const
{
    // The same document as toJson(), written piece by piece: records write themselves straight into
    // the buffer, so the whole history never stands as one tree of JSON nodes next to its text.
    QByteArray out;
    // An estimate that saves regrowth, not a limit: 100 entries across the three lists reserve 100
    // * 640 + 4096 = 68096 bytes, and longer content still grows the buffer.
    out.reserve(qsizetype(records.size() + deletedRecords.size() + pending.size()) * 640 + 4096);
    const auto append = [&](const json& value) {
        // Compact output with non-ASCII text left as UTF-8. Invalid UTF-8 becomes the replacement
        // character; the library's default handler would throw and abort the encoding.
        const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
        out.append(text.data(), qsizetype(text.size()));
    };
    const auto key = [&](const char* name) {
        // The empty buffer marks the first key, which also opens the document: {"originCursors":
        // and then ,"originCache": and so on. Nothing may be appended to out before the first key.
        out.append(out.isEmpty() ? "{\"" : ",\"").append(name).append("\":");
    };
    const auto field = [&](const char* name, const json& value) {
        key(name);
        append(value);
    };
    const auto list = [&](const char* name, const auto& items) {
        key(name);
        out.append('[');
        bool first = true;
        for (const auto& item : items) {
            if (!first)
                out.append(',');
            first = false;
            // Chosen at compile time for each element type: those with appendJson write straight
            // into out, the others go through a small tree per item.
            if constexpr (requires { item.appendJson(out); })
                item.appendJson(out);
            else
                append(item.toJson());
        }
        out.append(']');
    };

    field("originCursors", textMapJson(originCursors));
    field("originCache", nestedMapJson(originCache));
    field("version", version);
    list("records", records);
    list("groups", groups);
    field("retentionDays", retentionDays);
    list("pending", pending);
    field("cursors", textMapJson(cursors));
    if (activeOwner)
        field("activeOwner", Json::toStd(*activeOwner));
    field("deviceID", Json::toStd(deviceID));
    if (lastClipboardChange)
        field("lastClipboardChange", *lastClipboardChange);
    if (lastClipboardFingerprint)
        field("lastClipboardFingerprint", Json::toStd(*lastClipboardFingerprint));
    field("recentCaptures", recordMapJson(recentCaptures));
    field("seenCloudEvents", textSetJson(seenCloudEvents));
    field("legacyMigrated", legacyMigrated);
    field("metadataReady", textSetJson(metadataReady));
    field("metadataCursors", textMapJson(metadataCursors));
    field("metadataCache", nestedMapJson(metadataCache));
    list("metadataPending", metadataPending);
    field("metadataBackfill", nestedMapJson(metadataBackfill));
    // Backups run to megabytes: their Base64 goes straight into the text, keys in their UTF-8 order
    // (the order of the tree's dump), never as a QString or a node of a tree.
    key("metadataBackups");
    // Re-sorted because QString compares UTF-16 units, which can differ from UTF-8 byte order.
    // U+1F600 starts with the unit D83D and so precedes U+FF5E as a QString, but its first byte F0
    // follows EF in UTF-8. The pointers refer to metadataBackups, so no backup is copied.
    std::map<std::string, const QByteArray*> backups;
    for (const auto& [k, v] : metadataBackups)
        backups.insert_or_assign(Json::toStd(k), &v);
    out.append('{');
    for (auto it = backups.begin(); it != backups.end(); ++it) {
        if (it != backups.begin())
            out.append(',');
        Json::appendString(out, Json::fromStd(it->first));
        // The quotes are written by hand because Base64 characters need no JSON escaping.
        out.append(":\"");
        Base64::appendEncoded(out, *it->second);
        out.append('"');
    }
    out.append('}');
    key("deletedRecords");
    out.append('{');
    bool first = true;
    // The keys are already unique and ordered by the map, and each record writes itself into the
    // buffer, as in the lists above.
    for (const auto& [id, record] : deletedRecords) {
        if (!first)
            out.append(',');
        first = false;
        Json::appendString(out, id);
        out.append(':');
        record.appendJson(out);
    }
    // The first brace closes deletedRecords, the second the document that the first key opened, so
    // a key added later must be written before this point.
    out.append("}}");
    return out;
}

HistoryState HistoryState::decode(const QByteArray& bytes)
{
    // Named so that the parsed document outlives the view that fromView reads from.
    const JsonView::Document document(bytes);
    return fromView(document.root());
}

} // namespace tavrin
