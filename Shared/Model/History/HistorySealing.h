// How the history store opens and seals its files: a file that cannot be opened is named in the
// user's words with the cause in the log, and nothing is sealed that opening would later refuse.
#pragma once

#include <QByteArray>
#include <QString>

namespace tavrin::HistorySealing {

// The associated data of the history file, which the labels of the store's other files extend.
const QString& historyLabel();

// The plaintext of the sealed file at path, read into buffer's room. A damaged or unopenable file
// throws the envelope's error type with a message that names the file; other failures pass on.
// What the plaintext holds is the caller's to decode: it passed the tag, so it is no damage on the disk.
QByteArray open(const QString& path, const QByteArray& key, const QString& aad, QByteArray&& buffer = {});

// Throws "本地记录已超出可保存的大小，本次更改未保存" when plaintext is too large to open once sealed.
void checkSealable(const QByteArray& plaintext);

// A warning of the history category: event, file and reason.
void logFailure(const char* event, const QString& path, const QString& reason);

} // namespace tavrin::HistorySealing
