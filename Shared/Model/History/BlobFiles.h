// The sealed image blobs beside the history, one file per image named by a UUID stem, and the
// removal of those that nothing names any more.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Model/History/HistoryState.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace tavrin {

class BlobFiles {
public:
    BlobFiles(const QString& directory, const QByteArray& key);

    // A UUID stem with at most one extension and no path separator: the only names a blob may have.
    static bool isName(QStringView name);
    // Throws "图片标识无效" unless isName(name).
    QString path(const QString& name) const;

    QByteArray read(const QString& name) const;
    void write(const QByteArray& bytes, const QString& name) const;

    // Removes the blobs that no record, pending upload or deleted record of state names and that are
    // more than a day old; no other file of the directory is ever touched.
    void removeUnused(const HistoryState& state, Date now) const;

private:
    QString directory_;
    QByteArray key_;
};

} // namespace tavrin
