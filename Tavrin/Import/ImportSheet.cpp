// The list adopts the store's records itself (a loaded list is shown, never written back), so the
// import's own reading only tells it when to look.
#include "Tavrin/Import/ImportSheet.h"

#include "Platform/Clock.h"
#include "Tavrin/History/HistoryView.h"

namespace tavrin {

ImportSheet::ImportSheet(QObject* parent) : QObject(parent) {}

ImportSheet::~ImportSheet()
{
    if (m_model)
        m_model.release()->deleteLater();
}

QObject* ImportSheet::history() const
{
    return m_history.data();
}

void ImportSheet::setHistory(QObject* history)
{
    auto* view = qobject_cast<HistoryView*>(history);
    if (view == m_history)
        return;
    m_history = view;
    std::unique_ptr<ImportView> old = std::move(m_model);
    if (view) {
        QPointer<HistoryView> list = view;
        m_model = std::make_unique<ImportView>(
            [list](std::vector<Clip>) {
                if (list)
                    list->reload();
            },
            Clock::system());
        connect(m_model.get(), &ImportView::dismissRequested, view, &HistoryView::closeImport, Qt::QueuedConnection);
    }
    emit historyChanged();
    emit modelChanged();
    if (old)
        old.release()->deleteLater();
}

} // namespace tavrin
