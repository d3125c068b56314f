// The visible records as list rows, held as positions in the shell's list (which the model keeps
// alive) rather than as copies: what each row draws (title, icon, favourite, source mark and
// the accessibility labels of its controls). The metadata line is asked per row, so its relative
// time can follow the one-second tick without rebuilding the rows.
#pragma once

#include "Shared/Model/Clip.h"

#include <QAbstractListModel>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrin {

class ClipRowModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        RecordIdRole = Qt::UserRole + 1,
        TitleRole,
        KindRole,         // "text", "link", "image"
        IconSymbolRole,   // "doc.text", "link", "photo"
        ThumbnailRole,    // an image:// URL for image records, empty otherwise
        FavoriteRole,
        FavoriteLabelRole,
        DeviceSymbolRole, // the record's own device symbol
        LocalRole,        // made on this machine: the tinted source mark
        SourceLabelRole,  // "本机电脑" or "来源电脑"
        DetailLabelRole,
    };

    explicit ClipRowModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // Shows records[rows[0]], records[rows[1]], …; the same records in the same order are no change.
    void setRecords(std::shared_ptr<const std::vector<Clip>> records, std::vector<std::uint32_t> rows);
    int count() const { return int(rows_.size()); }
    const Clip& record(int row) const { return (*records_)[rows_[std::size_t(row)]]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The record's short facts with its relative time now, and the longer form for screen readers.
    Q_INVOKABLE QString compactMetadata(int row) const;
    Q_INVOKABLE QString metadata(int row) const;

signals:
    void countChanged();

private:
    bool shows(const std::vector<Clip>& records, const std::vector<std::uint32_t>& rows) const;

    std::shared_ptr<const std::vector<Clip>> records_ = std::make_shared<const std::vector<Clip>>();
    std::vector<std::uint32_t> rows_;
};

} // namespace tavrin
