// Row texts of the keyboard list, computed when the panel asks so relative times stay current.
#include "TavrinKeyboard/KeyboardRows.h"

#include "Shared/Model/ClipPresentation.h"
#include "Shared/Model/DeviceKind.h"

#include <cmath>

namespace tavrin {

KeyboardRows::KeyboardRows(Clock& clock, QObject* parent) : QAbstractListModel(parent), clock_(clock) {}

int KeyboardRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QString KeyboardRows::countdown(const VerificationCode& code, Date now)
{
    const double left = std::ceil(code.expiresAt.referenceSeconds() - now.referenceSeconds());
    return QString::number(qint64(std::max(0.0, left))) + QStringLiteral(" 秒");
}

QVariant KeyboardRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const Date now = clock_.now();
    if (const auto* code = std::get_if<VerificationCode>(&rows_[std::size_t(index.row())])) {
        switch (role) {
        case KindRole: return QStringLiteral("code");
        case TitleRole: return code->code;
        case ServiceRole: return code->service;
        case SummaryRole: return code->sourceSummary();
        case SubtitleRole: return code->service + QStringLiteral(" · ") + code->sourceSummary();
        case CountdownRole: return countdown(*code, now);
        case AccessibleRole:
            return code->service + QStringLiteral("，验证码 ") + code->code + QStringLiteral("，") + code->sourceSummary();
        case SymbolRole:
            return code->source == VerificationCode::emailSource ? QStringLiteral("envelope") : QStringLiteral("message");
        case RecordIDRole: return code->id;
        default: return {};
        }
    }
    const Clip& clip = std::get<Clip>(rows_[std::size_t(index.row())]);
    switch (role) {
    case KindRole: return QStringLiteral("record");
    case TitleRole: return clip.title;
    case SubtitleRole: return ClipPresentation::compactMetadata(clip, now);
    case AccessibleDetailRole: return ClipPresentation::metadata(clip, now);
    case AccessibleRole: return clip.title;
    case SymbolRole: return clip.kind == Clip::Kind::link ? QStringLiteral("link") : QStringLiteral("doc.text");
    case ImageRole:
        return clip.kind == Clip::Kind::image ? QStringLiteral("image://keyboard/thumbnail/") + clip.id.toString(QUuid::WithoutBraces)
                                              : QString();
    case FavoriteRole: return clip.favorite;
    case FavoriteLabelRole: return (clip.favorite ? QStringLiteral("取消收藏") : QStringLiteral("收藏")) + clip.title;
    case DeviceSymbolRole: return clip.device;
    case DeviceLocalRole: return DeviceKind::isLocal(clip.device);
    case DetailLabelRole: return QStringLiteral("查看") + clip.title + QStringLiteral("详情");
    case RecordIDRole: return clip.id.toString(QUuid::WithoutBraces);
    default: return {};
    }
}

QHash<int, QByteArray> KeyboardRows::roleNames() const
{
    return {{KindRole, "kind"},           {TitleRole, "title"},
            {SubtitleRole, "subtitle"},   {ServiceRole, "service"},
            {SummaryRole, "summary"},     {CountdownRole, "countdown"},
            {AccessibleRole, "accessibleName"}, {AccessibleDetailRole, "accessibleDetail"},
            {SymbolRole, "symbol"},       {ImageRole, "image"},
            {FavoriteRole, "favorite"},   {FavoriteLabelRole, "favoriteLabel"},
            {DeviceSymbolRole, "deviceSymbol"}, {DeviceLocalRole, "deviceLocal"},
            {DetailLabelRole, "detailLabel"}, {RecordIDRole, "recordId"}};
}

void KeyboardRows::reset(const std::vector<VerificationCode>& codes, const std::vector<Clip>& records)
{
    beginResetModel();
    rows_.clear();
    rows_.reserve(codes.size() + records.size());
    for (const VerificationCode& code : codes)
        rows_.emplace_back(code);
    for (const Clip& clip : records)
        rows_.emplace_back(clip);
    endResetModel();
}

void KeyboardRows::remove(int row)
{
    if (row < 0 || row >= int(rows_.size()))
        return;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void KeyboardRows::refreshTimes()
{
    if (rows_.empty())
        return;
    emit dataChanged(index(0), index(int(rows_.size()) - 1), {SubtitleRole, AccessibleDetailRole, CountdownRole});
}

} // namespace tavrin
