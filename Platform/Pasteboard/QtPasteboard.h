// The system clipboard through QClipboard, with a change count every program of the device shares.
#pragma once

#include "Platform/Pasteboard/Pasteboard.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <optional>

namespace tavrin {

class QtPasteboard final : public Pasteboard {
public:
    // Needs a QGuiApplication for as long as it is used. countFile holds the shared change count; left
    // empty, it is "Pasteboard/change-count" in the shared container, found on first use.
    explicit QtPasteboard(QString countFile = {});
    ~QtPasteboard() override;

    // QClipboard has no count of its own, so the programs keep one in a shared file: it moves when the
    // contents differ from those it was last moved for, or when this program saw the clipboard change
    // and no other program has moved the count since. Every program thus reads the same count for the
    // same copy, also after a restart. Without a usable file the count lives in this process alone.
    std::int64_t changeCount() const override;
    // The clipboard holds one item.
    using Pasteboard::data;
    std::vector<QStringList> itemTypes() const override;
    std::optional<QByteArray> data(std::size_t item, const QString& type) const override;
    // Only one item fits: representations of later items are added unless an earlier one has the type.
    void setItems(const std::vector<Item>& items) override;

private:
    QByteArray contentDigest() const;
    std::int64_t sharedCount(const QByteArray& digest, bool signalled) const;
    std::int64_t localCount(const QByteArray& digest, bool signalled) const;

    mutable QString countFile_;
    // A change signal arrived since the count was last read.
    mutable bool signalled_ = false;
    // The count this program read last, and what the clipboard held then.
    mutable std::optional<std::int64_t> seen_;
    mutable QByteArray seenDigest_;
    QMetaObject::Connection connection_;
};

} // namespace tavrin
