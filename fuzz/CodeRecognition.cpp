// Any text given to the code recogniser yields one code or one of its failures, quickly.
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Verification/VerificationCode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const tavrin::Date now = tavrin::Date::fromUnixSeconds(1767225600);
    try {
        const tavrin::VerificationCode code = tavrin::VerificationCode::extract(text, now, now);
        if (code.code.size() < 4 || code.code.size() > 8)
            __builtin_trap();
    } catch (const tavrin::ClipboardFailure&) {
    }
    return 0;
}
