// What the keyboard does with a row: insert a code after checking it afresh, insert a record's
// text, toggle a favourite, delete, and the record detail overlay with its hand-off links.
#include "TavrinKeyboard/KeyboardViewController.h"

#include "Platform/Core/Uuid.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/ClipPresentation.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryState.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/DeviceKind.h"

#include <QFileInfo>
#include <algorithm>

namespace tavrin {

namespace {

const QString recordLinkPrefix = QStringLiteral("tavrin://history?record=");

const Clip* recordAt(const std::vector<VerificationCode>& codes, const std::vector<Clip>& records, int row)
{
    const int index = row - int(codes.size());
    return index >= 0 && index < int(records.size()) ? &records[std::size_t(index)] : nullptr;
}

} // namespace

void KeyboardViewController::selectRow(int row)
{
    if (row >= 0 && row < int(visibleCodes_.size())) {
        insertCode(visibleCodes_[std::size_t(row)]);
        return;
    }
    const Clip* clip = recordAt(visibleCodes_, visibleRecords_, row);
    if (!clip)
        return;
    if (clip->kind == Clip::Kind::image)
        showDetail(*clip);
    else
        host_.insertText(clip->text); // the stored text, never the title or a rich format
}

void KeyboardViewController::insertCode(const VerificationCode& code)
{
    try {
        const Date now = clock_.now();
        bool current = code.isValid(now);
        if (current) {
            const std::optional<CloudCredentials> credentials = VerificationInboxStore::credentials(now);
            current = credentials && verificationState_.owner && *verificationState_.owner == credentials->scopedOwner();
        }
        if (current) {
            const VerificationInboxStore::State fresh = VerificationInboxStore::read(now);
            current = std::any_of(fresh.records.begin(), fresh.records.end(), [&](const VerificationCode& c) { return c.id == code.id; });
        }
        if (!current)
            throw ClipboardFailure::unavailable(staleCodeMessage);
        host_.insertText(code.code);
    } catch (...) {
        showFailure(std::current_exception());
    }
}

void KeyboardViewController::toggleFavorite(int row)
{
    const Clip* shown = recordAt(visibleCodes_, visibleRecords_, row);
    if (!shown)
        return;
    const QUuid id = shown->id;
    try {
        // The stored flag is the one inverted, and the change goes through the editing rule so that
        // it is queued for the account's other devices like any other edit.
        HistoryStore& store = LocalHistory::store();
        const HistoryState snapshot = store.snapshot();
        std::vector<Clip> edited = snapshot.records;
        const auto it = std::find_if(edited.begin(), edited.end(), [&](const Clip& c) { return c.id == id; });
        if (it != edited.end()) {
            it->favorite = !it->favorite;
            store.update(edited, snapshot.records);
        }
        loadHistoryState();
        render(false);
    } catch (...) {
        showFailure(std::current_exception());
    }
}

void KeyboardViewController::showDetailRow(int row)
{
    if (const Clip* clip = recordAt(visibleCodes_, visibleRecords_, row))
        showDetail(*clip);
}

bool KeyboardViewController::deleteRow(int row)
{
    if (row >= 0 && row < int(visibleCodes_.size()))
        return deleteCode(row, visibleCodes_[std::size_t(row)]);
    if (const Clip* clip = recordAt(visibleCodes_, visibleRecords_, row))
        return deleteRecord(Clip(*clip));
    return false;
}

bool KeyboardViewController::deleteCode(int, const VerificationCode& chosen)
{
    const VerificationCode code = chosen;
    try {
        VerificationInboxStore::remove(code.id, clock_.now());
    } catch (...) {
        showFailure(std::current_exception());
        return false;
    }
    std::erase_if(verificationState_.records, [&](const VerificationCode& c) { return c.id == code.id; });
    // The inbox dropped every code of that id; each of their rows goes too, so rows and list agree.
    for (int i = int(visibleCodes_.size()) - 1; i >= 0; --i) {
        if (visibleCodes_[std::size_t(i)].id == code.id) {
            visibleCodes_.erase(visibleCodes_.begin() + i);
            rows_.remove(i);
        }
    }
    updateEmptyState();
    return true;
}

bool KeyboardViewController::deleteRecord(const Clip& clip)
{
    try {
        HistoryStore& store = LocalHistory::store();
        const HistoryState snapshot = store.snapshot();
        std::vector<Clip> remaining;
        for (const Clip& c : snapshot.records)
            if (c.id != clip.id)
                remaining.push_back(c);
        store.update(remaining, snapshot.records);
        loadHistoryState();
        render(false);
        return true;
    } catch (...) {
        showFailure(std::current_exception());
        return false;
    }
}

// --- Detail overlay --------------------------------------------------------------------------------

void KeyboardViewController::showDetail(const Clip& clip)
{
    closeOverlay();
    const std::optional<QImage> picture = clip.kind == Clip::Kind::image ? ClipPresentation::image(clip) : std::nullopt;
    const bool imageOverlay = picture.has_value();
    const QString id = Uuid::upperText(clip.id);
    QVariantMap d;
    d[QStringLiteral("recordId")] = id;
    d[QStringLiteral("image")] = imageOverlay;
    d[QStringLiteral("summary")] = ClipPresentation::formatLabel(clip) + QStringLiteral(" · ")
                                   + (clip.favorite ? QStringLiteral("已收藏") : QStringLiteral("未收藏"));
    d[QStringLiteral("text")] = imageOverlay ? QString() : clip.text;
    d[QStringLiteral("picture")] = imageOverlay ? QStringLiteral("image://keyboard/full/") + id : QString();
    d[QStringLiteral("note")] = imageOverlay ? QStringLiteral("分享与保存将在 App 中直接完成。") : QString();
    d[QStringLiteral("deviceSymbol")] = clip.device;
    d[QStringLiteral("deviceLocal")] = DeviceKind::isLocal(clip.device);
    d[QStringLiteral("sourceDevice")] = ClipPresentation::sourceDeviceLabel(clip);
    d[QStringLiteral("platform")] = ClipPresentation::platformLabel(clip);
    d[QStringLiteral("source")] = clip.source;
    d[QStringLiteral("copyTime")] = clip.capturedAt ? ClipPresentation::copyTimeLabel(clip) : QString();
    const QString suffix = imageOverlay ? QString()
                                        : QStringLiteral(" · ") + QString::number(clip.text.toUcs4().size()) + QStringLiteral(" 个字符");
    d[QStringLiteral("format")] = ClipPresentation::formatLabel(clip) + suffix;
    d[QStringLiteral("sizeHeading")] = imageOverlay ? QStringLiteral("图片尺寸与大小") : QStringLiteral("内容大小");
    const std::optional<QString> file = imageOverlay ? ClipPresentation::imageURL(clip) : std::nullopt;
    if (imageOverlay && file) {
        const QFileInfo info(*file);
        const double kib = double(info.exists() ? info.size() : 0) / 1024.0;
        d[QStringLiteral("size")] = QStringLiteral("%1 × %2 px · %3 KiB")
                                        .arg(picture->width())
                                        .arg(picture->height())
                                        .arg(QString::asprintf("%.1f", kib));
    } else {
        d[QStringLiteral("size")] = QString::number(clip.text.toUtf8().size()) + QStringLiteral(" 字节 · UTF-8");
    }
    d[QStringLiteral("shareLink")] = recordLinkPrefix + id + QStringLiteral("&action=share");
    d[QStringLiteral("saveLink")] = recordLinkPrefix + id + QStringLiteral("&action=save");
    detail_ = d;
    detailRecord_ = clip;
    overlay_ = QStringLiteral("detail");
    emit overlayChanged();
}

void KeyboardViewController::insertFromDetail()
{
    if (overlay_ != u"detail" || !detailRecord_ || detail_.value(QStringLiteral("image")).toBool())
        return;
    host_.insertText(detailRecord_->text);
    closeOverlay();
}

QString KeyboardViewController::shareLink(const QString& recordID) const
{
    const auto id = Uuid::parse(recordID);
    return id ? recordLinkPrefix + Uuid::upperText(*id) + QStringLiteral("&action=share") : QString();
}

QString KeyboardViewController::saveLink(const QString& recordID) const
{
    const auto id = Uuid::parse(recordID);
    return id ? recordLinkPrefix + Uuid::upperText(*id) + QStringLiteral("&action=save") : QString();
}

void KeyboardViewController::openLink(const QString& url) { emit linkOpened(url); }

std::optional<Clip> KeyboardViewController::record(const QString& id) const
{
    const auto uuid = Uuid::parse(id);
    if (!uuid)
        return std::nullopt;
    if (detailRecord_ && detailRecord_->id == *uuid)
        return detailRecord_;
    for (const Clip& clip : items_)
        if (clip.id == *uuid)
            return clip;
    return std::nullopt;
}

} // namespace tavrin
