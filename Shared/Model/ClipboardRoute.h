// A link into the app's history ("tavrin://history?record=…&action=…"), parsed and written.
#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace tavrin {

struct ClipboardRoute {
    enum class ImageAction { share, save };

    static QString rawValue(ImageAction action);

    // Nothing unless the text is a valid history link; scheme and host are case-sensitive.
    static std::optional<ClipboardRoute> fromUrl(const QString& url);
    // The link for this route, the record in upper-case UUID text.
    QString url() const;

    bool operator==(const ClipboardRoute&) const = default;

    std::optional<QUuid> recordID;
    std::optional<ImageAction> action;
};

} // namespace tavrin
