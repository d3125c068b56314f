// Files are opened without blocking and read only when they are regular files, so a FIFO, a device
// or a directory handed over by mistake fails its own item instead of hanging the program.
#include "TavrinShare/ShareAttachment.h"

#include "Platform/Core/FileDescriptor.h"
#include "Shared/Model/ClipboardFailure.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QBuffer>
#include <QMimeData>
#include <QMimeDatabase>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

const QString unreadable = QStringLiteral("内容无法读取");
constexpr qsizetype sniffBytes = 4096;
constexpr qsizetype readChunk = 65536;

ClipboardFailure unreadableFailure()
{
    return ClipboardFailure::unavailable(unreadable);
}

// Opened without waiting, so a FIFO or a device fails its attachment instead of hanging the program.
int openForReading(const QString& path)
{
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of programs started later.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// A regular file read to its end, up to `limit` bytes; nullopt when it is no readable regular
// file. `overLimit` is set when it holds more. The size it reports is only where reading starts:
// a log being written grows meanwhile, and files under /proc report 0.
std::optional<QByteArray> readRegular(const QString& path, qsizetype limit, bool& overLimit)
{
    overLimit = false;
    const FileDescriptor fd(openForReading(path));
    struct stat info {};
    // The check is made on the open descriptor, not the path, so the file examined is the one read
    // even if the path is replaced meanwhile.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    if (info.st_size > limit) {
        overLimit = true;
        // An engaged but empty result: the caller has to look at `overLimit` before it uses the
        // data.
        return QByteArray();
    }
    QByteArray data;
    qsizetype filled = 0;
    for (;;) {
        if (filled == data.size()) {
            // The buffer never grows past `limit + 1` bytes, so filling that last byte proves the
            // file holds more than `limit`.
            if (filled > limit) {
                overLimit = true;
                return QByteArray();
            }
            // Room for one byte past the reported size, so the end shows as a read of 0; then twice that.
            const qsizetype wanted = data.isEmpty() ? qsizetype(info.st_size) + 1 : 2 * data.size();
            // With a limit of 100000 and a reported size of 0, the buffer starts at 65536 bytes,
            // then doubling to 131072 is cut to 100001. A file of exactly 100000 bytes leaves one
            // byte free and ends with a read of 0; a longer one fills it and is refused.
            data.resize(std::min(std::max(wanted, readChunk), limit + 1));
        }
        const ssize_t n = ::read(fd.get(), data.data() + filled, std::size_t(data.size() - filled));
        if (n < 0) {
            // A signal interrupted the read before any byte arrived; `filled` is unchanged, so the
            // same read is repeated.
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        filled += n;
    }
    // Cuts off the unfilled tail, whose bytes were never written.
    data.resize(filled);
    return data;
}

QString typeOfFile(const QString& path)
{
    static const QMimeDatabase database;
    struct stat info {};
    // stat follows symbolic links, so a link gets the type of its target. When it fails, as for a
    // missing path, the name alone decides and the error surfaces at loading.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return database.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("inode/directory");
    // Decided from the mode alone, before anything is opened.
    if (!S_ISREG(info.st_mode))
        return S_ISFIFO(info.st_mode) ? QStringLiteral("inode/fifo") : QStringLiteral("inode/blockdevice");
    const std::optional<QByteArray> head = [&]() -> std::optional<QByteArray> {
        const FileDescriptor fd(openForReading(path));
        if (fd.get() < 0)
            return std::nullopt;
        // One read of at most 4096 bytes is enough for detection; a shorter file gives a shorter
        // sample.
        QByteArray bytes(sniffBytes, Qt::Uninitialized);
        const ssize_t n = ::read(fd.get(), bytes.data(), std::size_t(bytes.size()));
        if (n < 0)
            return std::nullopt;
        bytes.resize(n);
        return bytes;
    }();
    // A file that cannot be opened or read still gets a type from its name; loading it later
    // reports the failure.
    if (!head)
        return database.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    return database.mimeTypeForFileNameAndData(QFileInfo(path).fileName(), *head).name();
}

bool conformsTo(const QString& registered, const QString& wanted)
{
    static const QMimeDatabase database;
    // Compared before the database is asked, so a type the database does not know still conforms
    // to itself.
    if (registered == wanted)
        return true;
    const QMimeType type = database.mimeTypeForName(registered);
    return type.isValid() && type.inherits(wanted);
}

bool isImageType(const QString& registered)
{
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForName(registered);
    // A name the database does not know is no image here, even when it begins with "image/".
    if (!type.isValid())
        return false;
    if (type.name().startsWith(QLatin1String("image/")))
        return true;
    // Catches types named outside "image/" that the database derives from an image type.
    for (const QString& ancestor : type.allAncestors()) {
        if (ancestor.startsWith(QLatin1String("image/")))
            return true;
    }
    return false;
}

QByteArray bounded(const QByteArray& bytes, qsizetype limit, const QString& tooLarge)
{
    // Loaders of inline data and links ignore the limit they are given, so their size is checked
    // here, after the fact.
    if (bytes.size() > limit)
        throw ClipboardFailure::unavailable(tooLarge);
    return bytes;
}

} // namespace

ShareAttachment ShareAttachment::file(const QString& path)
{
    ShareAttachment attachment;
    // The type is settled now, but the bytes are read at each load, so a file changed in between
    // yields its new content.
    attachment.m_representations.push_back({typeOfFile(path), [path](qsizetype limit) {
        bool overLimit = false;
        std::optional<QByteArray> data = readRegular(path, limit, overLimit);
        // Tested before `data`, since an oversized file also returns an engaged, empty array. The
        // exception is an internal signal: load() turns it into the caller's own message.
        if (overLimit)
            throw std::length_error("over limit");
        if (!data)
            throw unreadableFailure();
        return *data;
    }});
    return attachment;
}

ShareAttachment ShareAttachment::link(const QUrl& url)
{
    ShareAttachment attachment;
    const QByteArray text = url.toEncoded();
    attachment.m_url = url;
    attachment.m_representations.push_back({uriListType, [text](qsizetype) { return text; }});
    return attachment;
}

ShareAttachment ShareAttachment::inlineData(std::vector<std::pair<QString, QByteArray>> representations)
{
    ShareAttachment attachment;
    for (auto& [type, bytes] : representations)
        attachment.m_representations.push_back({type, [bytes = std::move(bytes)](qsizetype) { return bytes; }});
    return attachment;
}

ShareAttachment ShareAttachment::overLimit(const QString& type)
{
    ShareAttachment attachment;
    attachment.m_representations.push_back({type, [](qsizetype) -> QByteArray { throw std::length_error("over limit"); }});
    return attachment;
}

ShareAttachment ShareAttachment::fromArgument(const QString& argument)
{
    const QUrl url(argument, QUrl::StrictMode);
    // A word with a scheme of two or more letters is a URL; "C:" style and plain paths are files.
    if (url.isValid() && url.scheme().size() > 1)
        return fromUrl(url);
    // "notes.txt" has a scheme of size 0 and "c:/a.txt" one of size 1, so both end up here.
    return file(argument);
}

QStringList ShareAttachment::types() const
{
    QStringList list;
    for (const Representation& r : m_representations)
        list.append(r.type);
    return list;
}

std::optional<QString> ShareAttachment::imageType() const
{
    for (const Representation& r : m_representations) {
        if (isImageType(r.type))
            return r.type;
    }
    return std::nullopt;
}

bool ShareAttachment::conforms(const QString& type) const
{
    for (const Representation& r : m_representations) {
        if (conformsTo(r.type, type))
            return true;
    }
    return false;
}

QByteArray ShareAttachment::load(const QString& type, qsizetype limit, const QString& tooLarge) const
{
    for (const Representation& r : m_representations) {
        if (!conformsTo(r.type, type))
            continue;
        try {
            // The first conforming representation decides: if it fails, later ones are not tried.
            // Just std::length_error is translated below; other failures reach the caller
            // unchanged.
            return bounded(r.load(limit), limit, tooLarge);
        } catch (const std::length_error&) {
            throw ClipboardFailure::unavailable(tooLarge);
        }
    }
    throw unreadableFailure();
}

void ShareInput::take(const std::function<ShareAttachment()>& make, qsizetype keep)
{
    // Past `keep` an item is only counted: nothing of it is looked at.
    ++count;
    // With `keep` 2 and five items, two attachments are stored and `count` ends at 5, so callers
    // compare `count`, not the vector's size, with their limit.
    if (qsizetype(attachments.size()) < keep)
        attachments.push_back(make());
}

ShareInput ShareInput::fromArguments(const QStringList& arguments, qsizetype keep)
{
    ShareInput input;
    for (const QString& argument : arguments)
        input.take([&] { return ShareAttachment::fromArgument(argument); }, keep);
    return input;
}

ShareAttachment ShareAttachment::fromUrl(const QUrl& url)
{
    return url.isLocalFile() ? file(url.toLocalFile()) : link(url);
}

ShareInput ShareInput::fromMimeData(const QMimeData& data, qsizetype keep)
{
    ShareInput input;
    // URLs win: text or pictures offered beside them are ignored.
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls())
            input.take([&] { return ShareAttachment::fromUrl(url); }, keep);
        return input;
    }
    std::vector<std::pair<QString, QByteArray>> representations;
    for (const QString& format : data.formats()) {
        // The first image format is taken as it comes, without decoding; the others are skipped.
        if (format.startsWith(QLatin1String("image/"))) {
            representations.emplace_back(format, data.data(format));
            break;
        }
    }
    // For a source that offers a decoded picture but no "image/" format. If encoding fails, the
    // item goes on without an image.
    if (representations.empty() && data.hasImage()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (qvariant_cast<QImage>(data.imageData()).save(&buffer, "PNG"))
            representations.emplace_back(QStringLiteral("image/png"), png);
    }
    if (data.hasText())
        representations.emplace_back(ShareAttachment::plainTextType, data.text().toUtf8());
    if (data.hasFormat(ShareAttachment::htmlType))
        representations.emplace_back(ShareAttachment::htmlType, data.data(ShareAttachment::htmlType));
    // Both names are stored as text/rtf, so one lookup finds either; stopping at the first avoids
    // a duplicate.
    for (const QString& rtf : {ShareAttachment::rtfType, QStringLiteral("application/rtf")}) {
        if (data.hasFormat(rtf)) {
            representations.emplace_back(ShareAttachment::rtfType, data.data(rtf));
            break;
        }
    }
    // A drop with nothing usable adds no item and leaves `count` at 0. Moving the vector out is
    // fine because take() calls the maker at most once.
    if (!representations.empty())
        input.take([&] { return ShareAttachment::inlineData(std::move(representations)); }, keep);
    return input;
}

} // namespace tavrin
