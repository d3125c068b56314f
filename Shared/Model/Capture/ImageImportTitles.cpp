// The worker runs at utility priority under a name of its own, and stops after the image it is
// reading when the process exits.
#include "Shared/Model/Capture/ImageImportTitles.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Capture/TitleRecognizer.h"
#include "Shared/Model/History/HistoryStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <cstdlib>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tavrin {

namespace {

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

void titleRecord(HistoryStore& store, TextRecognizer& recognizer, const Clip& chosen)
{
    const QString title = ImageImportTitles::title(recognizer.recognize(store.blob(*chosen.imageFile)));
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

} // namespace

ImageImportTitles& ImageImportTitles::process()
{
    static ImageImportTitles worker;
    return worker;
}

QString ImageImportTitles::title(const QStringList& lines)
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

void ImageImportTitles::schedule(std::shared_ptr<HistoryStore> store, const Clock& clock)
{
    if (!store || runsInExtension())
        return;
    std::lock_guard lock(titleLock_);
    if (titleWorkerActive_ || stopRequested_.load())
        return;
    if (!exitHookInstalled_) {
        // Registered after the process's shared store and this worker exist, so it runs before either
        // is destroyed.
        std::atexit(stopAtExit);
        exitHookInstalled_ = true;
    }
    // The previous worker cleared its flag under this lock, so its thread is ending or has ended.
    if (titleThread_.joinable())
        titleThread_.join();
    titleWorkerActive_ = true;
    try {
        titleThread_ = std::thread([this, store = std::move(store), &clock]() mutable {
            run(*store, clock);
            // Let go of the store before anyone waiting is told the worker is done.
            store.reset();
            finish();
        });
    } catch (const std::system_error&) {
        titleWorkerActive_ = false;
    }
}

void ImageImportTitles::wait()
{
    std::thread ended;
    {
        std::unique_lock lock(titleLock_);
        titleWorkerDone_.wait(lock, [this] { return !titleWorkerActive_; });
        ended = std::move(titleThread_);
    }
    if (ended.joinable())
        ended.join();
}

bool ImageImportTitles::isCandidate(const Clip& record, const QSet<QUuid>& tried, Date now) const
{
    if (record.kind != Clip::Kind::image || record.imageTitleVersion == 1 || !record.imageFile
        || tried.contains(record.id))
        return false;
    const auto retry = titleRetryAfter_.find(record.id);
    return retry == titleRetryAfter_.end() || !(retry->second > now);
}

std::optional<Clip> ImageImportTitles::nextCandidate(HistoryStore& store, const QSet<QUuid>& tried, Date now) const
{
    const HistoryState state = store.snapshot();
    for (const Clip& record : state.records)
        if (isCandidate(record, tried, now))
            return record;
    return std::nullopt;
}

void ImageImportTitles::run(HistoryStore& store, const Clock& clock)
{
    markWorkerThread();
    // Made per run: its language models load only when an image is actually read.
    const std::unique_ptr<TextRecognizer> engine = makeTitleRecognizer();
    if (!engine)
        return;
    TextRecognizer& recognizer = *engine;
    for (auto it = titleRetryAfter_.begin(); it != titleRetryAfter_.end();)
        it = it->second > clock.now() ? std::next(it) : titleRetryAfter_.erase(it);

    QSet<QUuid> tried;
    try {
        while (!stopRequested_.load()) {
            const std::optional<Clip> chosen = nextCandidate(store, tried, clock.now());
            if (!chosen)
                break;
            // Tried once per run whatever happens: a record that changed under the transaction is not
            // chosen again and again in the same run.
            tried.insert(chosen->id);
            try {
                titleRecord(store, recognizer, *chosen);
            } catch (...) {
                titleRetryAfter_[chosen->id] = clock.now().addingSeconds(retrySeconds);
                qCInfo(lcHistory).noquote() << Log::line("image-title-failed", {{"record", Uuid::lowerText(chosen->id)}});
            }
        }
    } catch (...) {
        // A snapshot that fails ends the run quietly; the next load starts another.
    }
}

void ImageImportTitles::finish()
{
    std::lock_guard lock(titleLock_);
    titleWorkerActive_ = false;
    titleWorkerDone_.notify_all();
}

void ImageImportTitles::stopAtExit()
{
    ImageImportTitles& worker = process();
    worker.stopRequested_.store(true);
    worker.wait();
}

} // namespace tavrin
