// Laying a queued metadata change on a row another device wrote meanwhile: the group catalogue
// merged by identifier, and a record's favourite, deletion and groups taken from whichever side
// changed them.
#include "Shared/Sync/MetadataRebase.h"

#include <gtest/gtest.h>

using namespace tavrin;
using CloudProtocol::SharedMetadataPayload;
using Group = SharedMetadataPayload::Group;

namespace {

SharedMetadataPayload catalog(std::vector<std::pair<const char*, const char*>> groups)
{
    SharedMetadataPayload p;
    p.kind = SharedMetadataPayload::groupsKind;
    // Set even when no groups are given, so catalog({}) is a catalogue known to be empty. That
    // differs from a missing base, which the cases express with nullopt.
    p.groups = std::vector<Group>{};
    for (const auto& [id, name] : groups)
        p.groups->push_back(Group{QString::fromUtf8(id), QString::fromUtf8(name), 0});
    return p;
}

// The fingerprint is the same in every payload, so base, mine and theirs always speak of one and
// the same record.
SharedMetadataPayload record(bool favorite, bool deleted, QStringList groups)
{
    SharedMetadataPayload p;
    p.kind = SharedMetadataPayload::recordKind;
    p.fingerprint = QString(64, u'f');
    p.favorite = favorite;
    p.deleted = deleted;
    p.groupIds = groups;
    return p;
}

// Keeps the order of the groups, so the comparisons below check the order as well as the contents.
// A payload without a group list gives an empty result.
QStringList names(const SharedMetadataPayload& p)
{
    QStringList list;
    for (const Group& g : p.groups.value_or(std::vector<Group>{}))
        list.append(g.id + u'=' + g.name);
    return list;
}

} // namespace

TEST(MetadataRebase, TheCatalogueKeepsTheGroupsOfBothSidesButNotTheOnesRemovedHere)
{
    struct Case {
        const char* name;
        std::optional<SharedMetadataPayload> base;
        SharedMetadataPayload mine, theirs;
        QStringList expected;
    };
    // The result follows the order of the other side, and groups found only here come after:
    // theirs b and mine a give b, a. The base tells a removal from an addition. In the third case
    // a is in the base but not in mine, so it goes, while c is in neither and therefore new, so it
    // stays. Without a base nothing can count as removed.
    const std::vector<Case> cases{
        {"both added one", catalog({}), catalog({{"group-a", "甲"}}), catalog({{"group-b", "乙"}}),
         {"group-b=乙", "group-a=甲"}},
        {"nothing known before", std::nullopt, catalog({{"group-a", "甲"}}), catalog({{"group-b", "乙"}}),
         {"group-b=乙", "group-a=甲"}},
        {"removed here, kept there", catalog({{"group-a", "甲"}, {"group-b", "乙"}}), catalog({{"group-b", "乙"}}),
         catalog({{"group-a", "甲"}, {"group-b", "乙"}, {"group-c", "丙"}}), {"group-b=乙", "group-c=丙"}},
        {"renamed here", catalog({{"group-a", "甲"}}), catalog({{"group-a", "新名"}}),
         catalog({{"group-a", "甲"}, {"group-b", "乙"}}), {"group-a=新名", "group-b=乙"}},
        {"renamed there", catalog({{"group-a", "甲"}}), catalog({{"group-a", "甲"}, {"group-c", "丙"}}),
         catalog({{"group-a", "别名"}}), {"group-a=别名", "group-c=丙"}},
        {"removed there", catalog({{"group-a", "甲"}}), catalog({{"group-a", "甲"}, {"group-c", "丙"}}), catalog({}),
         {"group-c=丙"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names(MetadataRebase::rebase(c.base, c.mine, c.theirs)), c.expected);
    }
}

TEST(MetadataRebase, ARecordTakesEachMarkFromTheSideThatChangedIt)
{
    struct Case {
        const char* name;
        SharedMetadataPayload base, mine, theirs, expected;
    };
    // The groups are merged one by one, not as a whole list. When both sides added one, base a,
    // mine a b and theirs a c give a c b: the other side's list, then what was added here. When a
    // was taken out here, it goes from their list too, while their favourite mark is kept.
    const std::vector<Case> cases{
        {"deleted here, favoured there", record(false, false, {}), record(false, true, {}), record(true, false, {}),
         record(true, true, {})},
        {"unfavoured here, grouped there", record(true, false, {}), record(false, false, {}),
         record(true, false, {"group-a"}), record(false, false, {"group-a"})},
        {"grouped on both", record(false, false, {"group-a"}), record(false, false, {"group-a", "group-b"}),
         record(false, false, {"group-a", "group-c"}), record(false, false, {"group-a", "group-c", "group-b"})},
        {"ungrouped here", record(false, false, {"group-a", "group-b"}), record(false, false, {"group-b"}),
         record(true, false, {"group-a", "group-b"}), record(true, false, {"group-b"})},
        {"nothing changed here", record(false, false, {}), record(false, false, {}), record(true, true, {"group-a"}),
         record(true, true, {"group-a"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the three marks are compared afterwards; kind and fingerprint are not part of this
        // check.
        const SharedMetadataPayload merged = MetadataRebase::rebase(c.base, c.mine, c.theirs);
        EXPECT_EQ(merged.favorite, c.expected.favorite);
        EXPECT_EQ(merged.deleted, c.expected.deleted);
        EXPECT_EQ(merged.groupIds, c.expected.groupIds);
    }
}
