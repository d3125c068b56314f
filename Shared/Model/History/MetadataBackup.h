// The records and groups a device held just before it adopted its account's shared metadata,
// kept once per owner scope in the history.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/ClipGroup.h"

#include <QByteArray>
#include <QSet>
#include <QUuid>
#include <vector>

namespace tavrin {

struct HistoryState;

struct MetadataBackup {
    std::vector<Clip> records;
    std::vector<ClipGroup> groups;

    // {"records": [...], "groups": [...]}; both keys are required when decoding (DecodeError).
    QByteArray encode() const;
    static MetadataBackup decode(const QByteArray& bytes);

    // Ids and fingerprints of the backed-up records that were favourites or in one of the backed-up
    // groups: the records the user had chosen to keep.
    struct Kept {
        QSet<QUuid> ids;
        QSet<QString> fingerprints;
        bool contains(const Clip& clip) const;
    };
    Kept kept() const;
    // What every backup of the state keeps; an unreadable backup keeps nothing.
    static Kept kept(const HistoryState& state);
};

} // namespace tavrin
