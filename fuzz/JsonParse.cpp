// Any bytes given to the JSON reader either parse or throw DecodeError; nothing else.
#include "Platform/Json/Json.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto value = tavrin::Json::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        (void)tavrin::Json::dump(value);
    } catch (const tavrin::DecodeError&) {
    }
    return 0;
}
