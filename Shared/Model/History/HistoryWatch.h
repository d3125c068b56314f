// The history file one snapshot was read from, held open so that one stat tells whether the
// history has been replaced since: the cheap check behind a reload every second.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <ctime>

namespace tavrin {

class HistoryWatch {
public:
    // Watches nothing yet: unchanged() is false until a snapshot fills it.
    HistoryWatch() = default;
    ~HistoryWatch();
    HistoryWatch(HistoryWatch&& other) noexcept;
    HistoryWatch& operator=(HistoryWatch&& other) noexcept;
    HistoryWatch(const HistoryWatch&) = delete;
    HistoryWatch& operator=(const HistoryWatch&) = delete;

    // True when the history file is still the very file the snapshot read (or there is still none),
    // so a snapshot now would give the same state. One stat of the path, nothing read. Every writer
    // replaces the file by a new one, and the held descriptor keeps the old file's number from being
    // given to a newer file, so even a rewrite of the same size within one clock tick shows.
    bool unchanged() const;

private:
    friend class HistoryStore;
    // Called with the history lock held, right after path was read (or found missing).
    void watch(const QString& path);
    void reset();

    QByteArray path_;
    bool armed_ = false;
    int fd_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::int64_t size_ = 0;
    timespec modified_{};
    timespec changed_{};
};

} // namespace tavrin
