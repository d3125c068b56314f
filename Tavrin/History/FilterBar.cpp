// Chips are rebuilt from the keys each time; nothing but the host's selection is kept.
#include "Tavrin/History/FilterBar.h"

#include "Shared/Model/ClipFilter.h"

#include <QVariantMap>

namespace tavrin {

FilterBar::FilterBar(QObject* parent)
    : QObject(parent)
    , m_selection(ClipFilter::all)
{
}

// The chips carry the selected flag, so a new selection changes them too and needs both signals.
void FilterBar::setSelection(const QString& key)
{
    if (key == m_selection)
        return;
    m_selection = key;
    emit selectionChanged();
    emit chipsChanged();
}

// The selection is left alone even if its group has gone; then no chip may be marked selected.
void FilterBar::setGroups(const QList<ClipGroup>& groups)
{
    if (groups == m_groups)
        return;
    m_groups = groups;
    emit chipsChanged();
}

QVariantList FilterBar::chips() const
{
    QVariantList result;
    // Keys and titles are both derived from m_groups, so a renamed group shows its new title once
    // setGroups has run.
    for (const auto& key : ClipFilter::keys(m_groups)) {
        result.append(QVariantMap{
            {QStringLiteral("key"), key},
            {QStringLiteral("title"), ClipFilter::title(key, m_groups)},
            {QStringLiteral("selected"), key == m_selection},
            {QStringLiteral("accessibilityLabel"), QStringLiteral("筛选") + key},
        });
    }
    return result;
}

} // namespace tavrin
