// The sealed forms of pending uploads in files of their own beside the history, one file each and
// bound to its name: written out of the state before it is sealed, removed once no state names them.
#pragma once

#include "Shared/Model/History/HistoryState.h"
#include "Shared/Model/History/PendingCapture.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace tavrin {

class EnvelopeFiles {
public:
    EnvelopeFiles(const QString& directory, const QByteArray& key);

    const QString& directory() const { return directory_; }
    // Throws DecodeError unless name is a UUID: names are made here, anything else in a state is damage.
    QString path(const QString& name) const;

    // Writes the inline envelopes of the state's pending uploads to files of their own, leaving only
    // their names in the state and adding their paths to written. An envelope whose file cannot be
    // written stays inline.
    void moveOut(HistoryState& state, std::vector<QString>& written) const;
    // Removes the files just written when the history that was to name them was not written.
    void removeWritten(const std::vector<QString>& written) const;
    // Removes every file the state does not name; under the exclusive lock, after the write.
    void removeUnnamed(const HistoryState& state) const;

    // The sealed text the upload of entry sends: its inline envelope, or the content of its file.
    // None when it has neither, or when its file is gone or fails its size and digest; other read
    // failures pass on.
    std::optional<QByteArray> sealed(const PendingCapture& entry) const;

private:
    QString directory_;
    QByteArray key_;
};

} // namespace tavrin
