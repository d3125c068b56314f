/*
 * Maps row numbers to clips through two members that belong together: a shared, immutable list and
 * the positions in it that are shown. setRecords replaces both at once and resets the model when
 * the clips behind the rows differ by value. Role values are computed from the clip on demand, so
 * a row keeps no state of its own.
 */
#include "Tavrin/History/ClipRowModel.h"

#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipPresentation.h"
#include "Shared/Model/DeviceKind.h"

namespace tavrin {

// Compares clips, not positions. If a hidden record is put in front, rows {0, 1} become {1, 2},
// yet the same clips are shown and the views need no reset. Each position must lie within its own
// list, as neither lookup is bounds-checked.
bool ClipRowModel::shows(const std::vector<Clip>& records, const std::vector<std::uint32_t>& rows) const
{
    if (rows.size() != rows_.size())
        return false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!(records[rows[i]] == (*records_)[rows_[i]]))
            return false;
    }
    return true;
}

void ClipRowModel::setRecords(std::shared_ptr<const std::vector<Clip>> records, std::vector<std::uint32_t> rows)
{
    if (shows(*records, rows)) {
        // Nothing a row draws changed; the old list is let go all the same.
        records_ = std::move(records);
        // The positions index the new list, so they must be replaced even when the rows look the
        // same.
        rows_ = std::move(rows);
        return;
    }
    // Worked out before the moves below, after which rows_ already has the new size.
    const bool countMoved = rows.size() != rows_.size();
    beginResetModel();
    records_ = std::move(records);
    rows_ = std::move(rows);
    endResetModel();
    if (countMoved)
        emit countChanged();
}

int ClipRowModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: the root has the rows, and a row has no children.
    return parent.isValid() ? 0 : count();
}

QVariant ClipRowModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const Clip& clip = record(index.row());
    switch (role) {
    case RecordIdRole:
        return Uuid::upperText(clip.id);
    case TitleRole:
        return clip.title;
    case KindRole:
        return Clip::rawValue(clip.kind);
    case IconSymbolRole:
        return ClipPresentation::symbol(clip);
    case ThumbnailRole:
        // The file name changes with the record, so an edited image is not served from a stale cache.
        return clip.kind == Clip::Kind::image
            ? QStringLiteral("image://thumbnail/") + Uuid::upperText(clip.id) + u'/' + clip.imageFile.value_or(QString())
            : QString();
    case FavoriteRole:
        return clip.favorite;
    // The label names what pressing the control does, not the present state, so a favourite reads
    // "取消收藏" plus its title.
    case FavoriteLabelRole:
        return (clip.favorite ? QStringLiteral("取消收藏") : QStringLiteral("收藏")) + clip.title;
    case DeviceSymbolRole:
        return clip.device;
    case LocalRole:
        return DeviceKind::isLocal(clip.device);
    case SourceLabelRole:
        // This device is a computer, not the phone the mark stands for elsewhere.
        return DeviceKind::isLocal(clip.device) ? QStringLiteral("本机电脑") : QStringLiteral("来源电脑");
    case DetailLabelRole:
        return QStringLiteral("查看") + clip.title + QStringLiteral("详情");
    default:
        return {};
    }
}

QHash<int, QByteArray> ClipRowModel::roleNames() const
{
    return {
        {RecordIdRole, "recordId"},         {TitleRole, "title"},
        {KindRole, "kind"},                 {IconSymbolRole, "iconSymbol"},
        {ThumbnailRole, "thumbnail"},       {FavoriteRole, "favorite"},
        {FavoriteLabelRole, "favoriteLabel"}, {DeviceSymbolRole, "deviceSymbol"},
        {LocalRole, "local"},               {SourceLabelRole, "sourceLabel"},
        {DetailLabelRole, "detailLabel"},
    };
}

QString ClipRowModel::compactMetadata(int row) const
{
    // record() indexes unchecked, so a stale or negative row from QML has to be stopped here and
    // gives an empty string.
    if (row < 0 || row >= count())
        return {};
    return ClipPresentation::compactMetadata(record(row));
}

QString ClipRowModel::metadata(int row) const
{
    if (row < 0 || row >= count())
        return {};
    return ClipPresentation::metadata(record(row));
}

} // namespace tavrin
