// Construction and the local stores' JSON form of clip records.
#include "Shared/Model/Clip.h"

#include "Platform/Base64.h"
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
    const json& o = Json::object(value);
    Clip clip;
    clip.id = Json::uuid(o, "id");
    clip.title = Json::string(o, "title");
    clip.text = Json::string(o, "text");
    const auto kind = kindFromRawValue(Json::string(o, "kind"));
    if (!kind)
        throw DecodeError("JSON value \"kind\" is not a clip kind");
    clip.kind = *kind;
    clip.source = Json::string(o, "source");
    clip.time = Json::string(o, "time");
    clip.device = Json::string(o, "device");
    clip.favorite = Json::boolean(o, "favorite");
    clip.imageFile = Json::optionalString(o, "imageFile");
    clip.deviceName = Json::optionalString(o, "deviceName");
    clip.originCapturedAt = Json::optionalDate(o, "originCapturedAt");
    clip.capturedAt = Json::optionalDate(o, "capturedAt");
    clip.sourceID = Json::optionalString(o, "sourceID");
    clip.originDeviceID = Json::optionalString(o, "originDeviceID");
    clip.originPlatform = Json::optionalString(o, "originPlatform");
    if (const json* formats = Json::member(o, "formats")) {
        if (!formats->is_object())
            throw DecodeError("JSON value \"formats\" is not an object");
        std::map<QString, QByteArray> map;
        for (auto it = formats->begin(); it != formats->end(); ++it) {
            const auto bytes = Base64::decode(Json::asString(it.value()));
            if (!bytes)
                throw DecodeError("JSON value in \"formats\" is not Base64");
            map.emplace(Json::fromStd(it.key()), *bytes);
        }
        clip.formats = std::move(map);
    }
    if (const json* groups = Json::member(o, "groupIDs")) {
        if (!groups->is_array())
            throw DecodeError("JSON value \"groupIDs\" is not an array");
        QList<QUuid> ids;
        ids.reserve(qsizetype(groups->size()));
        for (const json& item : *groups)
            ids.append(Json::asUuid(item));
        clip.groupIDs = std::move(ids);
    }
    clip.fingerprint = Json::optionalString(o, "fingerprint");
    clip.imageTitleVersion = Json::optionalInteger(o, "imageTitleVersion");
    clip.cloudEventID = Json::optionalString(o, "cloudEventID");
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

} // namespace tavrin
