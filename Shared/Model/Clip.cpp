// Construction and the local stores' JSON form of clip records.
#include "Shared/Model/Clip.h"

#include "Platform/Core/Base64.h"
#include "Platform/Json/JsonView.h"
#include "Platform/Json/JsonWrite.h"
#include "Platform/Core/Utf8.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/DeviceIdentity.h"
#include "Shared/Model/DeviceKind.h"

#include <array>
#include <cstring>
#include <string_view>

namespace tavrin {

namespace {

// Builds fresh records and moves them between memory and JSON in both directions. Reading runs
// through fromView, with fromJson first dumping its tree to text so that both take the same
// checks. Writing has two routes, a tree from toJson and text straight from appendJson, which must
// give the same bytes. The key names therefore stand in three places, the sorted key table, toJson
// and appendJson, and a new field has to be added to all of them, to fromView and to the size
// estimate in appendJson.
const QString justNow = QStringLiteral("刚刚");

} // namespace

QString Clip::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::text: return QStringLiteral("text");
    case Kind::link: return QStringLiteral("link");
    case Kind::image: return QStringLiteral("image");
    }
    return {};
}

std::optional<Clip::Kind> Clip::kindFromRawValue(QStringView raw)
{
    // Goes through rawValue, so both directions share one spelling; a new kind must join this list
    // or its text reads as nothing.
    for (Kind kind : {Kind::text, Kind::link, Kind::image}) {
        if (raw == rawValue(kind))
            return kind;
    }
    return std::nullopt;
}

Clip::Clip(QString title, QString text, Kind kind, QString source, QString time, QString device,
           bool favorite, std::optional<QString> imageFile)
    : id(Uuid::random()),
      title(std::move(title)),
      text(std::move(text)),
      kind(kind),
      source(std::move(source)),
      time(std::move(time)),
      device(std::move(device)),
      favorite(favorite),
      imageFile(std::move(imageFile))
{
    // The parameters device and time were moved from in the initializer list, so from here on only
    // the members, reached through this->, hold the text.
    deviceName = DeviceKind::isLocal(this->device) ? DeviceIdentity::name() : QStringLiteral("来源电脑");
    // Only a record marked as just taken gets capture times. Both come from one clock reading, so
    // they are equal; with other time text both stay empty.
    if (this->time == justNow) {
        capturedAt = Date::now();
        originCapturedAt = capturedAt;
    }
}

Clip Clip::fromJson(const json& value)
{
    // One reader for both forms: the parsed tree is written out and read like the stored text.
    const JsonView::Document document(Json::dump(value));
    return fromView(document.root());
}

namespace {

// The record's keys in ascending byte order, as the writer puts them.
enum ClipKey : std::size_t {
    // Each enumerator is the index of its name in clipKeys, so both lists change together.
    // clipKeyCount stays last because its value is the table's size, 20 here.
    capturedAtKey, cloudEventIDKey, deviceKey, deviceNameKey, favoriteKey, fingerprintKey, formatsKey, groupIDsKey,
    idKey, imageFileKey, imageTitleVersionKey, kindKey, originCapturedAtKey, originDeviceIDKey, originPlatformKey,
    sourceKey, sourceIDKey, textKey, timeKey, titleKey, clipKeyCount
};
constexpr std::array<std::string_view, clipKeyCount> clipKeys = {
    "capturedAt", "cloudEventID", "device", "deviceName", "favorite", "fingerprint", "formats", "groupIDs",
    "id", "imageFile", "imageTitleVersion", "kind", "originCapturedAt", "originDeviceID", "originPlatform",
    "source", "sourceID", "text", "time", "title"};

} // namespace

Clip Clip::fromView(const JsonView& value)
{
    // Each value is checked in the keys' order, so the first fault found is the same whatever the
    // members' order.
    const JsonView::Members<clipKeyCount> o(value, clipKeys);
    Clip clip;
    clip.capturedAt = o.optionalDate(capturedAtKey);
    clip.cloudEventID = o.optionalString(cloudEventIDKey);
    clip.device = o.metadataString(deviceKey);
    clip.deviceName = o.optionalMetadataString(deviceNameKey);
    clip.favorite = o.boolean(favoriteKey);
    clip.fingerprint = o.optionalString(fingerprintKey);
    if (const auto formats = o.member(formatsKey)) {
        if (!formats->isObject())
            throw DecodeError("JSON value \"formats\" is not an object");
        // An empty object still yields a map, with no entries, which operator== and the writers
        // tell apart from a missing member.
        std::map<QString, QByteArray> map;
        for (const auto& [type, data] : JsonView::Object(*formats)) {
            // Read as the bytes they are: an image's formats run to megabytes.
            const std::string_view encoded = data.stringView("formats");
            const auto bytes = Base64::decode(QByteArrayView(encoded.data(), qsizetype(encoded.size())));
            if (!bytes)
                throw DecodeError("JSON value in \"formats\" is not Base64");
            // The last of two equal keys counts, as everywhere else.
            map.insert_or_assign(Utf8::decode(QByteArrayView(type.data(), qsizetype(type.size()))), *bytes);
        }
        clip.formats = std::move(map);
    }
    if (const auto groups = o.member(groupIDsKey)) {
        const auto items = groups->array("groupIDs");
        QList<QUuid> ids;
        ids.reserve(qsizetype(items.size()));
        for (const auto item : items)
            ids.append(JsonView(item).uuid("groupIDs"));
        clip.groupIDs = std::move(ids);
    }
    clip.id = o.uuid(idKey);
    clip.imageFile = o.optionalString(imageFileKey);
    clip.imageTitleVersion = o.optionalInteger(imageTitleVersionKey);
    // Compared as the bytes they are, with no text made for them.
    const std::string_view kind = o.stringView(kindKey);
    // The names match rawValue's and are compared case-sensitively; an unknown one throws rather
    // than falling back to text.
    if (kind == "text")
        clip.kind = Kind::text;
    else if (kind == "link")
        clip.kind = Kind::link;
    else if (kind == "image")
        clip.kind = Kind::image;
    else
        throw DecodeError("JSON value \"kind\" is not a clip kind");
    clip.originCapturedAt = o.optionalDate(originCapturedAtKey);
    clip.originDeviceID = o.optionalMetadataString(originDeviceIDKey);
    clip.originPlatform = o.optionalMetadataString(originPlatformKey);
    clip.source = o.metadataString(sourceKey);
    clip.sourceID = o.optionalString(sourceIDKey);
    clip.text = o.string(textKey);
    clip.time = o.metadataString(timeKey);
    clip.title = o.string(titleKey);
    return clip;
}

json Clip::toJson() const
{
    json o = json::object();
    o["id"] = Json::toStd(Uuid::upperText(id));
    o["title"] = Json::toStd(title);
    o["text"] = Json::toStd(text);
    o["kind"] = Json::toStd(rawValue(kind));
    o["source"] = Json::toStd(source);
    o["time"] = Json::toStd(time);
    o["device"] = Json::toStd(device);
    o["favorite"] = favorite;

    // A missing date leaves its key out instead of writing null. A present one becomes a plain
    // number of seconds.
    const auto putDate = [&o](const char* name, const std::optional<Date>& value) {
        if (value)
            o[name] = value->referenceSeconds();
    };
    Json::putOptional(o, "imageFile", imageFile);
    Json::putOptional(o, "deviceName", deviceName);
    putDate("originCapturedAt", originCapturedAt);
    putDate("capturedAt", capturedAt);
    Json::putOptional(o, "sourceID", sourceID);
    Json::putOptional(o, "originDeviceID", originDeviceID);
    Json::putOptional(o, "originPlatform", originPlatform);
    // JSON strings cannot hold raw bytes, so each format's data goes in as Base64, which fromView
    // undoes.
    if (formats) {
        json map = json::object();
        for (const auto& [type, data] : *formats)
            map[Json::toStd(type)] = Json::toStd(Base64::encode(data));
        o["formats"] = std::move(map);
    }
    if (groupIDs) {
        json ids = json::array();
        for (const QUuid& group : *groupIDs)
            ids.push_back(Json::toStd(Uuid::upperText(group)));
        o["groupIDs"] = std::move(ids);
    }
    Json::putOptional(o, "fingerprint", fingerprint);
    Json::putOptional(o, "imageTitleVersion", imageTitleVersion);
    Json::putOptional(o, "cloudEventID", cloudEventID);
    return o;
}

// Works in two passes: first an upper bound of the text is summed up and out is grown once, then
// the lambdas write through d, which points just past the last byte written. There is no bounds
// check while writing, so whatever is written must have been counted in bound first.
void Clip::appendJson(QByteArray& out) const
{
    // Keys in nlohmann's order (sorted by their bytes), each value written as its dump would,
    // through a pointer into room sized once for the longest form.
    std::map<std::string, QString> encodedFormats;
    // Base64 is made up front because its length is needed for the bound. Re-keying matters for
    // the order: QString compares UTF-16 units, so U+10000 (D800 DC00) comes before U+FF61, while
    // in UTF-8 its first byte F0 sorts after EF.
    if (formats) {
        // Keyed by UTF-8 bytes, as the JSON object orders them.
        for (const auto& [type, data] : *formats)
            encodedFormats[Json::toStd(type)] = Base64::encode(data);
    }
    // The 512 covers what has a fixed limit: the other keys, id, kind, favorite, the title version
    // and the brackets. The two number bounds are for the two dates.
    qsizetype bound = 512 + 2 * Json::numberBound;
    // The 24 holds the key with its quotes, colon and comma; the longest here, originPlatform,
    // takes 14 + 4 = 18.
    const auto room = [&](const QString& value) { bound += Json::stringBound(value.size()) + 24; };
    for (const QString* value : {&title, &text, &source, &time, &device})
        room(*value);
    for (const auto* value : {&imageFile, &deviceName, &sourceID, &originDeviceID, &originPlatform, &fingerprint,
                              &cloudEventID}) {
        if (*value)
            room(**value);
    }
    // The UTF-8 length of a type is never below its UTF-16 length, so the bound holds for the
    // QString written later. The 2 is for the colon and comma.
    for (const auto& [type, data] : encodedFormats)
        bound += Json::stringBound(qsizetype(type.size())) + Json::stringBound(data.size()) + 2;
    // 36 characters of UUID, two quotes and a comma make 39.
    if (groupIDs)
        bound += groupIDs->size() * 40;

    const qsizetype start = out.size();
    // Growing may move the buffer, so d is taken afterwards, and out must not be resized again
    // until the final truncate.
    out.resize(start + bound);
    char* d = out.data() + start;
    bool first = true;
    // The first key opens the object; since device is written for every record, the brace cannot
    // go missing.
    const auto key = [&](std::string_view name) {
        *d++ = first ? '{' : ',';
        first = false;
        *d++ = '"';
        std::memcpy(d, name.data(), name.size());
        d += name.size();
        *d++ = '"';
        *d++ = ':';
    };
    const auto string = [&](std::string_view name, QStringView value) {
        key(name);
        d = Json::writeString(d, value);
    };
    const auto optionalText = [&](std::string_view name, const std::optional<QString>& value) {
        if (value)
            string(name, *value);
    };
    const auto date = [&](std::string_view name, const std::optional<Date>& value) {
        if (value) {
            key(name);
            d = Json::writeNumber(d, value->referenceSeconds());
        }
    };
    const auto uuid = [&](const QUuid& id) {
        // The upper-case canonical text, as Uuid::upperText gives it.
        static constexpr char hex[] = "0123456789ABCDEF";
        // Writes the lowest hex digits of value, highest first: put(0xA5, 2) shifts by 4 for A,
        // then by 0 for 5. Leading zeros are kept.
        const auto put = [&](std::uint64_t value, int digits) {
            for (int i = digits - 1; i >= 0; --i)
                *d++ = hex[(value >> (4 * i)) & 15];
        };
        *d++ = '"';
        put(id.data1, 8);
        *d++ = '-';
        put(id.data2, 4);
        *d++ = '-';
        put(id.data3, 4);
        *d++ = '-';
        put(std::uint64_t(id.data4[0]) << 8 | id.data4[1], 4);
        *d++ = '-';
        for (int i = 2; i < 8; ++i)
            put(id.data4[i], 2);
        *d++ = '"';
    };

    // From here to title the calls follow the byte order of the keys; moving one would make the
    // text differ from the dump of toJson.
    date("capturedAt", capturedAt);
    optionalText("cloudEventID", cloudEventID);
    string("device", device);
    optionalText("deviceName", deviceName);
    key("favorite");
    std::memcpy(d, favorite ? "true" : "false", favorite ? 4 : 5);
    d += favorite ? 4 : 5;
    optionalText("fingerprint", fingerprint);
    if (formats) {
        key("formats");
        *d++ = '{';
        bool firstFormat = true;
        for (const auto& [type, data] : encodedFormats) {
            if (!firstFormat)
                *d++ = ',';
            firstFormat = false;
            d = Json::writeString(d, Json::fromStd(type));
            *d++ = ':';
            d = Json::writeString(d, data);
        }
        *d++ = '}';
    }
    if (groupIDs) {
        key("groupIDs");
        *d++ = '[';
        for (qsizetype i = 0; i < groupIDs->size(); ++i) {
            if (i > 0)
                *d++ = ',';
            uuid(groupIDs->at(i));
        }
        *d++ = ']';
    }
    key("id");
    uuid(id);
    optionalText("imageFile", imageFile);
    if (imageTitleVersion) {
        key("imageTitleVersion");
        const QByteArray digits = QByteArray::number(qlonglong(*imageTitleVersion));
        std::memcpy(d, digits.constData(), size_t(digits.size()));
        d += digits.size();
    }
    string("kind", rawValue(kind));
    date("originCapturedAt", originCapturedAt);
    optionalText("originDeviceID", originDeviceID);
    optionalText("originPlatform", originPlatform);
    string("source", source);
    optionalText("sourceID", sourceID);
    string("text", text);
    string("time", time);
    string("title", title);
    *d++ = '}';
    // Cuts off the unused part of the estimate; the distance is taken from the start of out, so
    // earlier content stays.
    out.truncate(d - out.constData());
}

} // namespace tavrin
