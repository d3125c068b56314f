// The import screen's place in the history tab: makes the screen's view model while the list has the
// sheet open; after an import the list reads the store again, and closing goes back to the list.
#pragma once

#include "Tavrin/Import/ImportView.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace tavrin {

class HistoryView;

class ImportSheet : public QObject {
    Q_OBJECT
    // The history tab's view model (HistoryViewModel).
    Q_PROPERTY(QObject* history READ history WRITE setHistory NOTIFY historyChanged)
    Q_PROPERTY(QObject* model READ model NOTIFY modelChanged)

public:
    explicit ImportSheet(QObject* parent = nullptr);
    ~ImportSheet() override;

    QObject* history() const;
    void setHistory(QObject* history);
    QObject* model() const { return m_model.get(); }

signals:
    void historyChanged();
    void modelChanged();

private:
    QPointer<HistoryView> m_history;
    std::unique_ptr<ImportView> m_model;
};

} // namespace tavrin
