// The clip payload: one record as the JSON document that travels, sealed, between the user's devices.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Model/Clip.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>

namespace tavrin {

class HistoryStore;

namespace CloudProtocol {

struct Image {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t byteLength = 0;

    static Image fromJson(const json& value);
    json toJson() const;
    bool operator==(const Image&) const = default;
};

struct Item {
    QString id;
    QString text;
    QString kind;
    QString source;
    QString sourceId;
    QString device;
    std::int64_t capturedAt = 0;
    std::int64_t createdAt = 0;
    bool favorite = false;
    QString fingerprint;
    std::optional<Image> image;
    QStringList richFormats;

    static Item fromJson(const json& value);
    json toJson() const;
    bool operator==(const Item&) const = default;
};

struct Payload {
    std::int64_t version = 1;
    Item item;
    std::map<QString, QString> formats;
    std::optional<QString> png;
    std::optional<bool> historyOnly;

    // Strict: required keys with their JSON types; throws DecodeError.
    static Payload fromJson(const json& value);
    json toJson() const;
    bool operator==(const Payload&) const = default;
};

// The record as payload bytes (UTF-8 JSON), ready to be sealed.
QByteArray payload(const Clip& clip, HistoryStore& store, bool historyOnly);
// A new record from received payload bytes; stores a received image blob on the way.
Clip clip(const QByteArray& data, const QString& event, const QString& deviceID, const QString& localDeviceID,
          HistoryStore& store, bool historyOnly);

} // namespace CloudProtocol
} // namespace tavrin
