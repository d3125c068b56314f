// Filter keys and the matching rule shared by the history list and the keyboard.
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipFilter.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Parsed once, so a table row can put the same id into a record's groupIDs and into the text of a
// group key.
const QUuid groupID = Uuid::parse(u"6F9619FF-8B86-D011-B42D-00C04FC964FF").value();

// Leaving out groups keeps groupIDs absent, which is not the same as passing an empty list; the
// table has a row for each.
Clip record(Clip::Kind kind, bool favorite, std::optional<QList<QUuid>> groups = std::nullopt)
{
    Clip clip(QStringLiteral("t"), QStringLiteral("t"), kind, QStringLiteral("s"), QStringLiteral("刚刚"),
              QStringLiteral("iphone"), favorite);
    clip.groupIDs = std::move(groups);
    return clip;
}

struct Case {
    const char* name;
    Clip clip;
    QString key;
    bool passes;
};

} // namespace

TEST(ClipFilter, MatchingTable)
{
    // Spelled out rather than built from groupID, so the text form of a group key is pinned
    // separately from the code that makes it.
    const QString upperKey = QStringLiteral("group:6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // A record can pass several keys: the favourite image passes both favourites and images. Being
    // a favourite or a group member does not help with the codes key. Lowering the group key
    // changes just its hex letters, since the prefix is lower-case already.
    const std::vector<Case> cases{
        {"all passes text", record(Clip::Kind::text, false), ClipFilter::all, true},
        {"favourite only favourites", record(Clip::Kind::text, false), ClipFilter::favorites, false},
        {"favourite image passes favourites", record(Clip::Kind::image, true), ClipFilter::favorites, true},
        {"favourite image passes images", record(Clip::Kind::image, true), ClipFilter::images, true},
        {"link is no image", record(Clip::Kind::link, false), ClipFilter::images, false},
        {"link passes links", record(Clip::Kind::link, false), ClipFilter::links, true},
        {"codes key passes no record", record(Clip::Kind::text, true, QList{groupID}), ClipFilter::codes, false},
        {"group member passes", record(Clip::Kind::text, false, QList{groupID}), upperKey, true},
        {"lower-case id still matches", record(Clip::Kind::text, false, QList{groupID}), upperKey.toLower().replace("GROUP:", "group:"), true},
        {"no group list", record(Clip::Kind::text, true), upperKey, false},
        {"empty group list", record(Clip::Kind::text, true, QList<QUuid>{}), upperKey, false},
        {"group: alone", record(Clip::Kind::text, true, QList{groupID}), QStringLiteral("group:"), false},
        {"group: with no uuid never falls back", record(Clip::Kind::text, true), QStringLiteral("group:全部"), false},
        {"braced uuid is no key", record(Clip::Kind::text, false, QList{groupID}),
         QStringLiteral("group:{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), false},
        {"fixed keys are exact", record(Clip::Kind::text, true), QStringLiteral(" 全部"), false},
        {"unknown key", record(Clip::Kind::text, true), QStringLiteral("文本"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClipFilter::matches(c.clip, c.key), c.passes) << c.name;
}

TEST(ClipFilter, KeysAndTitles)
{
    // Without groups there are the five fixed keys in this order. Group keys follow them, which is
    // why the indexes below start at 5.
    EXPECT_EQ(ClipFilter::keys({}), (QStringList{"全部", "收藏", "图片", "链接", "验证码"}));

    // Two groups of one name stay two keys; a group may be called like a fixed chip.
    const ClipGroup work(groupID, QStringLiteral("工作"));
    const ClipGroup twin(Uuid::parse(u"00000000-0000-4000-8000-000000000001").value(), QStringLiteral("工作"));
    const ClipGroup codesGroup(Uuid::parse(u"00000000-0000-4000-8000-000000000002").value(), QStringLiteral("验证码"));
    const QList<ClipGroup> groups{work, twin, codesGroup};
    const QStringList keys = ClipFilter::keys(groups);
    // Five fixed keys plus three groups. ASSERT ends the test here on a wrong count, before
    // keys[5] to keys[7] are read.
    ASSERT_EQ(keys.size(), 8);
    EXPECT_EQ(keys[5], "group:6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // 6 characters of "group:" plus 36 of an unbraced uuid.
    EXPECT_EQ(keys[5].size(), 42);
    EXPECT_NE(keys[5], keys[6]);
    EXPECT_EQ(ClipFilter::title(keys[5], groups), "工作");
    EXPECT_EQ(ClipFilter::title(keys[6], groups), "工作");
    EXPECT_EQ(ClipFilter::title(keys[7], groups), "验证码");
    EXPECT_EQ(ClipFilter::title(ClipFilter::codes, groups), "验证码");
    // title() gives a lower-cased group key back unchanged instead of the group's name, although
    // matches() accepts a lower-case id. Look titles up with the key exactly as keys() returned
    // it.
    EXPECT_EQ(ClipFilter::title(keys[5].toLower(), groups), keys[5].toLower());
}
