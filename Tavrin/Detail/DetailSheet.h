// The detail screen's place in the history tab: makes the screen's view model for the record the
// list opened, and hands deletion and closing back to the list.
#pragma once

#include "Tavrin/Detail/ClipDetail.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace tavrin {

class HistoryView;

class DetailSheet : public QObject {
    Q_OBJECT
    // The history tab's view model (HistoryViewModel).
    Q_PROPERTY(QObject* history READ history WRITE setHistory NOTIFY historyChanged)
    // The screen's view model; null while the list has no record open.
    Q_PROPERTY(QObject* model READ model NOTIFY modelChanged)

public:
    explicit DetailSheet(QObject* parent = nullptr);
    ~DetailSheet() override;

    QObject* history() const;
    void setHistory(QObject* history);
    QObject* model() const { return m_model.get(); }

signals:
    void historyChanged();
    void modelChanged();

private:
    void rebuild();

    QPointer<HistoryView> m_history;
    QString m_presentation;
    std::unique_ptr<ClipDetail> m_model;
};

} // namespace tavrin
