// Writing and reading the own-copy marker.
#include "Shared/Model/ClipboardEventMarker.h"

#include "Platform/Json/Json.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipboardFailure.h"

namespace tavrin::ClipboardEventMarker {

QByteArray encode(const QString& event)
{
    if (!Uuid::parse(event))
        throw ClipboardFailure::unavailable(QStringLiteral("复制事件标识无效"));
    return Json::dump(json{{"v", version}, {"event", Json::toStd(event)}});
}

std::optional<QString> event(const std::optional<QByteArray>& data) noexcept
{
    if (!data || data->size() > maxBytes)
        return std::nullopt;
    try {
        const json value = Json::parse(*data);
        const json& object = Json::object(value);
        const std::int64_t v = Json::integer(object, "v");
        QString event = Json::string(object, "event");
        if (v != version || !Uuid::parse(event))
            return std::nullopt;
        return event;
    } catch (...) {
        // Whatever does not read as a marker leaves the copy a foreign one.
        return std::nullopt;
    }
}

} // namespace tavrin::ClipboardEventMarker
