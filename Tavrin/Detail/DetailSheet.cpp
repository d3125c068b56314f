// A new presentation of the list's detail (another record, or the same link opened again) is a new
// screen; closing goes back to the list after the screen's own signal has returned.
#include "Tavrin/Detail/DetailSheet.h"

#include "Tavrin/History/HistoryView.h"

namespace tavrin {

DetailSheet::DetailSheet(QObject* parent) : QObject(parent) {}

DetailSheet::~DetailSheet() = default;

QObject* DetailSheet::history() const
{
    return m_history.data();
}

void DetailSheet::setHistory(QObject* history)
{
    auto* view = qobject_cast<HistoryView*>(history);
    if (view == m_history)
        return;
    if (m_history)
        disconnect(m_history, nullptr, this, nullptr);
    m_history = view;
    if (view)
        connect(view, &HistoryView::detailChanged, this, &DetailSheet::rebuild);
    emit historyChanged();
    rebuild();
}

void DetailSheet::rebuild()
{
    const bool open = m_history && m_history->selected();
    const QString presentation = open ? m_history->detailPresentationID() : QString();
    if (open && m_model && presentation == m_presentation)
        return;
    m_presentation = presentation;
    std::unique_ptr<ClipDetail> old = std::move(m_model);
    if (open) {
        QPointer<HistoryView> history = m_history;
        m_model = std::make_unique<ClipDetail>(
            *m_history->selected(), m_history->selectedImageAction(),
            [history] {
                if (history)
                    history->deleteSelected();
            },
            ClipDetail::systemServices());
        connect(m_model.get(), &ClipDetail::dismissRequested, m_history.data(), &HistoryView::closeDetail,
                Qt::QueuedConnection);
    }
    emit modelChanged();
    // The old screen may be the one whose signal led here.
    if (old)
        old.release()->deleteLater();
}

} // namespace tavrin
