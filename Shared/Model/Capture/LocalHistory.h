// The history as the screens and extensions reach it: the shared store, previews, photo import, legacy import.
#pragma once

#include "Shared/Model/Clip.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace tavrin {

class HistoryStore;
class HistoryWatch;
struct HistoryState;

namespace LocalHistory {

// The process's shared store.
HistoryStore& store();
// The records of a fresh snapshot, in stored order; starts the image-title worker.
std::vector<Clip> load();
// The same, and watch then answers, with one stat, whether a load now would give the same records:
// a reload every second calls load(watch) only when watch.unchanged() is false.
std::vector<Clip> load(HistoryWatch& watch);
// The whole state of that one snapshot (groups and device identity too), for whoever shows more than the records.
HistoryState loadState(HistoryWatch& watch);
// The editing rule on the shared store, in one transaction.
void save(const std::vector<Clip>& records, const std::vector<Clip>& previous);
// The path of this process's 0700 folder of decrypted previews, created when missing; whoever shows
// previews deletes it when they are no longer on screen.
QString directory();
// The path of a readable plaintext copy of the blob name, decrypted on first use and reused while the
// folder lives. Throws "图片标识无效" for a name that is not a UUID with at most one extension.
QString imageURL(const QString& name);
// A new image record for the bytes, its blob already stored; not yet in the history.
Clip importPhoto(const QByteArray& data);
// One-time import of the older, unencrypted history.
void migrateLegacy();

} // namespace LocalHistory
} // namespace tavrin
