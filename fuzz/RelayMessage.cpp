// Any text frame from the relay is refused with a parse error or a ClipboardFailure, or read and
// applied to a fresh relay state; nothing else happens to the process.
#include "Platform/Json/Json.h"
#include "Shared/Cloud/Relay/RelayMessage.h"
#include "Shared/Cloud/Relay/RelayState.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        tavrin::RelayMessage::checkSize(text);
        if (tavrin::RelayMessage::isPong(text))
            return 0;
        const tavrin::RelayMessage message = tavrin::RelayMessage::decode(text);
        tavrin::RelayState state;
        if (message.type == QLatin1String("ready"))
            state.acceptReady(message, tavrin::CloudProtocol::environment(), QStringLiteral("https://127.0.0.1/rest/v1/rpc"),
                              std::nullopt);
        // Without the handshake every message is refused; pretend it happened to reach the rest.
        state.ready = true;
        state.adoptReadyModes(message);
        (void)state.apply(message, [](const tavrin::json& profiles) {
            (void)profiles.size();
            return QList<tavrin::CloudDevice>{};
        });
    } catch (const tavrin::DecodeError&) {
    } catch (const tavrin::ClipboardFailure&) {
    }
    return 0;
}
