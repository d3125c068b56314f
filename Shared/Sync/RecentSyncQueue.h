// The time-windowed queue of recently committed cloud events, newest cursor first; never persisted.
#pragma once

#include "Platform/Core/Date.h"

#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin::CloudProtocol {

class RecentSyncQueue {
public:
    struct Entry {
        QString id;
        std::uint64_t cursor = 0;
        Date committedAt;
        std::int64_t wireBytes = 0;

        bool operator==(const Entry&) const = default;
    };

    // The largest wire size of a recent event that the app receives automatically (5 MiB).
    static constexpr std::int64_t automaticByteLimit = 5'242'880;
    // Events committed longer ago than this before the server's time are dropped.
    static constexpr double windowSeconds = 300;

    std::vector<Entry> entries;
    QSet<QString> completed;

    void offer(const std::vector<Entry>& offered, Date serverNow);
    std::optional<Entry> next(Date serverNow);

private:
    void dropExpired(Date serverNow);
};

} // namespace tavrin::CloudProtocol
