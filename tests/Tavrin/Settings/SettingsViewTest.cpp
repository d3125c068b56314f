// The settings tab's view model on the real encrypted store of a private container: loading and
// storing the retention, pruning at once, a store that fails, clearing ordinary history on this
// device only, the version line, the pushed screens, and what the tab reads each time it is shown.
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Tavrin/Groups/GroupManagerView.h"
#include "Tavrin/KeyboardSetup/KeyboardSetupView.h"
#include "Tavrin/Settings/SettingsView.h"
#include "Tavrin/Sms/SMSVerificationSetupView.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/InboxSession.h"
#include "Tavrin/Shell/AppShell.h"
#include "Tavrin/History/ClipList.h"
#include "support/AppFixture.h"
#include "support/PrivateContainer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Initialising this namespace-scope pointer is what runs the registration. Nothing reads it
// afterwards, hence maybe_unused.
[[maybe_unused]] auto* const container = test::addPrivateContainer();

// The tests work against the one store behind LocalHistory::store(). Views from makeView report
// back through shown and reloads, while tests that build an AppShell leave those two alone and
// look at the shell's own clip list.
class SettingsViewTest : public test::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // 30 is also the value a new view's picker starts with, so a first appear() finds no
        // difference and reloads stays 0 unless a test stores something else.
        setRetention(30);
    }
    void TearDown() override
    {
        // Has to come before the base teardown, so that what it waits for ends while the base
        // fixture is still in place.
        ImageImport::waitForTitles();
        AppFixture::TearDown();
    }

    // Writes past the view: reloads does not move, and a view already open keeps its old value
    // until it reads the store again. Tests use this to play a change made elsewhere.
    static void setRetention(std::int64_t days)
    {
        LocalHistory::store().transaction([&](HistoryState& state) { state.retentionDays = days; });
    }
    // Reads the store and not the picker, so the two can be compared when they disagree. It needs
    // a working store, so call it outside the scope of a BrokenStore.
    static std::int64_t storedRetention() { return LocalHistory::store().snapshot().retentionDays; }
    // Comparing the raw file also catches a rewrite with different bytes that would still read
    // back as the same retention.
    static QByteArray historyBytes() { return test::fileBytes(LocalHistory::store().historyPath()); }

    std::unique_ptr<SettingsView> makeView()
    {
        // The callback captures this and writes into the fixture's members, so a view must not
        // outlive its test. Each test keeps it in a local pointer for that reason.
        return std::make_unique<SettingsView>(
            [this](std::vector<Clip> records) {
                ++reloads;
                shown = std::move(records);
            },
            clock, QStringLiteral("0.1.0"));
    }

    // A folder where the sealed history file belongs: every transaction and snapshot fails.
    struct BrokenStore {
        // The history file must already exist, or the rename fails. It is moved aside first
        // because mkdir needs the name to be free.
        BrokenStore() : path(LocalHistory::store().historyPath())
        {
            EXPECT_TRUE(QFile::rename(path, path + QStringLiteral(".aside")));
            EXPECT_TRUE(QDir().mkdir(path));
        }
        // Undoes the constructor in reverse order. rmdir removes only an empty folder, so this
        // also fails if something was written inside. The original file then returns with its
        // content untouched, and checks after the scope see the state from before the failure.
        ~BrokenStore()
        {
            EXPECT_TRUE(QDir().rmdir(path));
            EXPECT_TRUE(QFile::rename(path + QStringLiteral(".aside"), path));
        }
        QString path;
    };

    // Ordinary records 2 days and 1 hour old, and 2-day-old ones that are a favourite, in an existing
    // group and in a group that no longer exists.
    void putAgedRecords()
    {
        const ClipGroup group(QStringLiteral("工作"));
        // Ages are counted back from the fixture's clock, the same one handed to the views and
        // shells, so a record's age does not depend on how long the test runs.
        const double now = clock.now().referenceSeconds();
        LocalHistory::store().transaction([&](HistoryState& state) {
            state.records.clear();
            state.groups = {group};
            auto add = [&](const QString& text, double age, bool favorite, std::optional<QList<QUuid>> groups) {
                Clip clip = test::record(text);
                clip.capturedAt = Date::fromReferenceSeconds(now - age);
                clip.favorite = favorite;
                clip.groupIDs = std::move(groups);
                state.records.push_back(clip);
            };
            add(QStringLiteral("一小时前"), 3'600, false, std::nullopt);
            add(QStringLiteral("两天前"), 2 * 86'400, false, std::nullopt);
            // The extra 1, 2 and 3 seconds give each record its own capture time, newest first in
            // the order added: ages 3600, 172800, 172801, 172802 and 172803 seconds. The expected
            // title lists keep this order.
            add(QStringLiteral("两天前的收藏"), 2 * 86'400 + 1, true, std::nullopt);
            add(QStringLiteral("两天前的分组记录"), 2 * 86'400 + 2, false, QList<QUuid>{group.id});
            // No entry in state.groups has this random id, so the record counts as ordinary: both
            // pruning and clearing remove it, although its groupIDs is not empty.
            add(QStringLiteral("已删分组里的记录"), 2 * 86'400 + 3, false, QList<QUuid>{QUuid::createUuid()});
        });
    }
    static QStringList storedTitles()
    {
        QStringList titles;
        for (const Clip& clip : test::storedRecords())
            titles.append(clip.title);
        return titles;
    }
    // Titles from the last callback, which can lag behind storedTitles() if a change reaches the
    // store without a reload.
    QStringList shownTitles() const
    {
        QStringList titles;
        for (const Clip& clip : shown)
            titles.append(clip.title);
        return titles;
    }

    std::vector<Clip> shown;
    int reloads = 0;
};

TEST_F(SettingsViewTest, AppearingLoadsTheStoredRetentionAndWritesOnlyWhenItDiffersFromThePicker)
{
    struct Case {
        std::int64_t stored;
        int reloadsAfterFirst;
    };
    // With 30 stored, the picker already matches and no reload follows. With 7 stored, the picker
    // moves from 30 to 7, and that change goes through the store once and reloads the list once.
    const std::vector<Case> cases{{30, 0}, {7, 1}, {1, 1}, {365, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // One fixture serves all the cases, so the count has to start again for each.
        reloads = 0;
        setRetention(c.stored);
        auto view = makeView();
        EXPECT_EQ(view->retention(), 30) << "the picker starts at the value of an empty history";
        const QByteArray before = historyBytes();
        view->appear();
        EXPECT_EQ(view->retention(), c.stored);
        EXPECT_EQ(reloads, c.reloadsAfterFirst);
        // The value goes back unchanged, and only once; the same content leaves the file as it was.
        EXPECT_EQ(historyBytes(), before);
        EXPECT_EQ(storedRetention(), c.stored);

        // From here the picker equals the stored value, so further showings see no change to pass
        // on.
        const QByteArray settled = historyBytes();
        view->appear();
        view->appear();
        EXPECT_EQ(historyBytes(), settled) << "later showings with the same value change nothing";
        EXPECT_EQ(reloads, c.reloadsAfterFirst);
        EXPECT_FALSE(view->alertShown());
    }
}

TEST_F(SettingsViewTest, OneDayPrunesAtOnceKeepingFavouritesAndGroupedRecordsAndALongerOneBringsNothingBack)
{
    putAgedRecords();
    auto view = makeView();
    view->appear();
    // The limit is now 86400 seconds. The record of 3600 seconds stays, the plain one of 172800
    // goes, and so does the one whose group is missing: five records become three.
    view->chooseRetention(1);
    EXPECT_EQ(storedRetention(), 1);
    EXPECT_EQ(reloads, 1);
    const QStringList kept{QStringLiteral("一小时前"), QStringLiteral("两天前的收藏"), QStringLiteral("两天前的分组记录")};
    EXPECT_EQ(storedTitles(), kept);
    EXPECT_EQ(shownTitles(), kept) << "the list shows the store's records without a restart";

    // Pruned records are gone from the store, so a longer limit has nothing to restore. The list
    // is still reloaded, which makes the count 2.
    view->chooseRetention(365);
    EXPECT_EQ(storedRetention(), 365);
    EXPECT_EQ(storedTitles(), kept);
    EXPECT_EQ(reloads, 2);
}

TEST_F(SettingsViewTest, AFailingStoreShowsItsMessageAndThePickerKeepsTheChoice)
{
    auto view = makeView();
    // Loads while the store still works, so the picker stands at 30 and choosing 7 below is a real
    // change.
    view->appear();
    {
        BrokenStore broken;
        view->chooseRetention(7);
        EXPECT_TRUE(view->alertShown());
        EXPECT_FALSE(view->storageError().isEmpty());
        EXPECT_EQ(view->alertTitle(), QStringLiteral("本地记录"));
        EXPECT_EQ(view->retention(), 7) << "the picker keeps the chosen value";
        EXPECT_EQ(reloads, 0) << "the list is unchanged";

        view->dismissAlert();
        EXPECT_FALSE(view->alertShown());
        // The load fails silently and must leave the picker at 7. Falling back to a default here
        // would look like a new choice.
        view->appear();
        EXPECT_FALSE(view->alertShown()) << "a failed load is not shown";
        EXPECT_EQ(view->retention(), 7) << "and writes nothing";
    }
    EXPECT_EQ(storedRetention(), 30) << "the failed transaction wrote nothing";

    // Reopening shows the stored value again; since it differs from the picker's, it is written back.
    view->appear();
    // The picker goes from 7 to the stored 30. That counts as a change, so it is written back and
    // gives the first reload of this test.
    EXPECT_EQ(view->retention(), 30);
    EXPECT_EQ(reloads, 1);

    // A value the store refuses: its own message, and a new failure shows the alert again.
    view->chooseRetention(5);
    EXPECT_EQ(view->storageError(), QStringLiteral("无效的历史保留天数"));
    EXPECT_EQ(view->retention(), 5);
    EXPECT_EQ(storedRetention(), 30);
}

TEST_F(SettingsViewTest, ClearingOrdinaryHistoryKeepsFavouritesAndGroupedRecordsOnThisDeviceOnly)
{
    putAgedRecords();
    // Signed in with shared metadata ready: a deletion made as a user edit would be queued for the cloud.
    LocalHistory::store().transaction([](HistoryState& state) {
        // An owner with ready metadata is what would let a deletion be queued. Emptying
        // metadataPending first means that any entry found after the clearing came from the
        // clearing.
        state.activeOwner = QStringLiteral("owner-app");
        state.metadataReady.insert(QStringLiteral("owner-app"));
        state.metadataPending.clear();
    });
    // Built after the records are stored, since the shell's list is expected to hold all five
    // without any tab being chosen.
    AppShell shell(nullptr, clock);
    SettingsView& view = shell.settings();
    ASSERT_EQ(shell.clips().records().size(), 5u);

    view.askClear();
    EXPECT_TRUE(view.confirmClear());
    view.cancelClear();
    EXPECT_FALSE(view.confirmClear());
    EXPECT_EQ(test::storedRecords().size(), 5u) << "cancelling changes nothing";

    view.askClear();
    view.clearNormal();
    EXPECT_FALSE(view.confirmClear());
    EXPECT_FALSE(view.alertShown());
    // Unlike pruning, clearing ignores age, so the record of one hour goes as well and two of the
    // five remain.
    const QStringList kept{QStringLiteral("两天前的收藏"), QStringLiteral("两天前的分组记录")};
    EXPECT_EQ(storedTitles(), kept);
    ASSERT_EQ(shell.clips().records().size(), 2u);
    EXPECT_EQ(shell.clips().records(), test::storedRecords()) << "the history tab shows the result at once";
    EXPECT_TRUE(LocalHistory::store().snapshot().metadataPending.empty())
        << "the clearing stays on this device: nothing is queued for the cloud";

    // A failure leaves the list as it was.
    {
        BrokenStore broken;
        // Called without askClear(), so the clearing itself does not depend on the question having
        // been opened.
        view.clearNormal();
    }
    EXPECT_TRUE(view.alertShown());
    EXPECT_EQ(shell.clips().records().size(), 2u);
}

TEST_F(SettingsViewTest, TheVersionLineNamesThisBuildsPlatformAndTakesItsVersionOrTheFallback)
{
    EXPECT_EQ(SettingsView::versionLine(std::nullopt), QStringLiteral("Linux 0.2.1 · 测试版"));
    // An empty version is treated like a missing one, so the line never shows a gap where the
    // number belongs.
    EXPECT_EQ(SettingsView::versionLine(QString()), QStringLiteral("Linux 0.2.1 · 测试版"));
    EXPECT_EQ(SettingsView::versionLine(QStringLiteral("1.4.0")), QStringLiteral("Linux 1.4.0 · 测试版"));
    // The project's version as CMake has it.
    const std::optional<QString> built = SettingsView::buildVersion();
    ASSERT_TRUE(built.has_value());
    // Exactly three numeric parts pass, such as 0.1.0. A suffix such as 0.1.0-beta would fail.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(*built).hasMatch()) << built->toStdString();
    AppShell shell(nullptr, clock);
    EXPECT_EQ(shell.settings().versionLine(), QStringLiteral("Linux ") + *built + QStringLiteral(" · 测试版"));
}

TEST_F(SettingsViewTest, EachPushOfTheGroupManagerStartsAfreshAndGoingBackReadsTheRetentionAgain)
{
    LocalHistory::store().createGroup(QStringLiteral("旅行"));
    auto view = makeView();
    view->appear();
    QSignalSpy pushed(view.get(), &SettingsView::groupManagerChanged);
    view->openGroupManager();
    ASSERT_NE(view->groupManager(), nullptr);
    GroupManagerView* first = view->groupManager();
    EXPECT_EQ(first->groups().size(), 1u) << "it fills its list when shown";
    // Text typed but not submitted. It would show up again below if the second push reused this
    // manager.
    first->setName(QStringLiteral("未提交"));

    setRetention(90);
    view->closeGroupManager();
    EXPECT_EQ(view->groupManager(), nullptr);
    EXPECT_EQ(view->retention(), 90) << "the form is shown again";

    view->openGroupManager();
    EXPECT_TRUE(view->groupManager()->name().isEmpty()) << "a new manager from its initial state";
    // One signal for each open and one for the close between them: open, close, open.
    EXPECT_EQ(pushed.size(), 3);
}

TEST_F(SettingsViewTest, TheKeyboardGuideIsPushedWithAnEmptyTryItFieldEveryTime)
{
    auto view = makeView();
    view->openKeyboardSetup();
    ASSERT_NE(view->keyboardSetup(), nullptr);
    view->keyboardSetup()->setTestText(QStringLiteral("试一下"));
    view->closeKeyboardSetup();
    EXPECT_EQ(view->keyboardSetup(), nullptr);
    view->openKeyboardSetup();
    ASSERT_NE(view->keyboardSetup(), nullptr);
    EXPECT_TRUE(view->keyboardSetup()->testText().isEmpty());
}

// Where the desktop has no input-method settings to open, the guide says how to add the keyboard.
TEST_F(SettingsViewTest, TheGuidesSettingsLinkSaysHowWhereNoSettingsOpen)
{
    // The guide's callback reads this by reference, so one guide can be taken through a failed and
    // then a successful opening. The success must also clear the hint left by the failure.
    bool opens = false;
    int opened = 0;
    KeyboardSetupView guide([&] {
        ++opened;
        return opens;
    });
    EXPECT_EQ(guide.settingsLink(), QStringLiteral("打开 App 设置"));
    EXPECT_TRUE(guide.settingsHint().isEmpty());
    guide.openSettings();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(guide.settingsHint(), KeyboardSetupView::missingSettingsHint());
    opens = true;
    guide.openSettings();
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(guide.settingsHint().isEmpty());
}

TEST_F(SettingsViewTest, GoingBackFromAnyPushedScreenReadsTheRetentionAgainAndAHiddenFormReadsNothing)
{
    AppShell shell(nullptr, clock);
    SettingsView& settings = shell.settings();
    shell.setSelectedTab(AppShell::settingsTab);
    struct Case {
        const char* name;
        // Member pointers let the four screens share one loop body. A newly pushed screen that
        // should refresh the form on closing can be added as another row.
        void (SettingsView::*open)();
        void (SettingsView::*close)();
    } cases[] = {
        {"the keyboard guide", &SettingsView::openKeyboardSetup, &SettingsView::closeKeyboardSetup},
        {"the mailbox list", &SettingsView::openMailManager, &SettingsView::closeMailManager},
        {"the SMS guide", &SettingsView::openSmsSetup, &SettingsView::closeSmsSetup},
        {"the group manager", &SettingsView::openGroupManager, &SettingsView::closeGroupManager},
    };
    // The stored value runs 90, 7, 90, 7 over the four cases. It differs from the previous one
    // every time, otherwise a missing read on closing would go unnoticed.
    std::int64_t days = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t shown = days;
        (settings.*c.open)();
        // Changed by another program while the screen is pushed.
        days = days == 90 ? 7 : 90;
        setRetention(days);
        // Leaving the tab and returning would normally read the retention. With a screen pushed
        // over the form it must not, so the old value is expected until that screen closes.
        shell.setSelectedTab(AppShell::historyTab);
        shell.setSelectedTab(AppShell::settingsTab);
        EXPECT_EQ(settings.retention(), shown) << "the form is not on screen";
        (settings.*c.close)();
        EXPECT_EQ(settings.retention(), days);
        EXPECT_EQ(storedRetention(), days);
    }
}

TEST_F(SettingsViewTest, ThePushedSmsGuideReadsTheInboxStatusEachTimeTheTabShowsItAgain)
{
    AppShell shell(nullptr, clock);
    shell.setSelectedTab(AppShell::settingsTab);
    shell.settings().openSmsSetup();
    // The same guide is followed through both tab changes, so the later checks show that it
    // refreshes in place and is not replaced by a new one.
    SMSVerificationSetupView* guide = shell.settings().smsSetup();
    ASSERT_NE(guide, nullptr);
    EXPECT_FALSE(guide->captured());
    const QString first = guide->cloudState();

    // While another tab is shown, a code arrives and the cloud status changes.
    shell.setSelectedTab(AppShell::historyTab);
    // Both writes go straight to the inbox store, past the guide, which keeps its earlier values
    // until the settings tab is chosen again.
    VerificationInboxStore::capture(VerificationCode::extract(QStringLiteral("您的验证码为 482913，5分钟内有效。"), Date::now(), Date::now()));
    VerificationInboxStore::status(test::sessionFor(QStringLiteral("owner-app")).scopedOwner(), QStringLiteral("云同步已连接"));
    EXPECT_FALSE(guide->captured()) << "not read while hidden";
    EXPECT_EQ(guide->cloudState(), first);

    shell.setSelectedTab(AppShell::settingsTab);
    EXPECT_TRUE(guide->captured());
    EXPECT_EQ(guide->cloudState(), QStringLiteral("云同步已连接"));
}

TEST_F(SettingsViewTest, ChoosingTheSettingsTabReadsTheRetention)
{
    // Stored before the shell exists, yet the form still says 30 after construction: building the
    // shell does not load the retention, choosing the tab does.
    setRetention(3);
    AppShell shell(nullptr, clock);
    EXPECT_EQ(shell.settings().retention(), 30);
    shell.setSelectedTab(AppShell::settingsTab);
    EXPECT_EQ(shell.settings().retention(), 3);
}

} // namespace
} // namespace tavrin
