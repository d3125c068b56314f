// The chip bar above the history list: one chip per filter key; the host owns the selection.
#pragma once

#include "Shared/Model/ClipGroup.h"

#include <QObject>
#include <QVariantList>

namespace tavrin {

class FilterBar : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY selectionChanged)
    // Each chip: {key, title, selected, accessibilityLabel}.
    Q_PROPERTY(QVariantList chips READ chips NOTIFY chipsChanged)

public:
    explicit FilterBar(QObject* parent = nullptr);

    QString selection() const { return m_selection; }
    // A key no chip carries is kept as it is: the list keeps filtering by it.
    void setSelection(const QString& key);
    void setGroups(const QList<ClipGroup>& groups);
    QVariantList chips() const;

    Q_INVOKABLE void select(const QString& key) { setSelection(key); }

signals:
    void selectionChanged();
    void chipsChanged();

private:
    QString m_selection;
    QList<ClipGroup> m_groups;
};

} // namespace tavrin
