// Any bytes given to the history state decoder either decode or throw DecodeError, and what decodes
// reads back the same after encoding; the same bytes as a sealed history file either open or fail
// with the envelope's own errors, alike whether opened in a copy or in their own buffer.
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryState.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const auto state = tavrin::HistoryState::decode(bytes);
        if (tavrin::HistoryState::decode(state.encode()) != state)
            __builtin_trap();
    } catch (const tavrin::DecodeError&) {
    }
    // Opened in a copy and in the text's own buffer: the same plaintext or the same kind of failure.
    const auto open = [](auto&& text) -> std::optional<std::pair<int, QByteArray>> {
        try {
            return std::pair(0, tavrin::CipherEnvelope::openBytes(std::forward<decltype(text)>(text), QByteArray(32, 'k'),
                                                                  QStringLiteral("history")));
        } catch (const tavrin::DecodeError&) {
            return std::pair(1, QByteArray());
        } catch (const tavrin::ClipboardFailure& failure) {
            return std::pair(2, failure.errorDescription().toUtf8());
        } catch (const tavrin::AuthenticationFailure&) {
            return std::pair(3, QByteArray());
        }
    };
    if (open(bytes) != open(QByteArray(bytes.constData(), bytes.size())))
        __builtin_trap();
    return 0;
}
