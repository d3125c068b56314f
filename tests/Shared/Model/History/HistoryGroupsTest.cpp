// Record groups: the name rule, duplicates without regard to letter case, and removal.
#include "support/HistoryTestSupport.h"
#include "support/Probes.h"

using namespace tavrin;
using namespace tavrin::test;
using CloudProtocol::SharedMetadataPayload;

namespace {

// The exact text of the refusal. Every broken name rule gives this one message, while a duplicate
// name has a message of its own.
const std::string badName = "分组名称需为 1–12 个字，且不能与系统分类重名";
// Taken from a call that does nothing, so the tests need not assume what messageOf returns when
// nothing is thrown.
const std::string noFailure = messageOf([] {});

} // namespace

using HistoryGroups = HistoryStoreFixture;

TEST_F(HistoryGroups, NameRule)
{
    // The limit counts scalars after trimming. Twelve characters pass and thirteen fail; a flag (2
    // scalars) with eleven more makes 13 and fails too. Full-width letters are stored in normal
    // width, and an inner space is allowed, unlike an inner tab, joiner or line separator.
    const struct {
        QString typed;
        QString stored; // empty: refused with the name rule's message
    } cases[] = {
        {"  工作  ", "工作"},
        {"\n旅行\t", "旅行"},
        {"ＷＯＲＫ", "WORK"},
        {"一二三四五六七八九十一二", "一二三四五六七八九十一二"},
        {"一二三四五六七八九十一二三", ""},
        {"🇨🇳一二三四五六七八九十一", ""}, // a flag is one character but two scalars
        {"a b", "a b"},
        {"a\tb", ""},
        {"a\u200Db", ""},
        {"a\u2028b", ""},
        {"收藏", ""},
        {" 全部 ", ""},
        {"图片", ""},
        {"链接", ""},
        {"   ", ""},
        {"", ""},
    };
    // All cases share one store, so the accepted names remain as groups. A new accepted case must
    // differ from the earlier ones, or it fails as a duplicate.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const std::string message = messageOf([&] { store->createGroup(c.typed); });
        if (c.stored.isEmpty()) {
            EXPECT_EQ(message, badName);
            continue;
        }
        EXPECT_EQ(message, noFailure);
        // New groups are appended, so the last one belongs to this case.
        EXPECT_EQ(store->snapshot().groups.back().name, c.stored);
    }
}

TEST_F(HistoryGroups, DuplicatesAreFoundWithoutLetterCase)
{
    store->createGroup("Work");
    // Compared afterwards to show that a refused name leaves the stored history untouched.
    const QByteArray before = historyBytes();
    // The last entry is full-width and in lower case, so width and letter case must both be evened
    // out before comparing.
    for (const QString& same : QStringList{"Work", " Work ", "work", "WORK", "ｗｏｒｋ"})
        EXPECT_EQ(messageOf([&] { store->createGroup(same); }), "分组名称已存在") << same.toStdString();
    EXPECT_EQ(historyBytes(), before);
    // Whole names are compared: one that merely begins with "Work" is accepted.
    store->createGroup("Works");
    const HistoryState s = store->snapshot();
    ASSERT_EQ(s.groups.size(), 2u);

    // The catalogue this device builds always passes every device's check.
    EXPECT_NO_THROW(SharedMetadataPayload::catalog(s.groups).validate());
}

TEST_F(HistoryGroups, CreationQueuesTheCatalogueWhenSignedIn)
{
    store->createGroup("signed out");
    EXPECT_TRUE(store->snapshot().metadataPending.empty());
    // Sets both the owner and its metadataReady mark before the next group is created.
    store->transaction([](HistoryState& s) {
        s.activeOwner = "owner-1";
        s.metadataReady.insert("owner-1");
    });
    store->createGroup("家");
    const HistoryState s = store->snapshot();
    ASSERT_EQ(s.metadataPending.size(), 1u);
    EXPECT_EQ(s.metadataPending[0].payload, SharedMetadataPayload::catalog(s.groups));
    // The group made while signed out is included, because the payload is the whole catalogue and
    // not just the new group.
    EXPECT_EQ(s.metadataPending[0].payload.groups->size(), 2u);
}

TEST_F(HistoryGroups, RemovalTakesTheGroupOffEveryRecord)
{
    store->createGroup("A");
    store->createGroup("B");
    HistoryState s = store->snapshot();
    const QUuid a = s.groups[0].id, b = s.groups[1].id;
    // Signing in after the two groups were created keeps the queue empty until the removal.
    store->transaction([&](HistoryState& st) {
        st.activeOwner = "owner-1";
        st.metadataReady.insert("owner-1");
        Clip both = textClip("both", Date::now());
        // The group is listed twice on purpose: removal must take off every occurrence and leave
        // only b.
        both.groupIDs = QList<QUuid>{a, b, a};
        Clip onlyA = textClip("onlyA", Date::now());
        onlyA.groupIDs = QList<QUuid>{a};
        Clip other = textClip("other", Date::now());
        other.groupIDs = QList<QUuid>{b};
        st.records = {both, onlyA, other, textClip("none", Date::now())};
    });
    store->removeGroup(a);
    s = store->snapshot();
    ASSERT_EQ(s.groups.size(), 1u);
    EXPECT_EQ(findByText(s, "both")->groupIDs, QList<QUuid>{b});
    // A list emptied by the removal stays present, while the record without groups below keeps an
    // absent value.
    EXPECT_EQ(findByText(s, "onlyA")->groupIDs, QList<QUuid>{});
    EXPECT_EQ(findByText(s, "other")->groupIDs, QList<QUuid>{b});
    EXPECT_FALSE(findByText(s, "none")->groupIDs);
    // One catalogue and one record payload per changed record.
    ASSERT_EQ(s.metadataPending.size(), 3u);
    EXPECT_EQ(s.metadataPending[0].payload.kind, "groups");
    EXPECT_EQ(s.metadataPending[1].payload.fingerprint, fingerprintOf("both"));
    EXPECT_EQ(s.metadataPending[2].payload.fingerprint, fingerprintOf("onlyA"));

    // An identifier that names no group still queues the catalogue and changes nothing else.
    const std::vector<Clip> records = s.records;
    store->removeGroup(QUuid::createUuid());
    s = store->snapshot();
    EXPECT_EQ(s.records, records);
    // The new catalogue is added behind the three waiting entries instead of replacing the first
    // one.
    EXPECT_EQ(s.metadataPending.size(), 4u);
    EXPECT_EQ(s.metadataPending[3].base, 1u);
}
