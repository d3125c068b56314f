// Each addition and each removal is one transaction of the shared store; the list shown changes only
// by reading the catalogue back.
#include "Tavrin/Groups/GroupManagerView.h"

#include "Platform/Core/Uuid.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryStore.h"

#include <QVariantMap>
#include <algorithm>

namespace tavrin {

GroupManagerView::GroupManagerView(StoreAccess store, QObject* parent)
    : QObject(parent),
      m_store(store ? std::move(store) : StoreAccess([]() -> HistoryStore& { return LocalHistory::store(); }))
{
}

GroupManagerView::~GroupManagerView() = default;

QVariantList GroupManagerView::groupRows() const
{
    QVariantList rows;
    for (const ClipGroup& group : m_groups)
        rows.append(QVariantMap{{QStringLiteral("id"), Uuid::upperText(group.id)}, {QStringLiteral("name"), group.name}});
    return rows;
}

void GroupManagerView::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
}

bool GroupManagerView::canAdd() const
{
    return !m_name.trimmed().isEmpty();
}

QString GroupManagerView::note() const
{
    return QStringLiteral("删除分组只移除归类，记录仍会保留。开启同步后，分组与收藏会同步到同账号设备。"
                          "清理普通历史只影响本机，并保留收藏和有效分组内记录。");
}

void GroupManagerView::reload()
{
    try {
        std::vector<ClipGroup> groups = m_store().snapshot().groups;
        if (groups != m_groups) {
            m_groups = std::move(groups);
            emit groupsChanged();
        }
        setMessage(std::nullopt);
    } catch (...) {
        setMessage(failureText(std::current_exception()));
    }
}

void GroupManagerView::add()
{
    if (!canAdd())
        return;
    try {
        m_store().createGroup(m_name);
    } catch (...) {
        // The field keeps the typed name so that it can be corrected.
        setMessage(failureText(std::current_exception()));
        return;
    }
    setName(QString());
    reload();
}

void GroupManagerView::remove(const QList<int>& offsets)
{
    QList<int> ordered = offsets;
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    // The offsets name rows of the list as shown, which stays as it is until the reload.
    const std::vector<ClipGroup> shown = m_groups;
    for (const int offset : ordered) {
        if (offset < 0 || std::size_t(offset) >= shown.size())
            continue;
        try {
            m_store().removeGroup(shown[std::size_t(offset)].id);
        } catch (...) {
            // Removals before this one stay done; the rows stay as shown until the next reload.
            setMessage(failureText(std::current_exception()));
            return;
        }
    }
    reload();
}

void GroupManagerView::setMessage(std::optional<QString> message)
{
    if (message == m_message)
        return;
    m_message = std::move(message);
    emit messageChanged();
}

} // namespace tavrin
