// JSON form of a recent-capture entry.
#include "Shared/Model/History/RecentCapture.h"

#include "Platform/Core/Uuid.h"

namespace tavrin {

// Time goes out as reference seconds and the record's UUID as upper-case text.
json RecentCapture::toJson() const
{
    json j{
        {"lastSeen", lastSeen.referenceSeconds()},
        {"recordID", Json::toStd(Uuid::upperText(recordID))},
    };
    // Without a cursor the key is left out, not written as 0, which would read back as a real
    // cloud cursor.
    if (originCursor)
        j["originCursor"] = *originCursor;
    return j;
}

RecentCapture RecentCapture::fromJson(const json& value)
{
    Json::object(value);
    RecentCapture r;
    r.lastSeen = Json::date(value, "lastSeen");
    r.recordID = Json::uuid(value, "recordID");
    r.originCursor = Json::optionalUnsignedInteger(value, "originCursor");
    return r;
}

} // namespace tavrin
