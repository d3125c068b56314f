// The group manager's view model: the group catalogue as last read from the shared history, the
// new-group field, adding and deleting groups, and the message of the last failure.
#pragma once

#include "Shared/Model/ClipGroup.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>
#include <vector>

namespace tavrin {

class HistoryStore;

class GroupManagerView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    // Each: {id, name}, in the store's order.
    Q_PROPERTY(QVariantList groups READ groupRows NOTIFY groupsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY nameChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString note READ note CONSTANT)

public:
    using StoreAccess = std::function<HistoryStore&()>;

    // No store access given means the process's shared history.
    explicit GroupManagerView(StoreAccess store = {}, QObject* parent = nullptr);
    ~GroupManagerView() override;

    QString title() const { return QStringLiteral("管理分组"); }
    const std::vector<ClipGroup>& groups() const { return m_groups; }
    QVariantList groupRows() const;
    QString name() const { return m_name; }
    void setName(const QString& name);
    bool canAdd() const;
    bool hasMessage() const { return m_message.has_value(); }
    QString message() const { return m_message.value_or(QString()); }
    std::optional<QString> messageValue() const { return m_message; }
    QString note() const;

    // The screen is shown (the settings screen calls it when it pushes this one).
    Q_INVOKABLE void appear() { reload(); }
    // "添加分组": the name goes to the store as typed; the store normalises and checks it.
    Q_INVOKABLE void add();
    // The delete action on the rows at these positions of the list as shown.
    Q_INVOKABLE void remove(const QList<int>& offsets);

signals:
    void groupsChanged();
    void nameChanged();
    void messageChanged();

private:
    void reload();
    void setMessage(std::optional<QString> message);

    StoreAccess m_store;
    std::vector<ClipGroup> m_groups;
    QString m_name;
    std::optional<QString> m_message;
};

} // namespace tavrin
