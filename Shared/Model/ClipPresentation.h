// What the screens show of a record: icon, subtitle, facts, device filter key, image and thumbnail.
// Every accessor is computed afresh from the record and never fails; what cannot be read falls back.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Model/Clip.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>

namespace tavrin::ClipPresentation {

inline constexpr int thumbnailSide = 132;

struct ImageInformation {
    QString dimensions; // "1170 × 2532 px"
    std::int64_t bytes = 0;
    QString format;     // "PNG 图片", "HEIC 图片", "JPEG 图片" or "图片"

    bool operator==(const ImageInformation&) const = default;
};

// Icon name by kind: "doc.text", "link", "photo".
QString symbol(const Clip& clip);
// "刚刚", "N 分钟前", "N 小时前", "N 天前", or the stored display time when no capture time is known.
QString relativeTime(const Clip& clip, Date now = Date::now());
// Device · pixel size or source · relative time.
QString compactMetadata(const Clip& clip, Date now = Date::now());
std::optional<ImageInformation> imageInformation(const Clip& clip);
// The stored device name, else this machine's name for a record captured here, else "未知设备".
QString sourceDeviceLabel(const Clip& clip);
// "local", "device:<id>" or "legacy:<label>:<device>": what the device filters compare.
QString sourceDeviceKey(const Clip& clip);
QString platformLabel(const Clip& clip);
// The line under the delete question that names the record going: "将删除“周五的会议”。".
QString deletionNote(const QString& title);
// The capture time in the user's locale, or "未记录".
QString copyTimeLabel(const Clip& clip);
// A readable image file: the record's decrypted preview, or the program's placeholder picture for an
// image record without a file.
std::optional<QString> imageURL(const Clip& clip);
QString formatLabel(const Clip& clip);
// Image size (for images), source, device and relative time, joined by " · ".
QString metadata(const Clip& clip, Date now = Date::now());
// The full image, upright.
std::optional<QImage> image(const Clip& clip);
// The image upright with its longer side at most 132 pixels.
std::optional<QImage> thumbnail(const Clip& clip);

} // namespace tavrin::ClipPresentation
