// Construction and the local stores' JSON form of record groups.
#include "Shared/Model/ClipGroup.h"

#include "Platform/Core/Uuid.h"

namespace tavrin {

ClipGroup::ClipGroup(QString name) : ClipGroup(Uuid::random(), std::move(name)) {}

ClipGroup::ClipGroup(QUuid id, QString name) : id(id), name(std::move(name)) {}

ClipGroup ClipGroup::fromJson(const json& value)
{
    const json& o = Json::object(value);
    return ClipGroup(Json::uuid(o, "id"), Json::string(o, "name"));
}

json ClipGroup::toJson() const
{
    return json{{"id", Json::toStd(Uuid::upperText(id))}, {"name", Json::toStd(name)}};
}

} // namespace tavrin
