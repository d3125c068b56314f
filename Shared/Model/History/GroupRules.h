// Record groups: the names a user's group may have, and making and removing groups in the state.
#pragma once

#include "Shared/Model/History/HistoryState.h"

#include <QString>
#include <QUuid>

namespace tavrin::GroupRules {

// The typed name in its stored form (NFKC, trimmed): 1 to 12 characters, none of them control,
// format or line-break characters, and no fixed filter's name; else throws the naming message.
QString acceptedName(const QString& typed);

// Transaction body: adds a group of the accepted name and queues the catalogue. Throws "分组名称已存在"
// when a group of that name, compared without letter case, exists.
void create(HistoryState& state, const QString& name);
// Transaction body: removes the group and takes it off every record, queueing the catalogue and
// each changed record.
void remove(HistoryState& state, const QUuid& id);

} // namespace tavrin::GroupRules
