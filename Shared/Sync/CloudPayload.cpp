// The clip payload: builds the wire document of a record and checks a received one into a new record.
#include "Shared/Sync/CloudPayload.h"

#include "Platform/Core/Base64.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipPresentation.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/DeviceKind.h"

#include <cmath>
#include <limits>

namespace tavrin::CloudProtocol {

namespace {

// 64 MiB, measured on the finished JSON. Base64 turns 3 bytes into 4, so an image alone can have
// at most about 48 MiB.
constexpr qsizetype maxPayloadBytes = 67'108'864;
constexpr qsizetype maxSourceBytes = 4'096;
constexpr qsizetype maxDeviceBytes = 256;

ClipboardFailure invalidEnvelope()
{
    return ClipboardFailure::unavailable(QStringLiteral("云端内容版本或字段无效"));
}

// The limits count UTF-8 bytes, whereas QString::size() counts UTF-16 units: "中" is one unit but
// three bytes.
qsizetype utf8Length(const QString& text)
{
    return text.toUtf8().size();
}

} // namespace

// These numbers are only the sender's claims. clip() takes the dimensions from the PNG itself and
// does not read them.
Image Image::fromJson(const json& value)
{
    const json& object = Json::object(value);
    return {Json::integer(object, "width"), Json::integer(object, "height"), Json::integer(object, "byteLength")};
}

json Image::toJson() const
{
    return {{"width", width}, {"height", height}, {"byteLength", byteLength}};
}

// Checks the shape of the fields, not their meaning; kind, lengths and zero characters are judged
// in clip().
Item Item::fromJson(const json& value)
{
    const json& object = Json::object(value);
    Item item;
    item.id = Json::string(object, "id");
    item.text = Json::string(object, "text");
    item.kind = Json::string(object, "kind");
    item.source = Json::string(object, "source");
    item.sourceId = Json::string(object, "sourceId");
    item.device = Json::string(object, "device");
    item.capturedAt = Json::integer(object, "capturedAt");
    item.createdAt = Json::integer(object, "createdAt");
    item.favorite = Json::boolean(object, "favorite");
    item.fingerprint = Json::string(object, "fingerprint");
    if (const json* image = Json::member(object, "image"))
        item.image = Image::fromJson(*image);
    // The list is required even when there are no rich formats, and toJson() accordingly writes an
    // empty array. The image, by contrast, may be absent.
    const json* formats = Json::member(object, "richFormats");
    if (!formats || !formats->is_array())
        throw DecodeError("richFormats: expected an array of strings");
    for (const json& name : *formats)
        item.richFormats.append(Json::asString(name));
    return item;
}

json Item::toJson() const
{
    json names = json::array();
    for (const QString& name : richFormats)
        names.push_back(Json::toStd(name));
    json object = {{"id", Json::toStd(id)},
                   {"text", Json::toStd(text)},
                   {"kind", Json::toStd(kind)},
                   {"source", Json::toStd(source)},
                   {"sourceId", Json::toStd(sourceId)},
                   {"device", Json::toStd(device)},
                   {"capturedAt", capturedAt},
                   {"createdAt", createdAt},
                   {"favorite", favorite},
                   {"fingerprint", Json::toStd(fingerprint)},
                   {"richFormats", std::move(names)}};
    if (image)
        object["image"] = image->toJson();
    return object;
}

// Reads the document without judging its version, so clip() can reject an unsupported one together
// with the other invalid fields.
Payload Payload::fromJson(const json& value)
{
    const json& object = Json::object(value);
    Payload payload;
    payload.version = Json::integer(object, "version");
    const json* item = Json::member(object, "item");
    if (!item)
        throw DecodeError("item: missing");
    payload.item = Item::fromJson(*item);
    const json* formats = Json::member(object, "formats");
    if (!formats)
        throw DecodeError("formats: missing");
    for (const auto& [key, text] : Json::object(*formats).items()) {
        if (!text.is_string())
            throw DecodeError("formats: expected string values");
        payload.formats[Json::fromStd(key)] = Json::asString(text);
    }
    payload.png = Json::optionalString(object, "png");
    payload.historyOnly = Json::optionalBoolean(object, "historyOnly");
    return payload;
}

// Unset optionals are left out rather than written as null, matching the optional reads in
// fromJson().
json Payload::toJson() const
{
    json table = json::object();
    for (const auto& [key, text] : formats)
        table[Json::toStd(key)] = Json::toStd(text);
    json object = {{"version", version}, {"item", item.toJson()}, {"formats", std::move(table)}};
    if (png)
        object["png"] = Json::toStd(*png);
    if (historyOnly)
        object["historyOnly"] = *historyOnly;
    return object;
}

// Builds the document, serializes it and only then checks the size, because Base64 and JSON
// escaping decide the final length.
QByteArray payload(const Clip& clip, HistoryStore& store, bool historyOnly)
{
    // The image is normalized once, so the width, height, byte length and PNG in the document all
    // describe the same bytes.
    std::optional<ImageImport::Normalized> image;
    if (clip.imageFile)
        image = ImageImport::normalize(store.blob(*clip.imageFile));

    Payload document;
    Item& item = document.item;
    item.id = Uuid::lowerText(clip.id);
    item.text = clip.text;
    item.kind = Clip::rawValue(clip.kind);
    item.source = clip.source;
    item.sourceId = clip.sourceID.value_or(QString());
    item.device = ClipPresentation::sourceDeviceLabel(clip);
    // capturedAt is the time on this record, createdAt the time at its origin. A clip copied at
    // 12:00 elsewhere and recorded here at 12:05 sends 12:05 and 12:00; without an origin time
    // both are 12:05.
    item.capturedAt = (clip.capturedAt ? *clip.capturedAt : Date::now()).truncatedUnixMilliseconds();
    item.createdAt = (clip.originCapturedAt ? *clip.originCapturedAt
                      : clip.capturedAt     ? *clip.capturedAt
                                            : Date::now())
                         .truncatedUnixMilliseconds();
    item.favorite = clip.favorite;
    item.fingerprint = clip.fingerprint.value_or(QString());
    // Names and contents are filled together, so richFormats lists exactly the keys of the formats
    // table.
    if (clip.formats) {
        for (const auto& [key, bytes] : *clip.formats) {
            item.richFormats.append(key);
            document.formats[key] = Base64::encode(bytes);
        }
    }
    if (image) {
        item.image = Image{image->width, image->height, image->data.size()};
        document.png = Base64::encode(image->data);
    }
    // Written only when true; clip() reads a missing flag as false.
    if (historyOnly)
        document.historyOnly = true;

    QByteArray bytes = Json::dump(document.toJson());
    if (bytes.size() > maxPayloadBytes)
        throw ClipboardFailure::unavailable(QStringLiteral("此条内容超过同步大小限制，仍保留在本机"));
    return bytes;
}

// Turns a received document into a new record. The envelope is checked before anything is stored,
// and failures are thrown, so a record is returned only when the whole document was accepted.
Clip clip(const QByteArray& data, const QString& event, const QString& deviceID, const QString& localDeviceID,
          HistoryStore& store, bool historyOnly)
{
    const Payload document = Payload::fromJson(Json::parse(data));
    const Item& item = document.item;

    const std::optional<Clip::Kind> kind = Clip::kindFromRawValue(item.kind);
    // The historyOnly flag must equal what the caller expects, in both directions. The event must
    // parse as a UUID before it becomes part of a blob's file name below.
    if (document.version != 1 || document.historyOnly.value_or(false) != historyOnly || !Uuid::parse(event)
        || !Uuid::parse(deviceID) || !kind || utf8Length(item.text) > CaptureService::maxTextBytes
        || item.text.contains(QChar(u'\0')) || utf8Length(item.source) > maxSourceBytes
        || utf8Length(item.device) > maxDeviceBytes)
        throw invalidEnvelope();

    Clip record;
    if (*kind == Clip::Kind::image) {
        // A missing PNG and one that does not decode both end in the same failure.
        const std::optional<QByteArray> png = document.png ? Base64::decode(*document.png) : std::nullopt;
        if (!png)
            throw ClipboardFailure::unavailable(QStringLiteral("云端图片缺失"));
        const ImageImport::Normalized image = ImageImport::normalize(*png);
        const QString name = event + QStringLiteral(".png");
        // Naming the blob after the event gives a repeated delivery of that event the same name
        // instead of another one.
        store.putBlob(image.data, name);
        record = Clip(ImageImport::placeholderTitle(image.width, image.height), item.text,
                      Clip::Kind::image, item.source, QStringLiteral("刚刚"), QStringLiteral("desktopcomputer"), false,
                      name);
        // Computed from the normalized bytes stored here; the fingerprint the sender put in the
        // document is not used.
        record.fingerprint = ImageImport::fingerprint(image.data);
    } else {
        if (document.png)
            throw ClipboardFailure::unavailable(QStringLiteral("文本记录包含意外图片"));
        // The text rule decides link or text afresh; the sender's kind only chose this branch.
        record = CaptureService::text(item.text, item.source, {});
    }

    std::map<QString, QByteArray> formats;
    // Formats other than HTML and RTF are skipped, so an unfamiliar one does not block the record.
    // A known one that is malformed or too large rejects the whole record.
    for (const auto& [key, text] : document.formats) {
        if (key != CaptureService::htmlFormat && key != CaptureService::rtfFormat)
            continue;
        const std::optional<QByteArray> bytes = Base64::decode(text);
        if (!bytes || bytes->size() > CaptureService::maxFormatBytes)
            throw ClipboardFailure::unavailable(QStringLiteral("富文本表示无效"));
        formats[key] = *bytes;
    }
    // Assigned even when nothing was kept, so a received record has an empty table rather than
    // none.
    record.formats = std::move(formats);

    // True when the event came from this very device, which affects the device kind and platform
    // below.
    const bool local = deviceID == localDeviceID;
    record.cloudEventID = event;
    record.originDeviceID = deviceID;
    record.deviceName = item.device;
    record.sourceID = item.sourceId;
    record.device = DeviceKind::ofSender(item.device, local);
    record.originPlatform = DeviceKind::platform(local);
    // Mirrors payload(): both times travel as Unix milliseconds, and createdAt returns as the
    // origin time.
    record.capturedAt = Date::fromUnixMilliseconds(item.capturedAt);
    record.originCapturedAt = Date::fromUnixMilliseconds(item.createdAt);
    // The sender's favorite mark is sent along but not adopted; a received record starts unmarked.
    record.favorite = false;
    return record;
}

} // namespace tavrin::CloudProtocol
