// The image-title worker: one background thread per process reads the text in untitled image records,
// one image at a time with a fresh snapshot before each choice, and titles each record once.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Model/Clip.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tavrin {

class Clock;
class HistoryStore;

class ImageImportTitles {
public:
    // A failed image waits this long before a later run tries it again.
    static constexpr double retrySeconds = 60;
    static constexpr qsizetype titleLength = 60;

    // The process's one worker.
    static ImageImportTitles& process();

    // The title from the recognised lines: joined, white space collapsed to single blanks, trimmed, and cut
    // to its first 60 characters. May be empty.
    static QString title(const QStringList& lines);

    // Starts the worker on a background thread unless one is running, and returns at once; does nothing
    // in the keyboard and share programs. The worker keeps the store alive while it runs and lets go of
    // it before it ends; the clock the retry times are read from must outlive it.
    void schedule(std::shared_ptr<HistoryStore> store, const Clock& clock);
    // Blocks until no worker is running and its thread has ended.
    void wait();

private:
    ImageImportTitles() = default;

    void run(HistoryStore& store, const Clock& clock);
    bool isCandidate(const Clip& record, const QSet<QUuid>& tried, Date now) const;
    std::optional<Clip> nextCandidate(HistoryStore& store, const QSet<QUuid>& tried, Date now) const;
    void finish();
    static void stopAtExit();

    std::mutex titleLock_;
    std::condition_variable titleWorkerDone_;
    bool titleWorkerActive_ = false;
    bool exitHookInstalled_ = false;
    // The last worker's thread, joined by whoever waits for it or starts the next one.
    std::thread titleThread_;
    // Set at process exit: the worker stops after the image it is reading.
    std::atomic<bool> stopRequested_{false};
    // Read and written only by the running worker.
    std::map<QUuid, Date> titleRetryAfter_;
};

} // namespace tavrin
