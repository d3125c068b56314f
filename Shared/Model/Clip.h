// One clipboard record, as the history keeps it and every program passes it around.
#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <map>
#include <optional>

namespace tavrin {

class JsonView;

class Clip {
public:
    enum class Kind { text, link, image };

    static QString rawValue(Kind kind);
    // Exact, case-sensitive raw text; nothing for anything else.
    static std::optional<Kind> kindFromRawValue(QStringView raw);

    // A blank record with a null id, for containers and decoding; new records use the constructor below.
    Clip() = default;
    // A new record: fresh id; deviceName and the capture times follow from device and time.
    Clip(QString title, QString text, Kind kind, QString source, QString time, QString device,
         bool favorite = false, std::optional<QString> imageFile = std::nullopt);

    // Strict: fields 1-8 required with their JSON types, the rest may be missing or null.
    // Throws DecodeError.
    static Clip fromJson(const json& value);
    static Clip fromView(const JsonView& value);
    // Fields 1-8 always, the optional ones only when present.
    json toJson() const;
    // Appends the text Json::dump(toJson()) gives, written directly: the history writes thousands.
    void appendJson(QByteArray& out) const;

    bool operator==(const Clip&) const = default;

    QUuid id;
    QString title;
    QString text;
    Kind kind = Kind::text;
    QString source;
    QString time;
    QString device;
    bool favorite = false;
    std::optional<QString> imageFile;
    std::optional<QString> deviceName;
    std::optional<Date> originCapturedAt;
    std::optional<Date> capturedAt;
    std::optional<QString> sourceID;
    std::optional<QString> originDeviceID;
    std::optional<QString> originPlatform;
    std::optional<std::map<QString, QByteArray>> formats;
    std::optional<QList<QUuid>> groupIDs;
    std::optional<QString> fingerprint;
    std::optional<std::int64_t> imageTitleVersion;
    std::optional<QString> cloudEventID;
};

} // namespace tavrin
