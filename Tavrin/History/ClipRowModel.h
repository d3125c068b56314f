// The visible records as list rows: what each row draws (title, icon, favourite, source mark and
// the accessibility labels of its controls). The metadata line is asked per row, so its relative
// time can follow the one-second tick without rebuilding the rows.
#pragma once

#include "Shared/Model/Clip.h"

#include <QAbstractListModel>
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

    void setRecords(std::vector<Clip> records);
    const std::vector<Clip>& records() const { return records_; }
    int count() const { return int(records_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The record's short facts with its relative time now, and the longer form for screen readers.
    Q_INVOKABLE QString compactMetadata(int row) const;
    Q_INVOKABLE QString metadata(int row) const;

signals:
    void countChanged();

private:
    std::vector<Clip> records_;
};

} // namespace tavrin
