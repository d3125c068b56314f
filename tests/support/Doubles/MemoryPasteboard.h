// A pasteboard held in memory, for tests and for runs without a system clipboard.
#pragma once

#include "Platform/Pasteboard/Pasteboard.h"

namespace tavrin {

class MemoryPasteboard : public Pasteboard {
public:
    explicit MemoryPasteboard(std::int64_t changeCount = 0) : count_(changeCount) {}

    std::int64_t changeCount() const override { return count_; }
    using Pasteboard::data;
    std::vector<QStringList> itemTypes() const override;
    std::optional<QByteArray> data(std::size_t item, const QString& type) const override;
    // Moves the change count by one, as every replacement does.
    void setItems(const std::vector<Item>& items) override;

private:
    std::vector<Item> items_;
    std::int64_t count_;
};

} // namespace tavrin
