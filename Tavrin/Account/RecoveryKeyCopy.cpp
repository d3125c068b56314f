// The change count tells whether the clipboard still holds our copy: anything copied since moves it.
#include "Tavrin/Account/RecoveryKeyCopy.h"

#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Capture/CaptureService.h"

namespace tavrin {

void RecoveryKeyCopy::copy(const QString& key)
{
    if (key.isEmpty())
        return;
    const std::int64_t written = CaptureService::copySecret(key, Uuid::upperText(Uuid::random()));
    clear_ = clock_.schedule(lifetime, [this, written] {
        Pasteboard& board = Pasteboard::general();
        if (board.changeCount() == written)
            board.setItems({});
        clear_.reset();
    });
}

} // namespace tavrin
