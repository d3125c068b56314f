// Row texts of the keyboard list, computed when the panel asks so relative times stay current.
#include "TavrinKeyboard/KeyboardRows.h"

#include "Shared/Model/ClipPresentation.h"
#include "Shared/Model/DeviceKind.h"

#include <QSet>
#include <algorithm>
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
        case SubtitleRole: return code->service + QStringLiteral(" · ") + code->sourceSummary();
        // Both parts come from outside (a mail, an SMS): escaped, they can only be shown as written.
        case StyledSubtitleRole:
            return QStringLiteral("<b>") + code->service.toHtmlEscaped() + QStringLiteral("</b> · ") + code->sourceSummary().toHtmlEscaped();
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
            {SubtitleRole, "subtitle"},   {StyledSubtitleRole, "styledSubtitle"},
            {CountdownRole, "countdown"},
            {AccessibleRole, "accessibleName"}, {AccessibleDetailRole, "accessibleDetail"},
            {SymbolRole, "symbol"},       {ImageRole, "image"},
            {FavoriteRole, "favorite"},   {FavoriteLabelRole, "favoriteLabel"},
            {DeviceSymbolRole, "deviceSymbol"}, {DeviceLocalRole, "deviceLocal"},
            {DetailLabelRole, "detailLabel"}, {RecordIDRole, "recordId"}};
}

std::vector<QString> KeyboardRows::keysOf(const std::vector<Row>& rows)
{
    std::vector<QString> keys;
    keys.reserve(rows.size());
    QHash<QString, int> seen;
    for (const Row& row : rows) {
        const auto* code = std::get_if<VerificationCode>(&row);
        const QString id = code ? QStringLiteral("code:") + code->id
                                : QStringLiteral("record:") + std::get<Clip>(row).id.toString(QUuid::WithoutBraces);
        keys.push_back(id + u'#' + QString::number(seen[id]++));
    }
    return keys;
}

void KeyboardRows::update(const std::vector<VerificationCode>& codes, const std::vector<Clip>& records)
{
    std::vector<Row> wanted;
    wanted.reserve(codes.size() + records.size());
    for (const VerificationCode& code : codes)
        wanted.emplace_back(code);
    for (const Clip& clip : records)
        wanted.emplace_back(clip);
    const std::vector<QString> wantedKeys = keysOf(wanted);
    const QSet<QString> kept(wantedKeys.begin(), wantedKeys.end());

    // Rows that went, last first, a run of neighbours at a time.
    for (int last = int(rows_.size()) - 1; last >= 0;) {
        if (kept.contains(keys_[std::size_t(last)])) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !kept.contains(keys_[std::size_t(first - 1)]))
            --first;
        beginRemoveRows({}, first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        keys_.erase(keys_.begin() + first, keys_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }

    // Every row left is wanted: walk the wanted order, moving up or inserting what is not in place.
    // Room for all of them first: rows inserted one at a time would double the storage past need.
    rows_.reserve(wanted.size());
    keys_.reserve(wanted.size());
    const QSet<QString> present(keys_.begin(), keys_.end());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const int at = int(i);
        if (i >= keys_.size() || keys_[i] != wantedKeys[i]) {
            if (present.contains(wantedKeys[i])) {
                const int from = int(std::find(keys_.begin() + at, keys_.end(), wantedKeys[i]) - keys_.begin());
                beginMoveRows({}, from, from, {}, at);
                std::rotate(rows_.begin() + at, rows_.begin() + from, rows_.begin() + from + 1);
                std::rotate(keys_.begin() + at, keys_.begin() + from, keys_.begin() + from + 1);
                endMoveRows();
            } else {
                beginInsertRows({}, at, at);
                rows_.insert(rows_.begin() + at, wanted[i]);
                keys_.insert(keys_.begin() + at, wantedKeys[i]);
                endInsertRows();
                continue;
            }
        }
        if (rows_[i] != wanted[i]) {
            rows_[i] = wanted[i];
            emit dataChanged(index(at), index(at));
        }
    }
}

void KeyboardRows::remove(int row)
{
    if (row < 0 || row >= int(rows_.size()))
        return;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    keys_.erase(keys_.begin() + row);
    endRemoveRows();
}

void KeyboardRows::refreshTimes()
{
    if (rows_.empty())
        return;
    emit dataChanged(index(0), index(int(rows_.size()) - 1), {SubtitleRole, AccessibleDetailRole, CountdownRole});
}

} // namespace tavrin
