// Store calls are synchronous on the main thread; text recognition and writing a picture into the
// Pictures folder run on pool threads and report back to the main thread, where all state lives.
#include "Tavrin/Detail/ClipDetail.h"

#include "Platform/Files/UserFile.h"
#include "Platform/Photos/PhotoLibrary.h"
#include "Platform/Photos/PicturesFolder.h"
#include "Platform/Recognition/TesseractRecognizer.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/TextRules.h"
#include "TavrinKit/SymbolIcons.h"
#include "Shared/Model/DeviceKind.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QVariantMap>

namespace tavrin {

namespace {

// Runs `work` on a pool thread and `done` with its result on the main thread, unless `owner` is gone.
template <class Work, class Done>
void runDetached(QObject* owner, Work work, Done done)
{
    // The guard travels through the pool thread but is tested only on the main thread. If the
    // owner is gone by then, the work has still been done and only its report is dropped.
    QPointer<QObject> guard(owner);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        // Posted to the application object and not to the owner, since the owner may be destroyed
        // while the work runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done), result = std::move(result)]() mutable {
                if (guard)
                    done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

bool isLineBreak(char32_t c)
{
    // The range covers line feed, vertical tab, form feed and carriage return; the others are next
    // line, line separator and paragraph separator.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

qsizetype scalarCount(const QString& text)
{
    // Counts code points, not UTF-16 units or visible characters: an emoji outside the basic plane
    // counts 1 although it takes two QChars, while "e" plus a combining accent counts 2.
    return text.toUcs4().size();
}

// The first `count` user-perceived characters, or nothing when the text is not longer than that.
std::optional<QString> graphemePrefix(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype end = 0;
    // The cut is made only once a further boundary proves the text is longer. With count 3, "abcd"
    // reaches its fourth boundary with seen at 3 and returns "abc"; "abc" runs out of boundaries
    // first and gives nothing.
    while (finder.toNextBoundary() != -1) {
        if (seen == count)
            return text.left(end);
        ++seen;
        end = finder.position();
    }
    return std::nullopt;
}

// An empty string is a successful run that found no text, which copyRecognizedText() reports
// differently from a failure.
struct Recognition {
    std::optional<QString> text; // nothing when recognition failed
};

} // namespace

ClipDetail::Services ClipDetail::systemServices()
{
    // Built on the first call and kept for the rest of the process: a pool thread may still be
    // using the recognizer after the ClipDetail that started it is gone.
    static TesseractRecognizer recognizer;
    return Services{Clock::system(), recognizer, PicturesFolder::system(),
                    [](const QUrl& url) { return QDesktopServices::openUrl(url); }};
}

// The draft starts from m_clip.text because the parameter has already been moved from. That relies
// on m_clip being declared before m_draft, as members are initialized in declaration order.
ClipDetail::ClipDetail(Clip clip, std::optional<ClipboardRoute::ImageAction> initialImageAction,
                       std::function<void()> onDelete, Services services, QObject* parent)
    : QObject(parent),
      m_clip(std::move(clip)),
      m_initialImageAction(initialImageAction),
      m_onDelete(std::move(onDelete)),
      m_services(std::move(services)),
      m_draft(m_clip.text)
{
    m_formatLabel = ClipPresentation::formatLabel(m_clip);
    if (isImage()) {
        m_imageInformation = ClipPresentation::imageInformation(m_clip);
        // Shown only when it decodes, as a file the screen draws from.
        if (ClipPresentation::image(m_clip))
            if (const std::optional<QString> path = ClipPresentation::imageURL(m_clip))
                m_imageSource = QUrl::fromLocalFile(*path);
    }
}

ClipDetail::~ClipDetail() = default;

QString ClipDetail::favoriteLabel() const
{
    return m_clip.favorite ? QStringLiteral("已收藏") : QStringLiteral("未收藏");
}

QString ClipDetail::firstLine() const
{
    const QList<uint> scalars = m_clip.text.toUcs4();
    qsizetype cut = m_clip.text.size();
    qsizetype offset = 0;
    for (uint c : scalars) {
        if (isLineBreak(c)) {
            cut = offset;
            break;
        }
        // The loop walks code points but left() cuts by UTF-16 units, so a surrogate pair advances
        // the offset by 2. For an emoji outside the basic plane, "a" and a line feed, the offset
        // goes 2, 3 and the cut is 3.
        offset += QChar::requiresSurrogates(c) ? 2 : 1;
    }
    return m_clip.text.left(cut).trimmed();
}

QString ClipDetail::title() const
{
    if (isImage())
        return m_clip.title;
    const QString line = firstLine();
    // Also the case when the text opens with a line break or a line of spaces, even if later lines
    // have content.
    if (line.isEmpty())
        return QStringLiteral("空白内容");
    if (const std::optional<QString> prefix = graphemePrefix(line, titleLength))
        return *prefix + QStringLiteral("…");
    return line;
}

QString ClipDetail::firstLineCount() const
{
    if (isImage())
        return {};
    return QStringLiteral("首行 ") + QString::number(scalarCount(firstLine())) + QStringLiteral(" 字");
}

void ClipDetail::setDraft(const QString& draft)
{
    if (draft == m_draft)
        return;
    // Read before the draft changes, so the comparison below sees whether the link appeared or
    // vanished. The action list is then announced only on such a flip and not on each keystroke.
    const bool hadLink = webLink().has_value();
    m_draft = draft;
    emit draftChanged();
    if (isLink() && webLink().has_value() != hadLink)
        emit actionsChanged();
}

std::optional<QUrl> ClipDetail::webLink() const
{
    // The size and control character checks apply to the whole draft before trimming, so
    // surrounding whitespace counts towards the limit.
    if (m_draft.toUtf8().size() > webLinkMaxBytes)
        return std::nullopt;
    if (TextRules::containsControl(m_draft))
        return std::nullopt;
    // Strict mode rejects a malformed address instead of repairing it.
    const QUrl url(m_draft.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if ((scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString ClipDetail::webLinkText() const
{
    const std::optional<QUrl> url = webLink();
    return url ? url->toString() : QString();
}

bool ClipDetail::showsLinkNotice() const
{
    // Exactly the link clips for which actions() leaves out the open button.
    return isLink() && !webLink();
}

QString ClipDetail::bodyNote() const
{
    if (!isImage())
        return QStringLiteral("仅用于本次复制 · 关闭后丢弃修改");
    return m_clip.imageFile ? QStringLiteral("图片可通过系统分享发送，或存入照片后使用。")
                            : QStringLiteral("当前为示例图片。");
}

std::vector<ClipDetail::InformationRow> ClipDetail::information() const
{
    std::vector<InformationRow> rows;
    rows.push_back({QStringLiteral("来源设备"), ClipPresentation::sourceDeviceLabel(m_clip),
                    ClipPresentation::platformLabel(m_clip), m_clip.device});
    rows.push_back({QStringLiteral("来源 App"), m_clip.source, std::nullopt, std::nullopt});
    if (m_clip.capturedAt)
        rows.push_back({QStringLiteral("复制时间"), ClipPresentation::copyTimeLabel(m_clip), std::nullopt, std::nullopt});
    std::optional<QString> formatNote;
    // Counts the stored text, so this number stays put while the user edits; sizeValue() follows
    // the draft.
    if (!isImage())
        formatNote = QStringLiteral("全文 ") + QString::number(scalarCount(m_clip.text)) + QStringLiteral(" 字");
    rows.push_back({QStringLiteral("内容格式"), m_formatLabel, formatNote, std::nullopt});
    return rows;
}

QVariantList ClipDetail::informationRows() const
{
    QVariantList rows;
    for (const InformationRow& row : information()) {
        rows.append(QVariantMap{
            {QStringLiteral("title"), row.title},
            {QStringLiteral("value"), row.value},
            {QStringLiteral("note"), row.note.value_or(QString())},
            {QStringLiteral("symbol"), row.symbol.value_or(QString())},
            {QStringLiteral("iconName"), row.symbol ? SymbolIcons::iconName(*row.symbol) : QString()},
            {QStringLiteral("localDevice"), DeviceKind::isLocal(m_clip.device)},
        });
    }
    return rows;
}

QString ClipDetail::sizeTitle() const
{
    return isImage() ? QStringLiteral("图片尺寸与大小") : QStringLiteral("内容大小");
}

QString ClipDetail::sizeValue() const
{
    // Bytes are divided by 1024 and shown with one decimal, so 1536 bytes read 1.5 KiB.
    if (m_imageInformation)
        return m_imageInformation->dimensions + QStringLiteral(" · ")
            + QString::asprintf("%.1f", double(m_imageInformation->bytes) / 1024.0) + QStringLiteral(" KiB");
    // Counts encoded bytes, not characters: a two-character Chinese draft shows 6.
    return QString::number(m_draft.toUtf8().size()) + QStringLiteral(" 字节 · UTF-8");
}

QVariantList ClipDetail::groups() const
{
    QVariantList list;
    // The id goes out as text and comes back through setGroup(), which parses it again.
    for (const ClipGroup& group : m_groups)
        list.append(QVariantMap{{QStringLiteral("id"), Uuid::upperText(group.id)},
                                {QStringLiteral("name"), group.name},
                                {QStringLiteral("on"), m_selectedGroups.contains(group.id)}});
    return list;
}

// Builds the button row afresh from the current state, so a change to any flag it reads needs
// actionsChanged to reach the screen. The keys must match those trigger() compares against.
QVariantList ClipDetail::actions() const
{
    QVariantList list;
    // `title` is the short name under the icon; `label` what assistive technology reads.
    const auto add = [&](const QString& key, const QString& symbol, const QString& title, const QString& label, bool busy,
                         bool destructive, bool enabled) {
        list.append(QVariantMap{{QStringLiteral("key"), key},
                                {QStringLiteral("symbol"), symbol},
                                {QStringLiteral("iconName"), SymbolIcons::iconName(symbol)},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("accessibilityLabel"), label},
                                {QStringLiteral("busy"), busy},
                                {QStringLiteral("destructive"), destructive},
                                {QStringLiteral("enabled"), enabled}});
    };
    if (isImage()) {
        const bool hasFile = m_clip.imageFile.has_value();
        // Sharing depends on the picture having decoded in the constructor, whereas saving and
        // text recognition only ask for an image file.
        add(QStringLiteral("share"), QStringLiteral("square.and.arrow.up"), QStringLiteral("分享"), QStringLiteral("分享图片"), false,
            false, !m_imageSource.isEmpty());
        const QString saveTitle = m_savingPhoto ? QStringLiteral("保存中") : QStringLiteral("存入照片");
        add(QStringLiteral("save"), QStringLiteral("square.and.arrow.down"), saveTitle, saveTitle, m_savingPhoto, false,
            !m_savingPhoto && hasFile);
        const QString recognizeTitle = m_recognizing ? QStringLiteral("识别中") : QStringLiteral("复制文字");
        add(QStringLiteral("copyText"), QStringLiteral("text.viewfinder"), recognizeTitle, recognizeTitle, m_recognizing, false,
            !m_recognizing && hasFile);
    } else {
        // The button stays enabled after a copy, so the edited draft can be copied again.
        add(QStringLiteral("copy"), m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
            m_copied ? QStringLiteral("已复制") : QStringLiteral("复制"),
            m_copied ? QStringLiteral("已复制，再次复制") : QStringLiteral("复制内容"), false, false, true);
        if (isLink() && webLink())
            add(QStringLiteral("openLink"), QStringLiteral("arrow.up.right"), QStringLiteral("前往链接"), QStringLiteral("前往链接"),
                false, false, true);
    }
    add(QStringLiteral("delete"), QStringLiteral("trash"), QStringLiteral("删除"), QStringLiteral("删除记录"), false, true, true);
    return list;
}

int ClipDetail::actionDiameter() const
{
    // The more buttons actions() can list, the smaller each one is: four for an image, up to three
    // for a link, two for other text.
    if (isImage())
        return 56;
    return isLink() ? 60 : 64;
}

QString ClipDetail::shareFileName() const
{
    QString name;
    // Path separators and control characters would break a file name, so each becomes an
    // underscore: "a/b" ends up as "a_b.png".
    for (const QChar c : m_clip.title)
        name.append(c == u'/' || c == u'\\' || c.category() == QChar::Other_Control ? QChar(u'_') : c);
    name = name.trimmed();
    // The prefix also keeps a leading dot from making a hidden file: ".x" becomes "图片.x.png", and
    // an empty title "图片.png".
    if (name.isEmpty() || name.startsWith(u'.'))
        name.prepend(QStringLiteral("图片"));
    return name + QStringLiteral(".png");
}

QString ClipDetail::eventID() const
{
    // Clips without a cloud event fall back to their own id, so both copy paths have an id to pass
    // to CaptureService.
    return m_clip.cloudEventID ? *m_clip.cloudEventID : Uuid::upperText(m_clip.id);
}

void ClipDetail::showToast(const QString& message, bool isError)
{
    const QUuid id = QUuid::createUuid();
    m_toast = Toast{id, message, isError};
    // Each new toast withdraws the permission hint, so savePhoto() has to set the flag after
    // calling this.
    m_photoPermissionDenied = false;
    // Replacing the alarm cancels the previous toast's, so it never clears this one.
    m_toastTimer = m_services.clock.schedule(std::chrono::milliseconds(int(toastSeconds * 1000)), [this, id] {
        if (m_toast && m_toast->id == id) {
            m_toast.reset();
            emit toastChanged();
        }
    });
    emit toastChanged();
}

void ClipDetail::load()
{
    try {
        const HistoryState state = LocalHistory::store().snapshot();
        m_groups = QList<ClipGroup>(state.groups.begin(), state.groups.end());
        // Emptied first so that a repeated load() starts over; a clip without groups, or one not
        // in the store, ends with none selected.
        m_selectedGroups.clear();
        for (const Clip& record : state.records) {
            if (record.id != m_clip.id)
                continue;
            if (record.groupIDs)
                m_selectedGroups = QSet<QUuid>(record.groupIDs->begin(), record.groupIDs->end());
            break;
        }
        emit groupsChanged();
    } catch (...) {
        // An unreadable store leaves the groups hidden, without a message.
    }
    // Outside the try block, so the requested share or save still runs when the history cannot be
    // read.
    runInitialAction();
}

void ClipDetail::runInitialAction()
{
    if (m_handledInitialAction || !m_initialImageAction || !isImage())
        return;
    // Set before scheduling, so another load() during or after the delay does not start the action
    // twice.
    m_handledInitialAction = true;
    const auto delay = std::chrono::milliseconds(int(initialActionDelaySeconds * 1000));
    // The alarm is kept in a member because dropping one cancels it; it also stops the callback
    // from reaching a destroyed ClipDetail.
    m_initialActionTimer = m_services.clock.schedule(delay, [this] {
        const std::optional<QImage> image = ClipPresentation::image(m_clip);
        if (!image) {
            showToast(QStringLiteral("图片暂时无法读取"), true);
        } else if (*m_initialImageAction == ClipboardRoute::ImageAction::share) {
            m_sharedImage = *image;
            emit presentationChanged();
        } else {
            savePhoto(*image);
        }
    });
}

void ClipDetail::setGroup(const QString& id, bool on)
{
    const std::optional<QUuid> group = Uuid::parse(id);
    if (!group)
        return;
    // Works on a copy, so m_selectedGroups still holds the old choice if the store throws.
    QSet<QUuid> chosen = m_selectedGroups;
    if (on)
        chosen.insert(*group);
    else
        chosen.remove(*group);
    try {
        HistoryStore& store = LocalHistory::store();
        // Read again here instead of reusing what load() saw, so the edit is based on the store's
        // present records. Both the untouched and the edited list go to update().
        const std::vector<Clip> previous = store.snapshot().records;
        std::vector<Clip> edited = previous;
        for (Clip& record : edited) {
            if (record.id == m_clip.id) {
                record.groupIDs = QList<QUuid>(chosen.begin(), chosen.end());
                break;
            }
        }
        store.update(edited, previous);
        m_selectedGroups = chosen;
    } catch (...) {
        showToast(failureText(std::current_exception()), true);
    }
    // Also on failure, so a switch the user moved goes back.
    emit groupsChanged();
}

void ClipDetail::trigger(const QString& key)
{
    // The enabled flag from actions() is not consulted here; openLink(), share(), save() and
    // copyRecognizedText() check their own conditions.
    if (key == u"copy")
        copy();
    else if (key == u"openLink")
        openLink();
    else if (key == u"delete")
        requestDelete();
    else if (key == u"share")
        share();
    else if (key == u"save")
        save();
    else if (key == u"copyText")
        copyRecognizedText();
}

void ClipDetail::copy()
{
    try {
        // Copies the draft with the user's edits; the stored clip is not changed.
        CaptureService::copyText(m_draft, eventID());
    } catch (...) {
        showToast(failureText(std::current_exception()), true);
        return;
    }
    if (!m_copied) {
        m_copied = true;
        emit actionsChanged();
    }
    showToast(QStringLiteral("已复制"), false);
}

void ClipDetail::openLink()
{
    const std::optional<QUrl> url = webLink();
    // The draft may have changed since the button was drawn, so the link is worked out again.
    if (!url || !isLink())
        return;
    if (!m_services.openURL(*url))
        showToast(QStringLiteral("无法打开默认浏览器，请检查系统设置"), true);
}

void ClipDetail::requestDelete()
{
    if (m_confirmDelete)
        return;
    m_confirmDelete = true;
    emit presentationChanged();
}

void ClipDetail::confirmDeletion()
{
    // The question is closed first, then the owner's callback does the deleting, and only then is
    // the screen asked to close. This class removes nothing from the store itself.
    m_confirmDelete = false;
    emit presentationChanged();
    if (m_onDelete)
        m_onDelete();
    emit dismissRequested();
}

void ClipDetail::cancelDeletion()
{
    if (!m_confirmDelete)
        return;
    m_confirmDelete = false;
    emit presentationChanged();
}

void ClipDetail::share()
{
    const std::optional<QImage> image = ClipPresentation::image(m_clip);
    if (!image)
        return;
    // Holding an image here is what marks a share as in progress; shareTo() and endShare() both
    // end it by resetting it.
    m_sharedImage = *image;
    emit presentationChanged();
}

void ClipDetail::shareTo(const QUrl& file)
{
    if (!m_sharedImage)
        return;
    // Copied out before the reset, which ends the share at once whether or not the write below
    // succeeds. An endShare() that follows then finds nothing to do.
    const QImage image = *m_sharedImage;
    m_sharedImage.reset();
    emit presentationChanged();
    try {
        if (!file.isLocalFile())
            throw ClipboardFailure::unavailable(QStringLiteral("只能保存到本机文件夹"));
        // Encoded in memory first, so a failed encoding never touches the chosen file.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            throw ClipboardFailure::unavailable(QStringLiteral("图片编码失败"));
        // A picture in the user's own folder, with the mode their files have.
        UserFile::writeAtomically(file.toLocalFile(), bytes);
    } catch (...) {
        showToast(failureText(std::current_exception()), true);
    }
}

void ClipDetail::endShare()
{
    if (!m_sharedImage)
        return;
    m_sharedImage.reset();
    emit presentationChanged();
}

void ClipDetail::save()
{
    if (m_savingPhoto || !m_clip.imageFile)
        return;
    // A picture that cannot be loaded: nothing happens and nothing is said.
    if (const std::optional<QImage> image = ClipPresentation::image(m_clip))
        savePhoto(*image);
}

void ClipDetail::savePhoto(const QImage& image)
{
    // Raised before anything else, so save() ignores further presses until one of the exits below
    // lowers it. Both save() and the initial action come through here.
    m_savingPhoto = true;
    m_photoPermissionDenied = false;
    emit actionsChanged();
    // The permission hint was just cleared, and its changes are announced with the toast's signal.
    emit toastChanged();
    const PhotoLibrary::Authorization status = m_services.photos.requestAddOnlyAuthorization();
    if (status != PhotoLibrary::Authorization::authorized && status != PhotoLibrary::Authorization::limited) {
        showToast(status == PhotoLibrary::Authorization::restricted ? QStringLiteral("系统限制了照片保存，暂时无法添加。")
                                                                   : QStringLiteral("未获得添加照片权限，图片尚未保存。"),
                  true);
        if (status == PhotoLibrary::Authorization::denied) {
            // Has to follow showToast(), which clears this flag; hence the second toastChanged.
            m_photoPermissionDenied = true;
            emit toastChanged();
        }
        m_savingPhoto = false;
        emit actionsChanged();
        emit operationFinished();
        return;
    }
    // The pool thread gets this pointer and a copy of the image, never the ClipDetail, which may
    // be destroyed meanwhile.
    PhotoLibrary* photos = &m_services.photos;
    runDetached(
        this, [photos, image] { return photos->add(image); },
        [this](bool added) {
            if (added)
                showToast(QStringLiteral("已存入照片"), false);
            else
                showToast(QStringLiteral("保存失败，请稍后重试。"), true);
            // Lowered on success and failure alike, otherwise the save button would stay busy and
            // save() would keep returning early.
            m_savingPhoto = false;
            emit actionsChanged();
            emit operationFinished();
        });
}

void ClipDetail::copyRecognizedText()
{
    if (m_recognizing)
        return;
    const std::optional<QString> path = ClipPresentation::imageURL(m_clip);
    if (!path) {
        showToast(QStringLiteral("图片暂时无法读取"), true);
        return;
    }
    m_recognizing = true;
    emit actionsChanged();
    TextRecognizer* recognizer = &m_services.recognizer;
    runDetached(
        this,
        [recognizer, file = *path]() -> Recognition {
            // Everything is caught here because runDetached() catches nothing: an exception on the
            // pool thread would skip the report and leave m_recognizing set.
            try {
                QFile picture(file);
                if (!picture.open(QIODevice::ReadOnly))
                    return {};
                // Recognized lines are joined with line feeds, so no lines at all give an empty
                // string and not a failure.
                return {recognizer->recognize(picture.readAll()).join(QLatin1Char('\n'))};
            } catch (...) {
                return {};
            }
        },
        [this](Recognition result) {
            if (!result.text) {
                showToast(QStringLiteral("文字识别失败，请重试"), true);
            } else if (result.text->isEmpty()) {
                showToast(QStringLiteral("未识别到文字"), true);
            } else {
                // Caught on the spot so that a failed copy still reaches the lines below that end
                // the busy state.
                try {
                    CaptureService::copyText(*result.text, eventID());
                    showToast(QStringLiteral("已复制图片文字"), false);
                } catch (...) {
                    showToast(QStringLiteral("文字识别失败，请重试"), true);
                }
            }
            m_recognizing = false;
            emit actionsChanged();
            emit operationFinished();
        });
}

void ClipDetail::openZoom()
{
    // Zoom needs a picture that decoded, since only then did the constructor set a source to draw
    // from.
    if (m_zoomImage || m_imageSource.isEmpty())
        return;
    m_zoomImage = true;
    emit presentationChanged();
}

void ClipDetail::closeZoom()
{
    if (!m_zoomImage)
        return;
    m_zoomImage = false;
    emit presentationChanged();
}

void ClipDetail::openSettings()
{
    m_services.openURL(m_services.photos.settingsUrl());
}

void ClipDetail::done()
{
    emit dismissRequested();
}

} // namespace tavrin
