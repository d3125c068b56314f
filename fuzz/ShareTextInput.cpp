// Any bytes on the share program's standard input, in pieces of any size, give the same items as
// when they come at once, never more than the program keeps, and each loads or fails with a
// ClipboardFailure; reading stops no later than one byte past the text limit.
#include "Shared/Model/ClipboardFailure.h"
#include "TavrinShare/ShareTextInput.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr qsizetype keep = 21;
constexpr qsizetype limit = 4096;

// The items as a list of words; with `load`, the text items' bytes too (a file link's would be a
// file of this machine, so they are only loaded when the input names none).
QStringList describe(const tavrin::ShareInput& input, bool load)
{
    using tavrin::ShareAttachment;
    QStringList out{QString::number(input.count)};
    for (const ShareAttachment& item : input.attachments) {
        out.append(item.types().join(u','));
        if (const auto url = item.url()) {
            out.append(url->toString());
        } else if (load) {
            try {
                out.append(QString::fromLatin1(item.load(ShareAttachment::plainTextType, limit, QStringLiteral("large")).toHex()));
            } catch (const tavrin::ClipboardFailure& failure) {
                out.append(failure.errorDescription());
            }
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 97;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);

    tavrin::ShareTextInput whole(keep, limit);
    whole.feed(bytes);
    tavrin::ShareTextInput pieces(keep, limit);
    qsizetype offered = 0;
    while (offered < bytes.size() && pieces.wantsMore()) {
        const qsizetype n = std::min(piece, bytes.size() - offered);
        pieces.feed(bytes.sliced(offered, n));
        offered += n;
    }
    if (offered > limit + piece)
        __builtin_trap();
    const tavrin::ShareInput fromWhole = whole.finish();
    if (fromWhole.count > keep || qsizetype(fromWhole.attachments.size()) > keep)
        __builtin_trap();
    const bool load = !bytes.toByteArray().toLower().contains("file:");
    if (describe(fromWhole, load) != describe(pieces.finish(), load))
        __builtin_trap();
    return 0;
}
