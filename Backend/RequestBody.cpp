// Size, depth and shape checks of client JSON bodies.
#include "Backend/RequestBody.h"

namespace tavrin::RequestBody {

json object(const QByteArray& bytes, const RequestError& malformed)
{
    if (bytes.size() > maxBytes)
        throw RequestError::tooLarge();
    json value;
    try {
        value = Json::parse(bytes);
    } catch (const DecodeError&) {
        if (!Json::withinDepth(bytes))
            throw RequestError::invalid();
        throw malformed;
    }
    if (!value.is_object())
        throw malformed;
    return value;
}

} // namespace tavrin::RequestBody
