// Laying this device's queued metadata change again on top of a row another device wrote since
// the change was made, so that concurrent edits of one entity both survive.
#pragma once

#include "Shared/Model/Wire/SharedMetadataPayload.h"

#include <optional>

namespace tavrin::MetadataRebase {

// `base` is the state the change was made on (none when the entity was new to this device),
// `mine` the change, `theirs` the row that moved past it. The catalogue: the union of both by
// group identifier, minus the groups this device removed, a group renamed here keeping its new
// name. A record: each of favourite, deletion and group membership as this device set it where it
// changed it, else as the row has it.
CloudProtocol::SharedMetadataPayload rebase(const std::optional<CloudProtocol::SharedMetadataPayload>& base,
                                            const CloudProtocol::SharedMetadataPayload& mine,
                                            const CloudProtocol::SharedMetadataPayload& theirs);

} // namespace tavrin::MetadataRebase
