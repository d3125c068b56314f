// The return key table: only search, send and done change the symbol; the label also tells go,
// the search engines and next apart.
#include "TavrinKeyboard/KeyboardReturnKey.h"

#include "Platform/Input/KeyboardHost.h"

namespace tavrin::KeyboardReturnKey {

Look look(std::optional<int> returnKeyType)
{
    const Look lineFeed{QStringLiteral("换行"), QStringLiteral("arrow.turn.down.left")};
    if (!returnKeyType)
        return lineFeed;
    using Key = KeyboardHost::ReturnKey;
    switch (Key(*returnKeyType)) {
    case Key::go:
        return {QStringLiteral("前往"), lineFeed.symbol};
    case Key::google:
    case Key::yahoo:
        return {QStringLiteral("搜索"), lineFeed.symbol};
    case Key::search:
        return {QStringLiteral("搜索"), QStringLiteral("magnifyingglass")};
    case Key::next:
        return {QStringLiteral("下一项"), lineFeed.symbol};
    case Key::send:
        return {QStringLiteral("发送"), QStringLiteral("paperplane")};
    case Key::done:
        return {QStringLiteral("完成"), QStringLiteral("checkmark")};
    default:
        return lineFeed;
    }
}

} // namespace tavrin::KeyboardReturnKey
