// Any bytes sent as a request body either read as one JSON object within the limits or are refused
// with a RequestError; nothing else escapes, whatever the nesting.
#include "Backend/RequestBody.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto value = tavrin::RequestBody::object(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        (void)tavrin::Json::dump(value);
    } catch (const tavrin::RequestError&) {
    }
    return 0;
}
