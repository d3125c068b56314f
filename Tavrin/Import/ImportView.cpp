// Photos are read and converted one after another on a pool thread, so only one photo's bytes are
// held at a time and the window keeps drawing; every store write and all state stay on the main thread.
#include "Tavrin/Import/ImportView.h"

#include "Platform/Core/Clock.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

namespace tavrin {

namespace {

// The picked file's bytes; nothing for what is not a readable regular file within the image input
// limit, read no further than one byte past it.
std::optional<QByteArray> readPhoto(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > ImageImport::maxInputBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.read(ImageImport::maxInputBytes + 1);
    if (data.isEmpty() || data.size() > ImageImport::maxInputBytes || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

} // namespace

ImportView::ImportView(std::function<void(std::vector<Clip>)> reloaded, Clock& clock, QObject* parent)
    : QObject(parent), m_reloaded(std::move(reloaded)), m_clock(clock)
{
}

ImportView::~ImportView() = default;

void ImportView::setText(const QString& text)
{
    if (text == m_text)
        return;
    const bool couldAdd = canAdd();
    m_text = text;
    emit textChanged();
    if (canAdd() != couldAdd)
        emit canAddChanged();
}

bool ImportView::canAdd() const
{
    return !m_loadingPhotos && !m_text.trimmed().isEmpty();
}

void ImportView::setLoadingPhotos(bool loading)
{
    if (loading == m_loadingPhotos)
        return;
    const bool couldAdd = canAdd();
    m_loadingPhotos = loading;
    emit loadingPhotosChanged();
    if (canAdd() != couldAdd)
        emit canAddChanged();
}

void ImportView::setPhotoProgress(const QString& progress)
{
    if (progress == m_photoProgress)
        return;
    m_photoProgress = progress;
    emit photoProgressChanged();
}

void ImportView::setImportMessage(const std::optional<QString>& message)
{
    if (message == m_importMessage)
        return;
    m_importMessage = message;
    emit importMessageChanged();
}

void ImportView::importPhotos(const QList<QUrl>& files)
{
    // The picker is disabled while an import runs; a selection arriving anyway is not mixed in.
    if (files.isEmpty() || m_loadingPhotos)
        return;
    // The file dialog cannot stop at 20 the way the photo picker does, so a larger choice is refused
    // whole rather than cut at an arbitrary photo.
    if (files.size() > photoLimit) {
        setImportMessage(QStringLiteral("单次最多 20 张，本次选择了 ") + QString::number(files.size())
                         + QStringLiteral(" 张，请重新选择。"));
        return;
    }
    setLoadingPhotos(true);
    setImportMessage(std::nullopt);
    m_pending = files;
    m_position = 0;
    m_newRecords.clear();
    m_failures = 0;
    convertNext();
}

void ImportView::convertNext()
{
    if (m_position == m_pending.size()) {
        finishPhotos();
        return;
    }
    const QUrl file = m_pending.at(m_position);
    ++m_position;
    setPhotoProgress(QStringLiteral("正在导入 ") + QString::number(m_position) + QStringLiteral(" / ")
                     + QString::number(m_pending.size()));

    QPointer<ImportView> self(this);
    QThreadPool::globalInstance()->start([self, file] {
        std::optional<Clip> record;
        if (const std::optional<QByteArray> data = readPhoto(file)) {
            try {
                record = LocalHistory::importPhoto(*data);
            } catch (...) {
                // Counted as unreadable; the import goes on with the next photo.
            }
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, record = std::move(record)] {
                if (self)
                    self->converted(record);
            },
            Qt::QueuedConnection);
    });
}

void ImportView::converted(std::optional<Clip> record)
{
    if (record)
        m_newRecords.push_back(std::move(*record));
    else
        ++m_failures;
    convertNext();
}

void ImportView::finishPhotos()
{
    std::optional<QString> message;
    try {
        // In selection order; the first failure stops, and what was stored before it stays.
        for (const Clip& record : m_newRecords)
            LocalHistory::store().capture(record, std::nullopt, false, m_clock.now());
        std::vector<Clip> records = LocalHistory::load();
        const QString added = QString::number(m_newRecords.size());
        if (m_failures == 0)
            message = QStringLiteral("已添加 ") + added + QStringLiteral(" 张照片，每张对应一条记录。");
        else
            message = QStringLiteral("已添加 ") + added + QStringLiteral(" 张，") + QString::number(m_failures)
                + QStringLiteral(" 张无法读取。请确认照片已下载，且每张不超过 32 MiB / 1600 万像素后重试。");
        if (m_reloaded)
            m_reloaded(std::move(records));
    } catch (...) {
        message = QStringLiteral("本地保存失败：") + failureText(std::current_exception());
    }
    m_pending.clear();
    m_newRecords.clear();
    setLoadingPhotos(false);
    setImportMessage(message);
    emit photoImportFinished();
}

void ImportView::paste()
{
    QStringList strings;
    const Pasteboard& board = Pasteboard::general();
    const std::vector<QStringList> types = board.itemTypes();
    for (std::size_t item = 0; item < types.size(); ++item) {
        if (const std::optional<QByteArray> data = board.data(item, Pasteboard::plainTextType))
            strings.append(QString::fromUtf8(*data));
    }
    // Like the system paste button, which offers nothing while the clipboard holds no text.
    if (strings.isEmpty())
        return;
    setText(strings.join(QLatin1Char('\n')));
}

void ImportView::add()
{
    if (!canAdd())
        return;
    try {
        const Clip record = CaptureService::text(m_text.trimmed(), textSource);
        LocalHistory::store().capture(record, std::nullopt, false, m_clock.now());
        std::vector<Clip> records = LocalHistory::load();
        if (m_reloaded)
            m_reloaded(std::move(records));
    } catch (...) {
        setImportMessage(failureText(std::current_exception()));
        return;
    }
    emit dismissRequested();
}

void ImportView::cancel()
{
    if (canClose())
        emit dismissRequested();
}

} // namespace tavrin
