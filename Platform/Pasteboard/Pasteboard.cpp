// Type mapping, the general pasteboard and the readers every pasteboard shares.
#include "Platform/Pasteboard/Pasteboard.h"

#include "Platform/Pasteboard/QtPasteboard.h"
#include "Platform/Core/Utf8.h"

#include <QBuffer>
#include <QImageReader>
#include <array>
#include <memory>
#include <utility>

namespace tavrin {

namespace {

// Builds the clipboard's shared readers on two virtual calls, itemTypes() and data(index, type),
// so a backend supplies only those. Lookups go through the listed types first and fetch bytes only
// for a type they picked; image() takes its candidates from imageRepresentations() and decodes
// until one succeeds. general() decides which object callers get: the one this pointer names, else
// a single system clipboard. The pointer is neither owned nor locked, so its object must stay
// alive until setGeneral() is called again.
Pasteboard* replacement = nullptr;

// Other names applications use for the same content.
QStringList aliases(const QString& type)
{
    // Works one way only: a request for "text/rtf" also accepts "application/rtf", but a request
    // for "application/rtf" matches just itself.
    if (type == Pasteboard::plainTextType)
        return {QStringLiteral("text/plain;charset=utf-8")};
    if (type == Pasteboard::rtfType)
        return {QStringLiteral("application/rtf"), QStringLiteral("text/richtext")};
    return {};
}

bool isImageType(const QString& type)
{
    return type.startsWith(QLatin1String("image/"));
}

std::optional<QImage> decode(const QByteArray& bytes, const QString& type)
{
    // Expects a type that passed isImageType(): cutting the six characters of "image/" leaves the
    // format hint, "png" for "image/png".
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The content decides the decoder; the type is only a hint.
    QImageReader reader(&buffer, type.mid(6).toLatin1());
    reader.setDecideFormatFromContent(true);
    // Applies the orientation stored in the file, so width and height may be swapped against the
    // encoded picture.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace

std::optional<QString> Pasteboard::mimeType(QStringView typeIdentifier)
{
    static const std::array<std::pair<QLatin1String, QLatin1String>, 16> table{{
        {QLatin1String("public.utf8-plain-text"), QLatin1String("text/plain")},
        {QLatin1String("public.plain-text"), QLatin1String("text/plain")},
        {QLatin1String("public.text"), QLatin1String("text/plain")},
        {QLatin1String("public.url"), QLatin1String("text/uri-list")},
        {QLatin1String("public.file-url"), QLatin1String("text/uri-list")},
        {QLatin1String("public.html"), QLatin1String("text/html")},
        {QLatin1String("public.rtf"), QLatin1String("text/rtf")},
        {QLatin1String("public.png"), QLatin1String("image/png")},
        {QLatin1String("public.jpeg"), QLatin1String("image/jpeg")},
        {QLatin1String("com.compuserve.gif"), QLatin1String("image/gif")},
        {QLatin1String("public.tiff"), QLatin1String("image/tiff")},
        {QLatin1String("public.heic"), QLatin1String("image/heic")},
        {QLatin1String("public.heif"), QLatin1String("image/heif")},
        {QLatin1String("org.webmproject.webp"), QLatin1String("image/webp")},
        {QLatin1String("com.microsoft.bmp"), QLatin1String("image/bmp")},
        {QLatin1String("application/x-tavrin-event"), QLatin1String("application/x-tavrin-event")},
    }};
    // Several identifiers share one MIME type, so the table cannot be read backwards. Case is
    // ignored: "PUBLIC.PNG" also gives "image/png".
    for (const auto& [identifier, mime] : table) {
        if (typeIdentifier.compare(identifier, Qt::CaseInsensitive) == 0)
            return QString(mime);
    }
    return std::nullopt;
}

Pasteboard& Pasteboard::general()
{
    if (replacement)
        return *replacement;
    // Built on the first call that finds no replacement, so a test that sets its own beforehand
    // never constructs the QClipboard backend.
    static const std::unique_ptr<QtPasteboard> system = std::make_unique<QtPasteboard>();
    return *system;
}

void Pasteboard::setGeneral(Pasteboard* pasteboard)
{
    replacement = pasteboard;
}

std::vector<Pasteboard::Item> Pasteboard::items() const
{
    std::vector<Item> result;
    const std::vector<QStringList> types = itemTypes();
    for (std::size_t index = 0; index < types.size(); ++index) {
        Item item;
        for (const QString& type : types[index]) {
            // A listed type whose data cannot be read is left out, but its item is still added,
            // even empty, to keep indexes equal to those of itemTypes().
            if (auto bytes = data(index, type))
                item.emplace(type, std::move(*bytes));
        }
        result.push_back(std::move(item));
    }
    return result;
}

std::optional<QByteArray> Pasteboard::data(const QString& type) const
{
    QStringList accepted = aliases(type);
    accepted.prepend(type);
    const std::vector<QStringList> types = itemTypes();
    // Items are the outer loop, so an alias in item 0 wins over the exact type in item 1. The
    // first match ends the search, whether or not its data can be read.
    for (std::size_t index = 0; index < types.size(); ++index) {
        for (const QString& candidate : accepted) {
            if (types[index].contains(candidate))
                return data(index, candidate);
        }
    }
    return std::nullopt;
}

bool Pasteboard::hasImages() const
{
    for (const QStringList& types : itemTypes()) {
        for (const QString& type : types) {
            if (isImageType(type))
                return true;
        }
    }
    return false;
}

std::vector<std::pair<std::size_t, QString>> Pasteboard::imageRepresentations() const
{
    std::vector<std::pair<std::size_t, QString>> result;
    const std::vector<QStringList> types = itemTypes();
    for (std::size_t index = 0; index < types.size(); ++index) {
        // PNG first: it is lossless and what the programs write themselves.
        if (types[index].contains(pngType))
            result.emplace_back(index, pngType);
        // PNG leads within its own item only: an item listing JPEG then PNG gives (0, PNG), (0,
        // JPEG), and the images of item 1 follow after both.
        for (const QString& type : types[index]) {
            if (isImageType(type) && type != pngType)
                result.emplace_back(index, type);
        }
    }
    return result;
}

std::optional<Pasteboard::Image> Pasteboard::image() const
{
    for (const auto& [index, type] : imageRepresentations()) {
        // A representation that is unreadable or does not decode is passed over for the next one.
        // The original bytes travel with the decoded image.
        if (auto bytes = data(index, type)) {
            if (auto image = decode(*bytes, type))
                return Image{std::move(*image), type, std::move(*bytes)};
        }
    }
    return std::nullopt;
}

std::optional<QString> Pasteboard::string() const
{
    if (auto bytes = data(plainTextType))
        return Utf8::decode(*bytes);
    return std::nullopt;
}

} // namespace tavrin
