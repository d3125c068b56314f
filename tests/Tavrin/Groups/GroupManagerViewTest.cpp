// The group manager's view model on the real encrypted store of a private container: when adding is
// possible, the store's refusals shown as they are, deleting groups and keeping their records, and a
// delete action that fails part-way.
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Tavrin/Groups/GroupManagerView.h"
#include "support/AppFixture.h"
#include "support/PrivateContainer.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

// The call is made for its effect while the program's globals are set up, before a test can open
// the store. Nothing reads the pointer.
[[maybe_unused]] auto* const container = test::addPrivateContainer();

// One message covers several refusals: a name that is too long, one equal to a system category,
// and one with a control character. A duplicate name has its own text.
const QString nameRule = QStringLiteral("分组名称需为 1–12 个字，且不能与系统分类重名");

class GroupManagerViewTest : public test::AppFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first, as the store is used right after it. The groups are
        // emptied because the tests compare whole name lists, and a leftover group would break
        // them.
        AppFixture::SetUp();
        LocalHistory::store().transaction([](HistoryState& state) { state.groups.clear(); });
    }

    // Keeps the order of the groups, so comparing the result checks their order as well as their
    // names.
    static QStringList names(const std::vector<ClipGroup>& groups)
    {
        QStringList list;
        for (const ClipGroup& group : groups)
            list.append(group.name);
        return list;
    }
    static QStringList storedNames() { return names(LocalHistory::store().snapshot().groups); }

    // A folder where the sealed history file belongs, for as long as it lives.
    static void breakStore(const QString& path)
    {
        // The file has to move away first, since mkdir fails while something has that name. With a
        // folder at the path, opening it as a file fails for reading and writing alike, and the
        // sealed data stays intact beside it.
        ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".aside")));
        ASSERT_TRUE(QDir().mkdir(path));
    }
    static void repairStore(const QString& path)
    {
        // The reverse order: QFile::rename does not replace an existing entry, so the folder must
        // go first. rmdir removes only an empty folder and so also shows that nothing was put into
        // it.
        ASSERT_TRUE(QDir().rmdir(path));
        ASSERT_TRUE(QFile::rename(path + QStringLiteral(".aside"), path));
    }
};

TEST_F(GroupManagerViewTest, AddingIsPossibleOnlyForANameWithMoreThanWhitespace)
{
    GroupManagerView view;
    // U+3000, the full-width space, counts as whitespace too. The last name has 16 characters and
    // still enables the button: length is judged by the store when adding, not while typing.
    const std::vector<std::pair<QString, bool>> cases{
        {QString(), false},
        {QStringLiteral("   "), false},
        {QStringLiteral(" \n\t\n "), false},
        {QStringLiteral("\u3000"), false},
        {QStringLiteral("a"), true},
        {QStringLiteral("  工作  "), true},
        {QStringLiteral("超过十二个字的一个很长的分组名称"), true},
    };
    for (const auto& [typed, enabled] : cases) {
        SCOPED_TRACE(typed.toStdString());
        view.setName(typed);
        EXPECT_EQ(view.canAdd(), enabled);
    }
    view.setName(QStringLiteral(" "));
    // Calls add() directly, so the guard must sit in the method and not only in the button's
    // enabled state.
    view.add();
    EXPECT_TRUE(storedNames().isEmpty()) << "a disabled button does nothing";
}

TEST_F(GroupManagerViewTest, TheStoresRefusalsAreShownAndTheFieldKeepsTheTypedName)
{
    GroupManagerView view;
    view.appear();
    struct Case {
        QString typed;
        std::optional<QString> message;
        QStringList stored;
    };
    // The rows build on each other and cannot be reordered: all run against one view and one
    // store, and "stored" is the whole list after that row. Thirteen characters are refused and
    // twelve accepted. "  工作 \n" is stored trimmed, which is why a later 工作 is a duplicate.
    const std::vector<Case> cases{
        {QStringLiteral("  工作 \n"), std::nullopt, {"工作"}},
        {QStringLiteral("一二三四五六七八九十一二三"), nameRule, {"工作"}},
        {QStringLiteral("一二三四五六七八九十一二"), std::nullopt, {"工作", "一二三四五六七八九十一二"}},
        {QStringLiteral("收藏"), nameRule, {"工作", "一二三四五六七八九十一二"}},
        {QStringLiteral(" 全部 "), nameRule, {"工作", "一二三四五六七八九十一二"}},
        {QStringLiteral("图片"), nameRule, {"工作", "一二三四五六七八九十一二"}},
        {QStringLiteral("链接"), nameRule, {"工作", "一二三四五六七八九十一二"}},
        {QStringLiteral("a\u0007b"), nameRule, {"工作", "一二三四五六七八九十一二"}},
        {QStringLiteral("工作"), QStringLiteral("分组名称已存在"), {"工作", "一二三四五六七八九十一二"}},
        // Compatibility composition: full-width letters are the same name as their plain forms.
        {QStringLiteral("ＡＢ"), std::nullopt, {"工作", "一二三四五六七八九十一二", "AB"}},
        {QStringLiteral("AB"), QStringLiteral("分组名称已存在"), {"工作", "一二三四五六七八九十一二", "AB"}},
        {QStringLiteral("学习"), std::nullopt, {"工作", "一二三四五六七八九十一二", "AB", "学习"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        view.setName(c.typed);
        view.add();
        // An accepted name must also clear the previous refusal: 学习 follows a duplicate and
        // expects no message.
        EXPECT_EQ(view.messageValue(), c.message);
        EXPECT_EQ(storedNames(), c.stored);
        EXPECT_EQ(names(view.groups()), c.stored) << "the list shows the store's catalogue, the new group last";
        // The refused text stays exactly as typed, so " 全部 " keeps its blanks.
        EXPECT_EQ(view.name(), c.message ? c.typed : QString()) << "refused: kept for correction; added: emptied";
    }
}

TEST_F(GroupManagerViewTest, DeletingAGroupKeepsItsRecords)
{
    LocalHistory::store().createGroup(QStringLiteral("工作"));
    LocalHistory::store().createGroup(QStringLiteral("旅行"));
    // Read back from the store because the ids are assigned when the groups are created, and the
    // record below needs them.
    const std::vector<ClipGroup> groups = LocalHistory::store().snapshot().groups;
    Clip inBoth = test::record(QStringLiteral("两个分组里的记录"));
    inBoth.groupIDs = QList<QUuid>{groups[0].id, groups[1].id};
    LocalHistory::store().transaction([&](HistoryState& state) { state.records = {inBoth}; });

    GroupManagerView view;
    view.appear();
    ASSERT_EQ(names(view.groups()), (QStringList{"工作", "旅行"}));
    // Takes row positions, not ids. Once row 0 (工作) is gone, 旅行 moves up to row 0, so the same
    // call further down removes the other group.
    view.remove({0});
    EXPECT_EQ(names(view.groups()), QStringList{"旅行"});
    const std::vector<Clip> records = test::storedRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].groupIDs.value_or(QList<QUuid>()), QList<QUuid>{groups[1].id});

    view.remove({0});
    EXPECT_TRUE(view.groups().empty()) << "with no groups the section has no rows";
    EXPECT_EQ(test::storedRecords().size(), 1u);
}

TEST_F(GroupManagerViewTest, ASecondDeleteThatFailsStopsTheActionAndTheListStaysAsShown)
{
    for (const char* name : {"甲", "乙", "丙"})
        LocalHistory::store().createGroup(QString::fromUtf8(name));
    const QString path = LocalHistory::store().historyPath();
    // The store fails from its second use within the delete action on.
    int uses = 0;
    bool counting = false;
    // The view asks this function for the store at each use, which lets the test break the file
    // between two deletions. Counting is on only around remove(), so the loading by appear() does
    // not shift the count.
    GroupManagerView view([&]() -> HistoryStore& {
        if (counting && ++uses == 2)
            breakStore(path);
        return LocalHistory::store();
    });
    view.appear();
    ASSERT_EQ(names(view.groups()), (QStringList{"甲", "乙", "丙"}));

    counting = true;
    // The rows are given out of order, yet 甲 at row 0 goes first. The first use deletes it, the
    // second is meant for 丙 and fails, so 乙 and 丙 remain.
    view.remove({2, 0});
    counting = false;
    EXPECT_EQ(uses, 2) << "stopped at the first failure";
    EXPECT_TRUE(view.hasMessage());
    EXPECT_FALSE(view.message().isEmpty());
    EXPECT_EQ(names(view.groups()), (QStringList{"甲", "乙", "丙"})) << "not reloaded after a failure";
    repairStore(path);

    // Can be read only after the repair, as the snapshot comes from the same file.
    EXPECT_EQ(storedNames(), (QStringList{"乙", "丙"})) << "the removal before the failure stays done";
    view.appear();
    EXPECT_EQ(names(view.groups()), (QStringList{"乙", "丙"}));
    EXPECT_FALSE(view.hasMessage()) << "a successful reload clears the message";
}

TEST_F(GroupManagerViewTest, AStoreThatCannotBeReadShowsItsMessageAndKeepsTheList)
{
    LocalHistory::store().createGroup(QStringLiteral("工作"));
    GroupManagerView view;
    view.appear();
    const QString path = LocalHistory::store().historyPath();
    breakStore(path);
    // This load fails, so the list checked below is the one from the first appear().
    view.appear();
    EXPECT_TRUE(view.hasMessage());
    EXPECT_EQ(names(view.groups()), QStringList{"工作"});
    view.setName(QStringLiteral("旅行"));
    view.add();
    EXPECT_EQ(view.name(), QStringLiteral("旅行"));
    repairStore(path);
    // The same add() now succeeds without retyping, because the failed attempt left the name in
    // the field. Success also clears the message and reloads the list.
    view.add();
    EXPECT_FALSE(view.hasMessage());
    EXPECT_EQ(names(view.groups()), (QStringList{"工作", "旅行"}));
}

} // namespace
} // namespace tavrin
