// Any bytes given to the inbox state decoder either decode or throw DecodeError, and what decodes
// reads back the same after encoding.
#include "Shared/Verification/VerificationInboxStore.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tavrin::VerificationInboxStore;
    try {
        const auto state = VerificationInboxStore::State::decode(
            QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        if (VerificationInboxStore::State::decode(state.encode()) != state)
            __builtin_trap();
    } catch (const tavrin::DecodeError&) {
    }
    return 0;
}
