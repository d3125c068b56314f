// The history as the screens and extensions reach it: the shared store, previews, photo import, legacy import.
#pragma once

#include "Shared/Model/Clip.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace tavrin {

class HistoryStore;

namespace LocalHistory {

// The process's shared store.
HistoryStore& store();
// The records of a fresh snapshot, in stored order; starts the image-title worker.
std::vector<Clip> load();
// The editing rule on the shared store, in one transaction.
void save(const std::vector<Clip>& records, const std::vector<Clip>& previous);
// The per-process 0700 folder of decrypted previews, created when missing.
QString directory();
// A readable plaintext copy of the blob name, decrypted on first use.
QString imageURL(const QString& name);
// A new image record for the bytes, its blob already stored; not yet in the history.
Clip importPhoto(const QByteArray& data);
// One-time import of the older, unencrypted history.
void migrateLegacy();

} // namespace LocalHistory
} // namespace tavrin
