// Construction and the local stores' JSON form of clip records.
#include "Shared/Model/Clip.h"

#include "Platform/Base64.h"
#include "Platform/JsonView.h"
#include "Platform/JsonWrite.h"
#include "Platform/Utf8.h"
#include "Platform/Uuid.h"
#include "Shared/Model/DeviceIdentity.h"

namespace tavrin {

namespace {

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
    deviceName = this->device == QLatin1String("iphone") ? DeviceIdentity::name() : QStringLiteral("来源电脑");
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

Clip Clip::fromView(const JsonView& value)
{
    const JsonView::Object o(value);
    Clip clip;
    clip.id = o.uuid("id");
    clip.title = o.string("title");
    clip.text = o.string("text");
    const auto kind = kindFromRawValue(o.string("kind"));
    if (!kind)
        throw DecodeError("JSON value \"kind\" is not a clip kind");
    clip.kind = *kind;
    clip.source = o.string("source");
    clip.time = o.string("time");
    clip.device = o.string("device");
    clip.favorite = o.boolean("favorite");
    clip.imageFile = o.optionalString("imageFile");
    clip.deviceName = o.optionalString("deviceName");
    clip.originCapturedAt = o.optionalDate("originCapturedAt");
    clip.capturedAt = o.optionalDate("capturedAt");
    clip.sourceID = o.optionalString("sourceID");
    clip.originDeviceID = o.optionalString("originDeviceID");
    clip.originPlatform = o.optionalString("originPlatform");
    if (const auto formats = o.member("formats")) {
        if (!formats->isObject())
            throw DecodeError("JSON value \"formats\" is not an object");
        std::map<QString, QByteArray> map;
        for (const auto& [type, data] : JsonView::Object(*formats)) {
            const auto bytes = Base64::decode(data.string("formats"));
            if (!bytes)
                throw DecodeError("JSON value in \"formats\" is not Base64");
            // The last of two equal keys counts, as everywhere else.
            map.insert_or_assign(Utf8::decode(QByteArrayView(type.data(), qsizetype(type.size()))), *bytes);
        }
        clip.formats = std::move(map);
    }
    if (const auto groups = o.member("groupIDs")) {
        const auto items = groups->array("groupIDs");
        QList<QUuid> ids;
        ids.reserve(qsizetype(items.size()));
        for (const auto item : items)
            ids.append(JsonView(item).uuid("groupIDs"));
        clip.groupIDs = std::move(ids);
    }
    clip.fingerprint = o.optionalString("fingerprint");
    clip.imageTitleVersion = o.optionalInteger("imageTitleVersion");
    clip.cloudEventID = o.optionalString("cloudEventID");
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

void Clip::appendJson(QByteArray& out) const
{
    // Keys in nlohmann's order (sorted by their bytes), each value written as its dump would.
    bool first = true;
    const auto key = [&](const char* name) {
        out.append(first ? "{\"" : ",\"").append(name).append("\":");
        first = false;
    };
    const auto string = [&](const char* name, const QString& value) {
        key(name);
        Json::appendString(out, value);
    };
    const auto optionalText = [&](const char* name, const std::optional<QString>& value) {
        if (value)
            string(name, *value);
    };
    const auto date = [&](const char* name, const std::optional<Date>& value) {
        if (value) {
            key(name);
            Json::appendNumber(out, value->referenceSeconds());
        }
    };

    date("capturedAt", capturedAt);
    optionalText("cloudEventID", cloudEventID);
    string("device", device);
    optionalText("deviceName", deviceName);
    key("favorite");
    out.append(favorite ? "true" : "false");
    optionalText("fingerprint", fingerprint);
    if (formats) {
        // Keyed by UTF-8 bytes, as the JSON object orders them.
        std::map<std::string, const QByteArray*> ordered;
        for (const auto& [type, data] : *formats)
            ordered[Json::toStd(type)] = &data;
        key("formats");
        out.append('{');
        bool firstFormat = true;
        for (const auto& [type, data] : ordered) {
            if (!firstFormat)
                out.append(',');
            firstFormat = false;
            Json::appendString(out, Json::fromStd(type));
            out.append(':');
            Json::appendString(out, Base64::encode(*data));
        }
        out.append('}');
    }
    if (groupIDs) {
        key("groupIDs");
        out.append('[');
        for (qsizetype i = 0; i < groupIDs->size(); ++i) {
            if (i > 0)
                out.append(',');
            Json::appendString(out, Uuid::upperText(groupIDs->at(i)));
        }
        out.append(']');
    }
    string("id", Uuid::upperText(id));
    optionalText("imageFile", imageFile);
    if (imageTitleVersion) {
        key("imageTitleVersion");
        Json::appendInteger(out, *imageTitleVersion);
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
    out.append('}');
}

} // namespace tavrin
