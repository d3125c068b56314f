// Any bytes read as a cloud answer, a Server-Timing header or an access token either give a value
// or throw ClipboardFailure; nothing else, however deep or long.
#include "Shared/Cloud/CloudAnswer.h"

#include "Shared/Model/ClipboardFailure.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    using namespace tavrin;
    try {
        (void)CloudAnswer::success(bytes);
    } catch (const ClipboardFailure&) {
    }
    (void)CloudAnswer::errorCode(bytes);
    (void)CloudAnswer::serverTiming(bytes);
    try {
        (void)CloudAnswer::tokenClaims(QString::fromUtf8(bytes));
    } catch (const ClipboardFailure&) {
    }
    return 0;
}
