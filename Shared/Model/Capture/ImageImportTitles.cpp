// The image-title worker: one background thread per process reads the text in untitled image records,
// one image at a time with a fresh snapshot before each choice, and titles each record once.
#include "Shared/Model/Capture/ImageImport.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Recognition/TesseractRecognizer.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/History/HistoryStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <QTextBoundaryFinder>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace tavrin::ImageImport {

namespace {

std::mutex titleLock;
std::condition_variable titleWorkerDone;
bool titleWorkerActive = false;
bool exitHookInstalled = false;
// The last worker's thread, joined by whoever waits for it or starts the next one.
std::thread titleThread;
// Set at process exit: the worker stops after the image it is reading.
std::atomic<bool> stopRequested{false};
// Read and written only by the running worker.
std::map<QUuid, Date> titleRetryAfter;

bool runsInExtension()
{
    const QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                      : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString name = QFileInfo(path).fileName();
    return name == u"tavrin-keyboard" || name == u"tavrin-share";
}

// Utility priority: the calling thread alone is made nicer (Linux sets niceness per thread). The name
// shows the worker in process listings; threads it starts inherit it.
void markWorkerThread()
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    pthread_setname_np(pthread_self(), "tavrin-titles");
}

bool isCandidate(const Clip& record, const QSet<QUuid>& tried, Date now)
{
    if (record.kind != Clip::Kind::image || record.imageTitleVersion == 1 || !record.imageFile
        || tried.contains(record.id))
        return false;
    const auto retry = titleRetryAfter.find(record.id);
    return retry == titleRetryAfter.end() || !(retry->second > now);
}

std::optional<Clip> nextCandidate(HistoryStore& store, const QSet<QUuid>& tried, Date now)
{
    const HistoryState state = store.snapshot();
    for (const Clip& record : state.records)
        if (isCandidate(record, tried, now))
            return record;
    return std::nullopt;
}

void titleRecord(HistoryStore& store, TextRecognizer& recognizer, const Clip& chosen)
{
    const QString title = imageTitle(recognizer.recognize(store.blob(*chosen.imageFile)));
    store.transaction([&](HistoryState& state) {
        for (Clip& record : state.records) {
            if (record.id != chosen.id || record.imageFile != chosen.imageFile
                || record.fingerprint != chosen.fingerprint)
                continue;
            if (!title.isEmpty()) {
                record.title = title;
                record.text = title;
            }
            record.imageTitleVersion = 1;
            return;
        }
    });
}

void runWorker(HistoryStore& store, const Clock& clock)
{
    markWorkerThread();
    // Made per run: its language models load only when an image is actually read.
    TesseractRecognizer recognizer;
    for (auto it = titleRetryAfter.begin(); it != titleRetryAfter.end();)
        it = it->second > clock.now() ? std::next(it) : titleRetryAfter.erase(it);

    QSet<QUuid> tried;
    try {
        while (!stopRequested.load()) {
            const std::optional<Clip> chosen = nextCandidate(store, tried, clock.now());
            if (!chosen)
                break;
            // Tried once per run whatever happens: a record that changed under the transaction is not
            // chosen again and again in the same run.
            tried.insert(chosen->id);
            try {
                titleRecord(store, recognizer, *chosen);
            } catch (...) {
                titleRetryAfter[chosen->id] = clock.now().addingSeconds(titleRetrySeconds);
                qCInfo(lcHistory).noquote() << Log::line("image-title-failed", {{"record", Uuid::lowerText(chosen->id)}});
            }
        }
    } catch (...) {
        // A snapshot that fails ends the run quietly; the next load starts another.
    }
}

void finishWorker()
{
    std::lock_guard lock(titleLock);
    titleWorkerActive = false;
    titleWorkerDone.notify_all();
}

void stopAtExit()
{
    stopRequested.store(true);
    waitForTitles();
}

} // namespace

QString imageTitle(const QStringList& lines)
{
    const QString joined = lines.join(u' ');
    QStringList pieces;
    QString piece;
    for (QChar c : joined) {
        if (c.isSpace()) {
            if (!piece.isEmpty())
                pieces.append(std::exchange(piece, {}));
        } else {
            piece.append(c);
        }
    }
    if (!piece.isEmpty())
        pieces.append(piece);
    const QString collapsed = pieces.join(u' ');

    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, collapsed);
    qsizetype count = 0;
    while (count < titleLength && graphemes.toNextBoundary() >= 0)
        ++count;
    return count < titleLength ? collapsed : collapsed.left(graphemes.position());
}

void scheduleTitles(std::shared_ptr<HistoryStore> store)
{
    scheduleTitles(std::move(store), Clock::system());
}

void scheduleTitles(std::shared_ptr<HistoryStore> store, const Clock& clock)
{
    if (!store || runsInExtension())
        return;
    std::lock_guard lock(titleLock);
    if (titleWorkerActive || stopRequested.load())
        return;
    if (!exitHookInstalled) {
        // Registered after the process's shared store exists, so it runs before that store is destroyed.
        std::atexit(stopAtExit);
        exitHookInstalled = true;
    }
    // The previous worker cleared its flag under this lock, so its thread is ending or has ended.
    if (titleThread.joinable())
        titleThread.join();
    titleWorkerActive = true;
    try {
        titleThread = std::thread([store = std::move(store), &clock]() mutable {
            runWorker(*store, clock);
            // Let go of the store before anyone waiting is told the worker is done.
            store.reset();
            finishWorker();
        });
    } catch (const std::system_error&) {
        titleWorkerActive = false;
    }
}

void waitForTitles()
{
    std::thread ended;
    {
        std::unique_lock lock(titleLock);
        titleWorkerDone.wait(lock, [] { return !titleWorkerActive; });
        ended = std::move(titleThread);
    }
    if (ended.joinable())
        ended.join();
}

} // namespace tavrin::ImageImport
