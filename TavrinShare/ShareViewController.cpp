// Attachments are read and pictures converted on a pool thread, one at a time, so the window keeps
// drawing and at most one attachment's bytes are held; every store write and all state stay on the
// main thread.
#include "TavrinShare/ShareViewController.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryStore.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QThreadPool>

Q_LOGGING_CATEGORY(lcShare, "Share")

namespace tavrin {

// What the pool thread hands back to the main thread for one attachment. Without a failure,
// `image` decides the kind of record: when it is empty, `text` and `formats` are used.
struct ShareViewController::Prepared {
    // An image record whose blob is stored, or the text and rich formats of a text record.
    std::optional<Clip> image;
    QString text;
    std::map<QString, QByteArray> formats;
    // Checked first by prepared(); when set, the other fields may be half filled and are ignored.
    std::optional<QString> failure;
};

ShareViewController::ShareViewController(ShareInput input, Clock& clock, QObject* parent)
    : QObject(parent), m_input(std::move(input)), m_clock(clock)
{
    qCInfo(lcShare).noquote() << Log::line("share_ready", {{"attachments", QString::number(m_input.count)}});
}

ShareViewController::~ShareViewController() = default;

void ShareViewController::drop(const QMimeData& data)
{
    if (!acceptsDrop())
        return;
    // Keeping one item more than the limit is enough, since importItems() refuses a run by
    // `count`.
    ShareInput dropped = ShareInput::fromMimeData(data, attachmentLimit + 1);
    for (ShareAttachment& attachment : dropped.attachments)
        m_input.take([&] { return std::move(attachment); }, attachmentLimit + 1);
    m_input.count += dropped.count - qsizetype(dropped.attachments.size());
    qCInfo(lcShare).noquote() << Log::line("share_ready", {{"attachments", QString::number(m_input.count)}});
}

void ShareViewController::importItems()
{
    // Rejects a second start while a run is going on, after one has begun, or once the controller
    // has ended.
    if (m_importing || !m_canAdd || m_ended)
        return;
    setImporting(true);
    setCanAdd(false);
    qCInfo(lcShare).noquote() << Log::line("share_import", {{"run", QString::number(++m_runs)},
                                                           {"attachments", QString::number(m_input.count)}});
    // Refused as a whole, before any attachment is read; `m_canAdd` stays false.
    if (m_input.count == 0 || m_input.count > attachmentLimit) {
        setStatus(limitMessage);
        setImporting(false);
        return;
    }
    m_position = 0;
    m_added = 0;
    m_failures.clear();
    next();
}

// Runs on a pool thread, so it works from its argument alone and touches no member of the
// controller.
ShareViewController::Prepared ShareViewController::prepare(const ShareAttachment& attachment)
{
    Prepared result;
    try {
        // A picture takes precedence: text, HTML or RTF offered with it is not stored.
        if (const std::optional<QString> type = attachment.imageType()) {
            // A picture past maxInputBytes fails with unreadableMessage, not with a message about
            // size.
            const QByteArray bytes = attachment.load(*type, ImageImport::maxInputBytes, ImageImport::unreadableMessage);
            result.image = LocalHistory::importPhoto(bytes);
            return result;
        }
        const QString& tooLarge = CaptureService::textRefusedMessage;
        // A link is never fetched: its text is the address itself.
        if (attachment.conforms(ShareAttachment::uriListType)) {
            // Attachments made by link() carry their URL. Otherwise the first line of the list is
            // used: "a\r\nb" gives "a", the trim removing the "\r".
            const std::optional<QUrl> url = attachment.url();
            result.text = url ? QString::fromUtf8(url->toEncoded())
                              : QString::fromUtf8(attachment.load(ShareAttachment::uriListType, textReadLimit, tooLarge))
                                    .section(QLatin1Char('\n'), 0, 0).trimmed();
        } else {
            // Throws when nothing conforms to plain text, as for a directory, which makes the item
            // a failure.
            result.text = QString::fromUtf8(attachment.load(ShareAttachment::plainTextType, textReadLimit, tooLarge));
        }
        // An HTML file conforms to text/plain as well, so its source becomes the text and is
        // loaded again as the rich format. If a rich format fails to load, the whole item fails.
        if (attachment.conforms(ShareAttachment::htmlType))
            result.formats[CaptureService::htmlFormat] = attachment.load(ShareAttachment::htmlType, textReadLimit, tooLarge);
        if (attachment.conforms(ShareAttachment::rtfType))
            result.formats[CaptureService::rtfFormat] = attachment.load(ShareAttachment::rtfType, textReadLimit, tooLarge);
    } catch (...) {
        // An exception must not leave the pool thread's function, so each one becomes a message
        // here.
        result.failure = failureText(std::current_exception());
    }
    return result;
}

void ShareViewController::next()
{
    if (m_position == m_input.attachments.size()) {
        finishRun();
        return;
    }
    // The worker gets its own copy, because `m_input` belongs to the main thread.
    const ShareAttachment attachment = m_input.attachments[m_position];
    // The controller may be destroyed while the worker runs; the guarded pointer is then null by
    // the time it is tested on the main thread.
    QPointer<ShareViewController> self(this);
    QThreadPool::globalInstance()->start([self, attachment] {
        Prepared result = prepare(attachment);
        // Posted to the application object rather than the controller, as the worker cannot know
        // whether the controller still exists.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result = std::move(result)]() mutable {
                if (self)
                    self->prepared(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void ShareViewController::prepared(Prepared result)
{
    // "取消" during the run: the program is ending, nothing more is stored.
    if (m_ended)
        return;
    // Advanced before anything can fail, so a failed item is passed over and not tried again.
    const std::size_t index = m_position++;
    std::optional<QString> failure = result.failure;
    if (!failure) {
        try {
            Clip record = result.image ? *result.image : CaptureService::text(result.text, source, result.formats);
            // Text records were already given the source; this sets it on image records too.
            record.source = source;
            LocalHistory::store().capture(record, std::nullopt, false, m_clock.now());
            // Reached only if the capture did not throw, so failed items are not counted as added.
            ++m_added;
        } catch (...) {
            failure = failureText(std::current_exception());
        }
    }
    if (failure)
        m_failures.append(*failure);
    qCInfo(lcShare).noquote() << Log::line("share_attachment",
                                           {{"index", QString::number(index)},
                                            {"types", m_input.attachments[index].types().join(QLatin1Char(','))},
                                            {"result", failure ? QStringLiteral("failed") : QStringLiteral("added")},
                                            {"message", failure.value_or(QString())}});
    // The next attachment is read only after this one is stored or has failed, which keeps the run
    // sequential.
    next();
}

void ShareViewController::finishRun()
{
    setImporting(false);
    if (m_failures.isEmpty()) {
        end(completedStatus, "completed");
        return;
    }
    // With five items of which two failed, this reads "已添加 3 条，2 条未添加。" followed by the first
    // failure on its own line; the later ones appear in the log.
    setStatus(QStringLiteral("已添加 ") + QString::number(m_added) + QStringLiteral(" 条，")
              + QString::number(m_failures.size()) + QStringLiteral(" 条未添加。\n") + m_failures.first());
    setCanAdd(false);
    if (!m_showsClose) {
        m_showsClose = true;
        emit showsCloseChanged();
    }
}

void ShareViewController::cancel()
{
    // Records already stored during the run remain, and the status equals that of a completed run;
    // the logged reason tells them apart.
    end(completedStatus, "cancelled");
}

void ShareViewController::close()
{
    // Has an effect only after a run with failures, which is what sets `m_showsClose`.
    if (m_showsClose)
        end(incompleteStatus, "closed");
}

void ShareViewController::end(int status, const char* reason)
{
    // Set before the signal is emitted, so `finished` goes out once even if a slot calls back in,
    // or if cancel() is followed by close().
    if (std::exchange(m_ended, true))
        return;
    qCInfo(lcShare).noquote() << Log::line("share_end", {{"status", QString::number(status)},
                                                        {"reason", QString::fromLatin1(reason)},
                                                        {"added", QString::number(m_added)}});
    emit finished(status);
}

void ShareViewController::setStatus(const QString& status)
{
    if (status == m_status)
        return;
    // Stored before the signal, so a slot reading the property sees the new text; an unchanged
    // value neither logs nor notifies.
    m_status = status;
    qCInfo(lcShare).noquote() << Log::line("share_status", {{"text", status}});
    emit statusChanged();
}

void ShareViewController::setCanAdd(bool value)
{
    if (value == m_canAdd)
        return;
    m_canAdd = value;
    emit canAddChanged();
}

void ShareViewController::setImporting(bool value)
{
    if (value == m_importing)
        return;
    m_importing = value;
    emit importingChanged();
}

} // namespace tavrin
