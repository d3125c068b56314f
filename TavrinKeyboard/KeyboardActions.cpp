// A code is checked against the inbox on disk right before it is inserted: the list may be up to
// one poll old. History edits go through the shared store's snapshot and editing rule.
#include "TavrinKeyboard/KeyboardActions.h"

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

} // namespace

KeyboardActions::KeyboardActions(KeyboardHost& host, Clock& clock) : host_(host), clock_(clock) {}

// Three gates run in order, each only if the one before passed: the code is still valid, the
// signed-in account is the one the shown list belongs to, and the inbox still holds the id.
// Failing any of them throws and inserts nothing.
void KeyboardActions::insertCode(const VerificationCode& code, const VerificationInboxStore::State& shown) const
{
    // One instant serves every check, so the answers cannot disagree about the time.
    const Date now = clock_.now();
    bool current = code.isValid(now);
    if (current) {
        const std::optional<CloudCredentials> credentials = VerificationInboxStore::credentials(now);
        // A list without an owner, or no credentials now, also refuses. This stops a code listed
        // for one account from being inserted after a switch to another.
        current = credentials && shown.owner && *shown.owner == credentials->scopedOwner();
    }
    if (current) {
        const VerificationInboxStore::State fresh = VerificationInboxStore::read(now);
        current = std::any_of(fresh.records.begin(), fresh.records.end(), [&](const VerificationCode& c) { return c.id == code.id; });
    }
    if (!current)
        throw ClipboardFailure::unavailable(staleCodeMessage);
    host_.insertText(code.code);
}

void KeyboardActions::insertRecord(const Clip& clip) const { host_.insertText(clip.text); }

void KeyboardActions::toggleFavorite(const QUuid& id)
{
    HistoryStore& store = LocalHistory::store();
    const HistoryState snapshot = store.snapshot();
    std::vector<Clip> edited = snapshot.records;
    const auto it = std::find_if(edited.begin(), edited.end(), [&](const Clip& c) { return c.id == id; });
    // An id that is gone, perhaps deleted since the list was drawn, changes nothing and skips the
    // store update.
    if (it != edited.end()) {
        it->favorite = !it->favorite;
        // The untouched snapshot goes along with the edited copy, giving the store the state the
        // edit started from.
        store.update(edited, snapshot.records);
    }
}

void KeyboardActions::deleteRecord(const QUuid& id)
{
    HistoryStore& store = LocalHistory::store();
    const HistoryState snapshot = store.snapshot();
    std::vector<Clip> remaining;
    // Copies everything except the id, keeping the order. An unknown id yields an equal list,
    // which is still handed to update.
    for (const Clip& c : snapshot.records)
        if (c.id != id)
            remaining.push_back(c);
    store.update(remaining, snapshot.records);
}

void KeyboardActions::deleteCode(const QString& id) const { VerificationInboxStore::remove(id, clock_.now()); }

// --- Detail overlay --------------------------------------------------------------------------------

void KeyboardActions::showDetail(const Clip& clip)
{
    // An image record whose picture cannot be loaded gives no value here and is shown as text. The
    // fields below therefore follow imageOverlay, not the record's kind.
    const std::optional<QImage> picture = clip.kind == Clip::Kind::image ? ClipPresentation::image(clip) : std::nullopt;
    const bool imageOverlay = picture.has_value();
    const QString id = Uuid::upperText(clip.id);
    QVariantMap d;
    d[QStringLiteral("recordId")] = id;
    d[QStringLiteral("image")] = imageOverlay;
    d[QStringLiteral("summary")] = ClipPresentation::formatLabel(clip) + QStringLiteral(" · ")
                                   + (clip.favorite ? QStringLiteral("已收藏") : QStringLiteral("未收藏"));
    d[QStringLiteral("text")] = imageOverlay ? QString() : clip.text;
    // The map carries an image provider address rather than the pixels; QML asks the provider
    // registered as keyboard for full/ plus the id.
    d[QStringLiteral("picture")] = imageOverlay ? QStringLiteral("image://keyboard/full/") + id : QString();
    d[QStringLiteral("note")] = imageOverlay ? QStringLiteral("分享与保存将在 App 中直接完成。") : QString();
    d[QStringLiteral("deviceSymbol")] = clip.device;
    d[QStringLiteral("deviceLocal")] = DeviceKind::isLocal(clip.device);
    d[QStringLiteral("sourceDevice")] = ClipPresentation::sourceDeviceLabel(clip);
    d[QStringLiteral("platform")] = ClipPresentation::platformLabel(clip);
    d[QStringLiteral("source")] = clip.source;
    d[QStringLiteral("copyTime")] = clip.capturedAt ? ClipPresentation::copyTimeLabel(clip) : QString();
    // UCS-4 counts code points, so a character outside the 16-bit range counts once, where
    // QString::size() would give 2. The text size below counts UTF-8 bytes instead: é is 1
    // character and 2 bytes.
    const QString suffix = imageOverlay ? QString()
                                        : QStringLiteral(" · ") + QString::number(clip.text.toUcs4().size()) + QStringLiteral(" 个字符");
    d[QStringLiteral("format")] = ClipPresentation::formatLabel(clip) + suffix;
    d[QStringLiteral("sizeHeading")] = imageOverlay ? QStringLiteral("图片尺寸与大小") : QStringLiteral("内容大小");
    const std::optional<QString> file = imageOverlay ? ClipPresentation::imageURL(clip) : std::nullopt;
    if (imageOverlay && file) {
        const QFileInfo info(*file);
        // A file that has vanished counts as 0 and shows 0.0 KiB; 1536 bytes show 1.5 KiB.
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
    // Map and record are replaced together once everything is built, since insertFromDetail and
    // record rely on both describing the same clip.
    detail_ = d;
    detailRecord_ = clip;
}

void KeyboardActions::clearDetail()
{
    detail_.clear();
    detailRecord_.reset();
}

bool KeyboardActions::insertFromDetail() const
{
    // Tests the overlay flag, not the kind, so an image record that fell back to the text overlay
    // still inserts its text. False tells the caller that nothing was inserted.
    if (!detailRecord_ || detail_.value(QStringLiteral("image")).toBool())
        return false;
    host_.insertText(detailRecord_->text);
    return true;
}

QString KeyboardActions::shareLink(const QString& recordID)
{
    const auto id = Uuid::parse(recordID);
    // Parsing and printing again gives the id the same upper-case form as in showDetail. Text that
    // is not a UUID gives an empty string; whether the record exists is not checked.
    return id ? recordLinkPrefix + Uuid::upperText(*id) + QStringLiteral("&action=share") : QString();
}

QString KeyboardActions::saveLink(const QString& recordID)
{
    const auto id = Uuid::parse(recordID);
    return id ? recordLinkPrefix + Uuid::upperText(*id) + QStringLiteral("&action=save") : QString();
}

std::optional<Clip> KeyboardActions::record(const QString& id, const std::vector<Clip>& items) const
{
    const auto uuid = Uuid::parse(id);
    if (!uuid)
        return std::nullopt;
    // The open overlay's copy wins, so its record is found even after it has dropped out of items.
    if (detailRecord_ && detailRecord_->id == *uuid)
        return detailRecord_;
    for (const Clip& clip : items)
        if (clip.id == *uuid)
            return clip;
    return std::nullopt;
}

} // namespace tavrin
