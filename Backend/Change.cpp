// The notice text of a change as servers sharing a database exchange it.
#include "Backend/Change.h"

#include "Platform/Json/Json.h"

namespace tavrin {

QString Change::notice(const QString& server, const QString& event) const
{
    json payload{{"kind", "change"}, {"owner", Json::toStd(ownerId)}, {"channel", Json::toStd(channel)},
                 {"origin", Json::toStd(originDevice)}, {"server", Json::toStd(server)}};
    if (!event.isEmpty())
        payload["event"] = Json::toStd(event);
    return QString::fromUtf8(Json::dump(payload));
}

} // namespace tavrin
