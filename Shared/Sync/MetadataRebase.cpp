// Three-way merge of shared-metadata payloads.
#include "Shared/Sync/MetadataRebase.h"

#include <QSet>
#include <algorithm>

namespace tavrin::MetadataRebase {

using CloudProtocol::SharedMetadataPayload;
using Group = SharedMetadataPayload::Group;

namespace {

const Group* findGroup(const std::vector<Group>& groups, const QString& id)
{
    const auto it = std::find_if(groups.begin(), groups.end(),
                                 [&](const Group& g) { return g.id.compare(id, Qt::CaseInsensitive) == 0; });
    return it == groups.end() ? nullptr : &*it;
}

SharedMetadataPayload catalog(const std::optional<SharedMetadataPayload>& base, const SharedMetadataPayload& mine,
                              const SharedMetadataPayload& theirs)
{
    const std::vector<Group> none;
    const std::vector<Group>& was = base && base->groups ? *base->groups : none;
    const std::vector<Group>& own = mine.groups.value_or(none);
    std::vector<Group> merged;
    for (const Group& g : theirs.groups.value_or(none)) {
        const Group* here = findGroup(own, g.id);
        const Group* before = findGroup(was, g.id);
        if (!here && before)
            continue; // removed here
        merged.push_back(here && (!before || here->name != before->name) ? *here : g);
    }
    for (const Group& g : own) {
        if (!findGroup(merged, g.id) && !findGroup(was, g.id))
            merged.push_back(g); // added here
    }
    SharedMetadataPayload result = theirs;
    result.groups = std::move(merged);
    return result;
}

// An absent flag counts as false.
std::optional<bool> changed(std::optional<bool> before, std::optional<bool> mine, std::optional<bool> theirs)
{
    return mine.value_or(false) != before.value_or(false) ? mine : theirs;
}

QStringList membership(const QStringList& before, const QStringList& mine, const QStringList& theirs)
{
    const auto has = [](const QStringList& list, const QString& id) { return list.contains(id, Qt::CaseInsensitive); };
    QStringList merged;
    for (const QString& g : theirs) {
        if (!(has(before, g) && !has(mine, g)))
            merged.append(g);
    }
    for (const QString& g : mine) {
        if (!has(before, g) && !has(merged, g))
            merged.append(g);
    }
    return merged;
}

} // namespace

SharedMetadataPayload rebase(const std::optional<SharedMetadataPayload>& base, const SharedMetadataPayload& mine,
                             const SharedMetadataPayload& theirs)
{
    if (mine.kind != theirs.kind)
        return mine;
    if (mine.kind == SharedMetadataPayload::groupsKind)
        return catalog(base, mine, theirs);
    const SharedMetadataPayload was = base.value_or(SharedMetadataPayload{});
    SharedMetadataPayload result = mine;
    result.favorite = changed(was.favorite, mine.favorite, theirs.favorite);
    result.deleted = changed(was.deleted, mine.deleted, theirs.deleted);
    result.reason = mine.deleted.value_or(false) != was.deleted.value_or(false) ? mine.reason : theirs.reason;
    const QStringList before = was.groupIds.value_or(QStringList());
    const QStringList own = mine.groupIds.value_or(QStringList());
    const QStringList other = theirs.groupIds.value_or(QStringList());
    if (mine.groupIds || theirs.groupIds)
        result.groupIds = membership(before, own, other);
    return result;
}

} // namespace tavrin::MetadataRebase
