// One item handed to the share program — a file, a link, text from standard input or what a drag
// carried — as the list of MIME types it offers, each loadable as bytes. Nothing is read until a
// type is asked for, so listing thousands of paths costs no more than their names.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

class QMimeData;

namespace tavrin {

class ShareAttachment {
public:
    // Reads at most `limit` bytes; more than that throws the caller's size failure, which it names.
    using Loader = std::function<QByteArray(qsizetype limit)>;
    struct Representation {
        QString type;
        Loader load;
    };

    static inline const QString uriListType = QStringLiteral("text/uri-list");
    static inline const QString plainTextType = QStringLiteral("text/plain");
    static inline const QString htmlType = QStringLiteral("text/html");
    static inline const QString rtfType = QStringLiteral("text/rtf");

    // A local file, typed by its name and first bytes (a directory or a FIFO is typed without being
    // opened). Its one representation reads the file when asked.
    static ShareAttachment file(const QString& path);
    // A link that is not a local file: offered as text/uri-list only, never fetched.
    static ShareAttachment link(const QUrl& url);
    // Bytes already in hand, under their types, in this order.
    static ShareAttachment inlineData(std::vector<std::pair<QString, QByteArray>> representations);
    // Bytes of `type` that ran past the reading limit and were let go: loading fails as too large.
    static ShareAttachment overLimit(const QString& type);

    // A file URL is a file, any other a link.
    static ShareAttachment fromUrl(const QUrl& url);
    // A command-line word: a file URL or a path is a file, any other absolute URL a link.
    static ShareAttachment fromArgument(const QString& argument);

    // The types in the order they were registered.
    QStringList types() const;
    // The first registered type that is an image type.
    std::optional<QString> imageType() const;
    // Whether a registered type is `type` or a subtype of it (text/html conforms to text/plain).
    bool conforms(const QString& type) const;
    // The bytes of the first registered type conforming to `type`. Throws ClipboardFailure
    // "内容无法读取" when none does or it cannot be read, and `tooLarge` past `limit` bytes.
    QByteArray load(const QString& type, qsizetype limit, const QString& tooLarge) const;
    // The link of a link attachment.
    std::optional<QUrl> url() const { return m_url; }

private:
    std::vector<Representation> m_representations;
    std::optional<QUrl> m_url;
};

// What the program was handed, in order, keeping at most `keep` items (the rest are only counted).
struct ShareInput {
    std::vector<ShareAttachment> attachments;
    qsizetype count = 0;

    void take(const std::function<ShareAttachment()>& make, qsizetype keep);
    // Command-line words (paths and URLs, as a desktop entry's %U gives them).
    static ShareInput fromArguments(const QStringList& arguments, qsizetype keep);
    // A drop: its URLs one item each, else one item of its image, text, HTML and RTF.
    static ShareInput fromMimeData(const QMimeData& data, qsizetype keep);
};

} // namespace tavrin
