// The system clipboard as every program sees it: items of MIME-typed representations and a change count.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tavrin {

class Pasteboard {
public:
    // One item: its representations, keyed by MIME type.
    using Item = std::map<QString, QByteArray>;
    // A decoded image and the representation it came from.
    struct Image {
        QImage image;
        QString type;
        QByteArray data;
    };

    static inline const QString plainTextType = QStringLiteral("text/plain");
    static inline const QString urlType = QStringLiteral("text/uri-list");
    static inline const QString htmlType = QStringLiteral("text/html");
    static inline const QString rtfType = QStringLiteral("text/rtf");
    static inline const QString pngType = QStringLiteral("image/png");
    static inline const QString jpegType = QStringLiteral("image/jpeg");
    // Beside every copy the programs make themselves.
    static inline const QString markerType = QStringLiteral("application/x-tavrin-event");

    // The MIME type standing for a phone type identifier ("public.utf8-plain-text", "public.png", …).
    static std::optional<QString> mimeType(QStringView typeIdentifier);

    // The process's clipboard: the system one unless a test put another in its place.
    static Pasteboard& general();
    // Not owned; nullptr restores the system clipboard.
    static void setGeneral(Pasteboard* pasteboard);

    Pasteboard() = default;
    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;
    virtual ~Pasteboard() = default;

    // Moves on every change of the contents; only equality of two counts means anything.
    virtual std::int64_t changeCount() const = 0;
    // The types of each item, without reading their data.
    virtual std::vector<QStringList> itemTypes() const = 0;
    virtual std::optional<QByteArray> data(std::size_t item, const QString& type) const = 0;
    // Replaces the whole contents.
    virtual void setItems(const std::vector<Item>& items) = 0;

    std::vector<Item> items() const;
    // The first representation of the type, or of a type standing for the same thing, in item order.
    std::optional<QByteArray> data(const QString& type) const;
    bool hasImages() const;
    // Every image representation as (item, type), in the order image() tries them; no data is read.
    std::vector<std::pair<std::size_t, QString>> imageRepresentations() const;
    // The first image representation that decodes, turned upright.
    std::optional<Image> image() const;
    // The first plain text.
    std::optional<QString> string() const;
};

} // namespace tavrin
