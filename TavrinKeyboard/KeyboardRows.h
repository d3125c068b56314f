// The keyboard list's rows for the panel: the visible codes first, then the visible records, each
// row built from a copy taken at the last render. A render changes the rows in place (removed,
// moved, inserted, changed, matched by code or record id), so the list keeps its scroll position.
#pragma once

#include "Platform/Core/Clock.h"
#include "Shared/Model/Clip.h"
#include "Shared/Verification/VerificationCode.h"

#include <QAbstractListModel>
#include <variant>
#include <vector>

namespace tavrin {

class KeyboardRows : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "code" or "record"
        TitleRole,                   // record title, or the code itself
        SubtitleRole,                // compact metadata, or "service · summary"
        StyledSubtitleRole,          // a code's subtitle as styled text: the service bold, both escaped
        CountdownRole,
        AccessibleRole,              // the row's accessibility label
        AccessibleDetailRole,        // full metadata (records)
        SymbolRole,                  // icon or placeholder symbol
        ImageRole,                   // thumbnail URL for image records
        FavoriteRole,
        FavoriteLabelRole,
        DeviceSymbolRole,
        DeviceLocalRole,
        DetailLabelRole,
        RecordIDRole,
    };
    using Row = std::variant<VerificationCode, Clip>;

    explicit KeyboardRows(Clock& clock, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Makes the rows these codes and records, changing only the rows that differ.
    void update(const std::vector<VerificationCode>& codes, const std::vector<Clip>& records);
    void remove(int row);
    // The relative times and countdowns moved on.
    void refreshTimes();
    const std::vector<Row>& rows() const { return rows_; }

    // "N 秒": seconds left, rounded up, never below zero.
    static QString countdown(const VerificationCode& code, Date now);

private:
    // A row's identity across renders: its kind, its id and, for a repeated id, which one it is.
    static std::vector<QString> keysOf(const std::vector<Row>& rows);

    Clock& clock_;
    std::vector<Row> rows_;
    std::vector<QString> keys_;
};

} // namespace tavrin
