// Pasteboard capture: the text rule, the scan, the suppression of own copies and writing own copies.
#include "Shared/Model/Capture/CaptureService.h"

#include "Platform/Pasteboard/Pasteboard.h"
#include "Shared/Model/ClipboardEventMarker.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/DeviceKind.h"

#include <QBuffer>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace tavrin::CaptureService {

namespace {

ClipboardFailure textRefused()
{
    return ClipboardFailure::unavailable(textRefusedMessage);
}

bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

// QChar::isSpace covers exactly the Unicode White_Space characters, all of which lie in the BMP.
bool hasWhiteSpace(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

QString firstCharacters(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

QString titleOf(const QString& text)
{
    const auto lineEnd = std::find_if(text.begin(), text.end(), isNewline);
    return firstCharacters(text.left(lineEnd - text.begin()), titleLength);
}

// The pasteboard's image as PNG, when there is one that can be read and encoded. A PNG that decodes is
// passed on as it is: normalising turns it upright, and re-encoding a large one here costs seconds.
std::optional<QByteArray> pngRepresentation(const Pasteboard& pasteboard)
{
    if (!pasteboard.hasImages())
        return std::nullopt;
    // An image too large for the history may also be too large to decode at all; judged by its
    // header, it goes to the import as it is, which refuses it, rather than being taken for no image.
    for (const auto& [index, type] : pasteboard.imageRepresentations()) {
        if (std::optional<QByteArray> bytes = pasteboard.data(index, type)) {
            if (ImageImport::exceedsLimits(*bytes))
                return bytes;
            break;
        }
    }
    std::optional<Pasteboard::Image> image = pasteboard.image();
    if (!image)
        return std::nullopt;
    if (image->type == Pasteboard::pngType)
        return std::move(image->data);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image->image.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

} // namespace

Clip text(const QString& text, const QString& source, const std::map<QString, QByteArray>& formats)
{
    const qsizetype bytes = text.toUtf8().size();
    if (bytes == 0 || bytes > maxTextBytes || text.contains(QChar(u'\0')))
        throw textRefused();
    for (const auto& entry : formats) {
        if (entry.second.size() > maxFormatBytes)
            throw textRefused();
    }

    const bool link = (text.startsWith(QLatin1String("https://")) || text.startsWith(QLatin1String("http://")))
        && !hasWhiteSpace(text);
    Clip clip(titleOf(text), text, link ? Clip::Kind::link : Clip::Kind::text, source, QStringLiteral("刚刚"),
              DeviceKind::local());
    clip.formats = formats;
    clip.fingerprint = ImageImport::textFingerprint(text);
    return clip;
}

void pasteboard(const QString& source)
{
    Pasteboard& board = Pasteboard::general();
    const std::int64_t change = board.changeCount();
    if (ClipboardEventMarker::event(board.data(Pasteboard::markerType))) {
        suppressCurrentPasteboard(change);
        return;
    }

    HistoryStore& store = LocalHistory::store();
    std::optional<Clip> record;
    if (const std::optional<QByteArray> png = pngRepresentation(board)) {
        record = LocalHistory::importPhoto(*png);
        record->source = source;
    } else if (const std::optional<QString> string = board.string()) {
        std::map<QString, QByteArray> formats;
        if (auto html = board.data(Pasteboard::htmlType))
            formats.emplace(htmlFormat, std::move(*html));
        if (auto rtf = board.data(Pasteboard::rtfType))
            formats.emplace(rtfFormat, std::move(*rtf));
        record = text(*string, source, formats);
    }

    // Another copy landed during the scan: the next scan sees it.
    if (board.changeCount() != change)
        return;

    if (!record) {
        store.transaction([&](HistoryState& state) {
            state.lastClipboardChange = change;
            state.lastClipboardFingerprint.reset();
        });
        return;
    }
    store.capture(*record, change, false, Date::now());
}

void suppressCurrentPasteboard(std::optional<std::int64_t> expectedChange, const std::optional<QString>& event) noexcept
{
    try {
        const Pasteboard& board = Pasteboard::general();
        const std::int64_t change = board.changeCount();
        if (expectedChange && *expectedChange != change)
            return;
        if (event && ClipboardEventMarker::event(board.data(Pasteboard::markerType)) != event)
            return;
        const std::optional<QString> fingerprint = currentFingerprint();
        if (board.changeCount() != change)
            return;
        LocalHistory::store().transaction([&](HistoryState& state) {
            state.lastClipboardChange = change;
            state.lastClipboardFingerprint = fingerprint;
        });
    } catch (...) {
        // Only a memory for the next scan: without it that scan folds the copy into its record again.
    }
}

void copyText(const QString& text, const QString& event)
{
    const QByteArray marker = ClipboardEventMarker::encode(event);
    Pasteboard::general().setItems({{{Pasteboard::plainTextType, text.toUtf8()}, {Pasteboard::markerType, marker}}});
    suppressCurrentPasteboard(std::nullopt, event);
}

std::int64_t copySecret(const QString& text, const QString& event)
{
    Pasteboard& board = Pasteboard::general();
    board.setItems({{{Pasteboard::plainTextType, text.toUtf8()},
                     {Pasteboard::markerType, ClipboardEventMarker::encode(event)},
                     {QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret")}}});
    const std::int64_t change = board.changeCount();
    suppressCurrentPasteboard(change, event);
    return change;
}

void receive(const Clip& clip, const QString& event, HistoryStore& store)
{
    Pasteboard& board = Pasteboard::general();
    const std::int64_t change = board.changeCount();
    const std::optional<QString> fingerprint = currentFingerprint();
    if (board.changeCount() != change)
        return;
    if (clip.fingerprint && clip.fingerprint == fingerprint) {
        suppressCurrentPasteboard(change);
        return;
    }

    Pasteboard::Item item{{Pasteboard::markerType, ClipboardEventMarker::encode(event)}};
    if (clip.kind == Clip::Kind::image) {
        if (!clip.imageFile)
            throw ClipboardFailure::unavailable(QStringLiteral("图片暂时无法读取"));
        item.emplace(Pasteboard::pngType, store.blob(*clip.imageFile));
    } else {
        item.emplace(Pasteboard::plainTextType, clip.text.toUtf8());
    }
    board.setItems({item});
    suppressCurrentPasteboard(std::nullopt, event);
}

std::optional<QString> currentFingerprint()
{
    const Pasteboard& board = Pasteboard::general();
    try {
        if (const std::optional<QByteArray> png = pngRepresentation(board))
            return ImageImport::fingerprint(ImageImport::normalize(*png).data);
    } catch (...) {
        // An image that does not normalise is no image here; the text decides.
    }
    if (const std::optional<QString> string = board.string())
        return ImageImport::textFingerprint(*string);
    return std::nullopt;
}

} // namespace tavrin::CaptureService
