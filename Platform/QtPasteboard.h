// The system clipboard through QClipboard, with a change count kept from its change signals.
#pragma once

#include "Platform/Pasteboard.h"

#include <QMetaObject>

namespace tavrin {

class QtPasteboard final : public Pasteboard {
public:
    // Needs a QGuiApplication for as long as it is used.
    QtPasteboard();
    ~QtPasteboard() override;

    // QClipboard has no count of its own: each change signal moves it by one, from a random start so
    // that counts of different processes and runs never look alike.
    std::int64_t changeCount() const override;
    // The clipboard holds one item.
    using Pasteboard::data;
    std::vector<QStringList> itemTypes() const override;
    std::optional<QByteArray> data(std::size_t item, const QString& type) const override;
    // Only one item fits: representations of later items are added unless an earlier one has the type.
    void setItems(const std::vector<Item>& items) override;

private:
    std::int64_t count_;
    QMetaObject::Connection connection_;
};

} // namespace tavrin
