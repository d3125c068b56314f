// Any text handed to the app as a link (from the desktop or another `tavrin` process) is either a
// history link whose own form reads back to the same route, or nothing.
#include "Shared/Model/ClipboardRoute.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto route = tavrin::ClipboardRoute::fromUrl(text)) {
        const auto again = tavrin::ClipboardRoute::fromUrl(route->url());
        if (!again || !(*again == *route))
            std::abort();
    }
    return 0;
}
