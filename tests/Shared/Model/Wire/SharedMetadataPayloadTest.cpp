// Shared metadata payloads: builders, wire group ids, the validation rules and the JSON of the
// outbox and cache records.
#include "Shared/Model/Clip.h"
#include "Shared/Model/ClipGroup.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/SharedMetadataCached.h"
#include "Shared/Model/Wire/SharedMetadataPayload.h"
#include "Shared/Model/History/SharedMetadataPending.h"

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::CloudProtocol;

namespace {

// A well-formed fingerprint as validate() wants it: 64 lower-case hex digits.
const QString fp = QString(64, QLatin1Char('a'));

// A record that passes validate() with no reason set. groupIds holds an empty list rather than
// being unset. The validation cases start from it and change one thing each, so a rejection can be
// traced to that change.
SharedMetadataPayload recordPayload()
{
    SharedMetadataPayload p;
    p.kind = QStringLiteral("record");
    p.fingerprint = fp;
    p.favorite = false;
    p.deleted = false;
    p.groupIds = QStringList();
    return p;
}

// Wraps each name in a ClipGroup and goes through the real builder, so the catalogue cases need to
// list names only.
SharedMetadataPayload catalogOf(const QStringList& names)
{
    std::vector<ClipGroup> groups;
    for (const QString& n : names)
        groups.emplace_back(n);
    return SharedMetadataPayload::catalog(groups);
}

// Turns the outcome of validate() into a value that tables can compare: an empty string when the
// payload is accepted, the failure's text otherwise. Only ClipboardFailure is caught; anything
// else fails the calling test.
QString validationMessage(const SharedMetadataPayload& p)
{
    try {
        p.validate();
        return QString();
    } catch (const ClipboardFailure& f) {
        return f.errorDescription();
    }
}

} // namespace

TEST(SharedMetadataPayload, IdentityAndWireGroups)
{
    // Without a fingerprint the identity is still the bare prefix, not an error. A catalogue's
    // identity is one fixed word, whatever groups it holds.
    SharedMetadataPayload bare;
    bare.kind = QStringLiteral("record");
    EXPECT_EQ(bare.identity(), "item:");
    EXPECT_EQ(recordPayload().identity(), "item:" + fp);
    const SharedMetadataPayload catalogue = catalogOf({QStringLiteral("工作"), QStringLiteral("家")});
    EXPECT_EQ(catalogue.identity(), "groups");
    // Asserted rather than expected, because the next line indexes the list.
    ASSERT_EQ(catalogue.wireGroups().size(), 2);
    EXPECT_TRUE(catalogue.wireGroups()[0].startsWith("group-"));
}

TEST(SharedMetadataPayload, RecordSortsWireGroupIdsAndAlwaysWritesThem)
{
    Clip clip(QStringLiteral("t"), QStringLiteral("t"), Clip::Kind::text, QStringLiteral("s"), QStringLiteral("刚刚"),
              QStringLiteral("iphone"));
    clip.fingerprint = fp;
    const QUuid a = QUuid::fromString(QStringLiteral("10000000-0000-0000-0000-00000000000A"));
    const QUuid b = QUuid::fromString(QStringLiteral("F0000000-0000-0000-0000-00000000000B"));
    // Given in descending order and parsed from upper-case text, so the expected list proves both
    // the sorting and the lower-case output.
    clip.groupIDs = QList<QUuid>{b, a};
    const SharedMetadataPayload p = SharedMetadataPayload::record(clip, true, QStringLiteral("explicit"));
    EXPECT_EQ(p.kind, "record");
    EXPECT_EQ(*p.groupIds, (QStringList{"group-10000000-0000-0000-0000-00000000000a",
                                        "group-f0000000-0000-0000-0000-00000000000b"}));
    EXPECT_EQ(p.deleted, true);
    EXPECT_EQ(p.reason, "explicit");
    EXPECT_FALSE(p.groups);

    // A clip with no group list at all still yields an empty array, and a reason left out is
    // written as an empty string. The groups key belongs to catalogues and stays absent.
    clip.groupIDs.reset();
    const json j = SharedMetadataPayload::record(clip, false).toJson();
    EXPECT_EQ(j.at("groupIds"), json::array());
    EXPECT_EQ(j.at("reason"), "");
    EXPECT_FALSE(j.contains("groups"));
    EXPECT_EQ(SharedMetadataPayload::fromJson(j), SharedMetadataPayload::record(clip, false));
}

TEST(SharedMetadataPayload, EmptyCatalogueHasAnEmptyGroupsArray)
{
    // Comparing the whole object also proves that no record field, such as favorite or deleted,
    // slips into a catalogue.
    const json j = SharedMetadataPayload::catalog({}).toJson();
    EXPECT_EQ(j, json::parse(R"({"kind":"groups","version":1,"groups":[]})"));
}

TEST(SharedMetadataPayload, GroupIDParsing)
{
    const QUuid id = QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    // The prefix is optional and hex case is ignored, but what remains must be a full UUID. A near
    // miss such as groups- is not stripped, so it doesn't parse.
    const struct {
        const char* text;
        std::optional<QUuid> expected;
    } cases[] = {
        {"group-e621e1f8-c36c-495a-93fc-0c247a3e6e5f", id},
        {"group-E621E1F8-C36C-495A-93FC-0C247A3E6E5F", id},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", id},
        {"group-", std::nullopt},
        {"group-work", std::nullopt},
        {"groups-e621e1f8-c36c-495a-93fc-0c247a3e6e5f", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharedMetadataPayload::groupID(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(SharedMetadataPayload, ValidationRules)
{
    // A wrong version or an unknown kind is reported with the group id message too, not with one
    // of its own.
    const QString badIDs = QStringLiteral("云端分组标识无效");
    const QString badRecord = QStringLiteral("云端记录元数据无效");
    const QString badNames = QStringLiteral("云端分组名称无效");

    // One more than the 256 ids allowed. The passing case drops the first with mid(1), which
    // leaves exactly 256.
    QStringList many;
    for (int i = 0; i < 257; ++i)
        many.append(SharedMetadataPayload::wireGroupID(QUuid::createUuid()));
    const QString one = SharedMetadataPayload::wireGroupID(QUuid::createUuid());

    // Each row breaks one rule at its edge. The upper-case fingerprint has 63 + 1 = 64 characters,
    // so only its case is wrong, and Expired differs from the accepted expired by its capital
    // alone. mid(6) cuts the six characters of group- and leaves a bare UUID, which is valid.
    const struct {
        const char* name;
        std::function<void(SharedMetadataPayload&)> change;
        QString expected;
    } recordCases[] = {
        {"valid record", [](SharedMetadataPayload&) {}, QString()},
        {"version 2", [](SharedMetadataPayload& p) { p.version = 2; }, badIDs},
        {"unknown kind", [](SharedMetadataPayload& p) { p.kind = "note"; }, badIDs},
        {"257 group ids", [&](SharedMetadataPayload& p) { p.groupIds = many; }, badIDs},
        {"256 group ids", [&](SharedMetadataPayload& p) { p.groupIds = many.mid(1); }, QString()},
        {"same group twice", [&](SharedMetadataPayload& p) { p.groupIds = QStringList{one, one}; }, badIDs},
        {"bare uuid id", [&](SharedMetadataPayload& p) { p.groupIds = QStringList{one.mid(6)}; }, QString()},
        {"unparsable id", [](SharedMetadataPayload& p) { p.groupIds = QStringList{"group-x"}; }, badIDs},
        {"upper-case hex", [](SharedMetadataPayload& p) { p.fingerprint = QString(63, 'a') + 'A'; }, badRecord},
        {"short fingerprint", [](SharedMetadataPayload& p) { p.fingerprint = QString(63, 'a'); }, badRecord},
        {"no fingerprint", [](SharedMetadataPayload& p) { p.fingerprint.reset(); }, badRecord},
        {"no favorite", [](SharedMetadataPayload& p) { p.favorite.reset(); }, badRecord},
        {"no deleted", [](SharedMetadataPayload& p) { p.deleted.reset(); }, badRecord},
        {"reason explicit", [](SharedMetadataPayload& p) { p.reason = "explicit"; }, QString()},
        {"reason expired", [](SharedMetadataPayload& p) { p.reason = "expired"; }, QString()},
        {"reason empty", [](SharedMetadataPayload& p) { p.reason = ""; }, QString()},
        {"reason other", [](SharedMetadataPayload& p) { p.reason = "Expired"; }, badRecord},
    };
    for (const auto& c : recordCases) {
        // A fresh payload for each row, so no change carries over into the next case.
        SharedMetadataPayload p = recordPayload();
        c.change(p);
        EXPECT_EQ(validationMessage(p), c.expected) << c.name;
    }

    // The limit is twelve characters as a reader sees them. The family emoji is seven scalars,
    // four people and three joiners, yet counts as one; with the eleven characters after it the
    // name is exactly twelve long. Names are compared without regard to case, so Work and work
    // clash.
    const struct {
        const char* name;
        QStringList names;
        QString expected;
    } catalogCases[] = {
        {"twelve characters", {QStringLiteral("一二三四五六七八九十一二")}, QString()},
        {"thirteen characters", {QStringLiteral("一二三四五六七八九十一二三")}, badNames},
        {"names differing in case", {QStringLiteral("Work"), QStringLiteral("work")}, badNames},
        {"empty name", {QString()}, badNames},
        {"line break", {QStringLiteral("a\nb")}, badNames},
        {"line separator", {QStringLiteral("a\u2028b")}, badNames},
        {"reserved", {QStringLiteral("收藏")}, badNames},
        {"no groups", {}, QString()},
        // One user-perceived character made of several scalars counts once.
        {"family emoji", {QStringLiteral("👨‍👩‍👧‍👦一二三四五六七八九十一")}, QString()},
    };
    for (const auto& c : catalogCases)
        EXPECT_EQ(validationMessage(catalogOf(c.names)), c.expected) << c.name;
}

TEST(SharedMetadataRecords, PendingAndCachedJson)
{
    const SharedMetadataPending pending =
        SharedMetadataPending::make(QStringLiteral("owner"), 3, recordPayload(), Date::fromReferenceSeconds(12.5));
    // The id is UUID text in lower case: 32 hex digits and four hyphens make 36.
    EXPECT_EQ(pending.id, pending.id.toLower());
    EXPECT_EQ(pending.id.size(), 36);
    json j = pending.toJson();
    // An envelope that isn't set is left out of the JSON rather than written as null.
    EXPECT_FALSE(j.contains("envelope"));
    EXPECT_EQ(j.at("due"), 12.5);
    EXPECT_EQ(SharedMetadataPending::fromJson(j), pending);

    // Every broken variant starts from a copy of JSON that was just read back correctly, so the
    // one edit is what makes decoding throw. A missing due is an error, not a cue for a default.
    json withoutDue = j;
    withoutDue.erase("due");
    EXPECT_THROW(SharedMetadataPending::fromJson(withoutDue), DecodeError);
    json negativeBase = j;
    negativeBase["base"] = -1;
    EXPECT_THROW(SharedMetadataPending::fromJson(negativeBase), DecodeError);
    // The top of the unsigned 64-bit range must survive exactly. A detour through a double would
    // round it up to 2^64, and a signed integer couldn't hold it.
    json largestBase = j;
    largestBase["base"] = UINT64_MAX;
    EXPECT_EQ(SharedMetadataPending::fromJson(largestBase).base, UINT64_MAX);

    // The counterpart with the optional parts filled in: a sealed envelope has to come back equal
    // after the trip through JSON.
    const SharedMetadataPending sealed = SharedMetadataPending::make(
        QStringLiteral("owner"), 0, recordPayload(), std::nullopt, QStringLiteral("x"),
        CipherEnvelope::seal("p", QByteArray(32, 'k'), QStringLiteral("aad")));
    EXPECT_EQ(SharedMetadataPending::fromJson(sealed.toJson()), sealed);

    const SharedMetadataCached cached{7, QStringLiteral("put"), catalogOf({QStringLiteral("家")})};
    EXPECT_EQ(SharedMetadataCached::fromJson(cached.toJson()), cached);
    // Like due above, operation is required when reading a cached record.
    json noOperation = cached.toJson();
    noOperation.erase("operation");
    EXPECT_THROW(SharedMetadataCached::fromJson(noOperation), DecodeError);
}
