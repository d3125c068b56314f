// Any bytes given to the history state decoder either decode or throw DecodeError, and what decodes
// reads back the same after encoding; the same bytes as a sealed history file either open or fail
// with the envelope's own errors.
#include "Platform/Crypto.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryState.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const auto state = tavrin::HistoryState::decode(bytes);
        if (tavrin::HistoryState::decode(state.encode()) != state)
            __builtin_trap();
    } catch (const tavrin::DecodeError&) {
    }
    try {
        (void)tavrin::CipherEnvelope::openBytes(bytes, QByteArray(32, 'k'), QStringLiteral("history"));
    } catch (const tavrin::DecodeError&) {
    } catch (const tavrin::ClipboardFailure&) {
    } catch (const tavrin::AuthenticationFailure&) {
    }
    return 0;
}
