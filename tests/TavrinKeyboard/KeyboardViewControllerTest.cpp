// The keyboard's controller and view model on the real shared history and code inbox, driven
// through an in-process host and a manual clock: keys, filters, the device overlay, insertion and
// its checks, favourites and deletion, and the polling rules.
#include "Platform/Core/Async.h"
#include "Platform/Core/CancellationError.h"
#include "support/Doubles/MemoryKeyboardHost.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipPresentation.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Sync/CloudController.h"
#include "TavrinKeyboard/KeyboardPanel.h"
#include "TavrinKeyboard/KeyboardReturnKey.h"
#include "TavrinKeyboard/KeyboardViewController.h"
#include "support/AppFixture.h"
#include "support/PrivateContainer.h"

#include <QHostAddress>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Runs the controller against the shared stores while a host double, a manual clock and counting
// factories stand around it. A test writes to the stores as another process would, shows the host,
// advances the clock by a poll and then reads the controller's lists, rows and overlay. Two tests
// also draw the panel, because scrolling and text formats show only there. The container is added
// during static initialisation, before any test runs.
[[maybe_unused]] auto* container = test::addPrivateContainer();

using namespace std::chrono_literals;

// The keyboard's panel drawn offscreen from its view model, for what the list view and the text
// items make of the rows.
class DrawnPanel {
public:
    // The panel is given the controller as a plain object pointer, so the controller must outlive
    // it. The tests keep the panel as a local variable, which is gone before TearDown destroys the
    // controller. The first frame is waited for here, so a caller finds the rows already laid out.
    explicit DrawnPanel(KeyboardViewController& keyboard)
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        KeyboardPanel::prepareEngine(engine_, keyboard);
        QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/TavrinKeyboard/KeyboardPanel.qml")));
        root_.reset(qobject_cast<QQuickItem*>(
            component.createWithInitialProperties({{QStringLiteral("keyboard"), QVariant::fromValue<QObject*>(&keyboard)}})));
        if (!root_)
            ADD_FAILURE() << component.errorString().toStdString();
        window_.setColor(Qt::white);
        window_.resize(420, KeyboardPanel::height);
        root_->setParentItem(window_.contentItem());
        root_->setSize(window_.size());
        window_.show();
        settle();
    }
    // setParentItem sets only the visual parent, so the unique pointer stays the owner. The item
    // is destroyed while the window it is shown in and the engine that made it still exist.
    ~DrawnPanel() { root_.reset(); }
    // Waits for the next frame, so the view has laid out what changed.
    void settle()
    {
        // The spy is connected before the update is asked for, so the frame cannot be missed. If
        // none comes within ten seconds the test fails instead of hanging.
        QSignalSpy swapped(&window_, &QQuickWindow::frameSwapped);
        window_.update();
        EXPECT_TRUE(swapped.wait(10'000));
    }
    // The list is found by its object name, so that name in the QML is something these tests rely
    // on.
    QQuickItem& list() const { return *root_->findChild<QQuickItem*>(QStringLiteral("keyboardHistoryList")); }
    QQmlEngine& engine() { return engine_; }
    // Every text item showing now.
    std::vector<QQuickItem*> texts() const
    {
        // The pointers are borrowed from the scene. A render may replace the row items, so collect
        // them again after each change.
        std::vector<QQuickItem*> out;
        collectTexts(root_.get(), out);
        return out;
    }

private:
    // Walks the visual children depth first. A hidden or fully transparent item ends its branch:
    // opacity is not passed down as a value, so a child of a transparent parent would still report
    // its own.
    static void collectTexts(QQuickItem* item, std::vector<QQuickItem*>& out)
    {
        if (!item->isVisible() || item->opacity() == 0)
            return;
        // The class behind Text is private to Qt Quick, so it is recognised by its class name at
        // run time.
        if (item->inherits("QQuickText"))
            out.push_back(item);
        for (QQuickItem* child : item->childItems())
            collectTexts(child, out);
    }

    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> root_;
};

// A test fills the stores first and then calls show, which makes the controller only if there is
// none yet. A second show therefore reuses the old controller, and a test that wants a new one
// resets the pointer first.
class KeyboardTest : public test::AppFixture {
protected:
    void make()
    {
        KeyboardViewController::Environment environment;
        environment.host = &host;
        environment.clock = &clock;
        // Called whenever the controller wants a new sync controller, so the counter tells how
        // often it has replaced the old one.
        environment.makeCloud = [this] {
            ++cloudsMade;
            CloudController::Environment cloud;
            cloud.clock = &clock;
            return std::make_unique<CloudController>(true, std::move(cloud));
        };
        // Sleeps for an hour on the manual clock, longer than any test advances it, so in practice
        // it ends only through its stop token. The sleep then throws CancellationError, and only
        // that way out counts as stopped.
        environment.codeService = [this](QString, std::stop_token stop) -> QCoro::Task<void> {
            ++servicesStarted;
            try {
                co_await sleepFor(std::chrono::hours(1), stop, clock);
            } catch (const CancellationError&) {
                ++servicesStopped;
            }
        };
        vm = std::make_unique<KeyboardViewController>(std::move(environment));
    }
    void show()
    {
        if (!vm)
            make();
        host.show();
    }
    // Moves the manual clock on by exactly one polling interval, so a poll falls due without any
    // real waiting.
    void poll() { clock.advance(KeyboardViewController::pollInterval); }
    QStringList recordTitles() const
    {
        QStringList out;
        for (const Clip& clip : vm->visibleRecords())
            out << clip.title;
        return out;
    }
    QStringList codeDigits() const
    {
        QStringList out;
        for (const VerificationCode& c : vm->visibleCodes())
            out << c.code;
        return out;
    }
    // Turns a record's title into its row in the list. Codes take the first rows, so with one code
    // shown the first record is row 1. With equal titles the first one wins, and a title not
    // listed gives -1.
    int rowFor(const QString& title) const
    {
        for (std::size_t i = 0; i < vm->visibleRecords().size(); ++i)
            if (vm->visibleRecords()[i].title == title)
                return int(vm->visibleCodes().size() + i);
        return -1;
    }
    void TearDown() override
    {
        // The controller uses the fixture's clock and the shared stores, so it goes before the
        // base class tears anything down.
        vm.reset();
        AppFixture::TearDown();
    }

    // Declared before the controller, which holds a pointer to it, and so destroyed after it.
    MemoryKeyboardHost host;
    std::unique_ptr<KeyboardViewController> vm;
    int cloudsMade = 0;
    int servicesStarted = 0;
    int servicesStopped = 0;
};

TEST_F(KeyboardTest, ReturnKeyLooksFollowTheFieldAndAlwaysInsertALineFeed)
{
    struct Case {
        std::optional<int> type;
        QString label;
        QString symbol;
    };
    const QString arrow = QStringLiteral("arrow.turn.down.left");
    // Types 1, 2, 4 and 8 change the label but keep the arrow; 6, 7 and 9 bring a symbol as well.
    // So 2, 6 and 8 share one label while only 6 shows the magnifying glass. No type and the
    // unknown 42 both get the plain line feed look.
    const std::vector<Case> cases{
        {std::nullopt, QStringLiteral("换行"), arrow}, {0, QStringLiteral("换行"), arrow},
        {1, QStringLiteral("前往"), arrow},           {2, QStringLiteral("搜索"), arrow},
        {3, QStringLiteral("换行"), arrow},           {4, QStringLiteral("下一项"), arrow},
        {5, QStringLiteral("换行"), arrow},           {6, QStringLiteral("搜索"), QStringLiteral("magnifyingglass")},
        {7, QStringLiteral("发送"), QStringLiteral("paperplane")}, {8, QStringLiteral("搜索"), arrow},
        {9, QStringLiteral("完成"), QStringLiteral("checkmark")},   {10, QStringLiteral("换行"), arrow},
        {11, QStringLiteral("换行"), arrow},          {42, QStringLiteral("换行"), arrow},
    };
    make();
    for (const Case& c : cases) {
        // The controller is made but not shown: the label and symbol follow the host's field even
        // then.
        host.setReturnKeyType(c.type);
        EXPECT_EQ(vm->returnKeyLabel(), c.label) << c.type.value_or(-1);
        EXPECT_EQ(vm->returnKeySymbol(), c.symbol) << c.type.value_or(-1);
    }
    // Type 7 is labelled as a send key, yet pressing it still inserts a line feed.
    host.setReturnKeyType(7);
    vm->pressReturn();
    EXPECT_EQ(host.text(), QStringLiteral("\n"));
}

TEST_F(KeyboardTest, BackspaceRepeatsOnTheClockWhileHeldOnTheKey)
{
    make();
    RepeatingBackspaceButton& key = vm->backspace();
    // Counts the deletions made by one touch and by the five seconds after its release. A repeat
    // that outlived the release would push the count up, and each case starts with the key up
    // again.
    auto deletionsAfter = [&](const std::function<void()>& touch) {
        const int before = host.deletions();
        touch();
        key.release();
        clock.advance(5s);
        return host.deletions() - before;
    };
    // A tap released within 0.4 s deletes once.
    EXPECT_EQ(deletionsAfter([&] { key.press(); clock.advance(399ms); }), 1);
    // A hold: at 0, 0.4, 0.475, 0.55 s.
    EXPECT_EQ(deletionsAfter([&] { key.press(); clock.advance(550ms); }), 4);
    // Sliding off stops at once, and sliding back does not resume.
    EXPECT_EQ(deletionsAfter([&] { key.press(); clock.advance(400ms); key.move(false); clock.advance(1s); key.move(true); clock.advance(1s); }), 2);
    // Disabled while held: no further deletion; pressed while disabled: none at all.
    EXPECT_EQ(deletionsAfter([&] { key.press(); key.setEnabled(false); clock.advance(1s); }), 1);
    // The key is still disabled from the case before, so this line depends on that one having run
    // first.
    EXPECT_EQ(deletionsAfter([&] { key.press(); clock.advance(1s); }), 0);
    EXPECT_FALSE(key.accessibilityActivate());
    key.setEnabled(true);
    EXPECT_TRUE(key.accessibilityActivate());
    // Hiding the keyboard stops a running repeat.
    show();
    key.press();
    host.hide();
    // Counted only after hiding, so neither the first deletion of the press nor anything before it
    // matters. Only a repeat still running would change the number.
    const int afterHide = host.deletions();
    clock.advance(1s);
    EXPECT_EQ(host.deletions(), afterHide);
}

TEST_F(KeyboardTest, EachCategoryListsItsRecordsAndOnlyTwoListCodes)
{
    const ClipGroup group(QUuid::createUuid(), QStringLiteral("工作"));
    Clip favorite = test::record(QStringLiteral("收藏的"));
    favorite.favorite = true;
    Clip grouped = test::record(QStringLiteral("分组的"));
    grouped.groupIDs = QList<QUuid>{group.id};
    test::putRecords({test::record(QStringLiteral("文本")), test::record(QStringLiteral("链接"), Clip::Kind::link),
                      test::record(QStringLiteral("图片"), Clip::Kind::image), favorite, grouped});
    LocalHistory::store().transaction([&](HistoryState& s) { s.groups = {group}; });
    VerificationInboxStore::capture(test::code(QStringLiteral("123456"), QStringLiteral("银行"), clock.now()), std::nullopt,
                                    std::nullopt, clock.now());
    show();
    // A group's filter key is the prefix followed by its id in upper case.
    const QString groupKey = QStringLiteral("group:") + Uuid::upperText(group.id);
    const QStringList all{QStringLiteral("文本"), QStringLiteral("链接"), QStringLiteral("图片"), QStringLiteral("收藏的"), QStringLiteral("分组的")};
    struct Case {
        QString key;
        QStringList records;
        bool codes;
        QString empty;
    };
    const std::vector<Case> cases{
        {QStringLiteral("全部"), all, true, {}},
        {QStringLiteral("收藏"), {QStringLiteral("收藏的")}, false, {}},
        {QStringLiteral("图片"), {QStringLiteral("图片")}, false, {}},
        {QStringLiteral("链接"), {QStringLiteral("链接")}, false, {}},
        {QStringLiteral("验证码"), {}, true, {}},
        {groupKey, {QStringLiteral("分组的")}, false, {}},
        {QStringLiteral("group:not-a-uuid"), all, true, {}}, // unknown keys fall back to all
    };
    // Both lists are sorted before they are compared, because this test is about which records a
    // category holds and not about their order.
    for (const Case& c : cases) {
        vm->chooseFilter(c.key);
        QStringList titles = recordTitles();
        QStringList expected = c.records;
        titles.sort();
        expected.sort();
        EXPECT_EQ(titles, expected) << c.key.toStdString();
        EXPECT_EQ(codeDigits(), c.codes ? QStringList{QStringLiteral("123456")} : QStringList()) << c.key.toStdString();
        EXPECT_EQ(vm->rows().rowCount(), int(vm->visibleCodes().size() + vm->visibleRecords().size()));
    }
    // Rows: codes first, then records.
    vm->chooseFilter(QStringLiteral("全部"));
    EXPECT_EQ(vm->rows().data(vm->rows().index(0), KeyboardRows::KindRole).toString(), QStringLiteral("code"));
    EXPECT_EQ(vm->rows().data(vm->rows().index(1), KeyboardRows::KindRole).toString(), QStringLiteral("record"));
    // Chips: the five fixed ones, then the group; fixed chips are 46 wide, a long group name wider.
    ASSERT_EQ(vm->chips().size(), 6);
    EXPECT_EQ(vm->chips().at(5).toMap().value(QStringLiteral("title")).toString(), QStringLiteral("工作"));
    EXPECT_EQ(KeyboardViewController::chipWidth(QStringLiteral("收藏"), QStringLiteral("收藏")), 46);
    EXPECT_GT(KeyboardViewController::chipWidth(groupKey, QStringLiteral("一个名字很长很长的分组")), 100);
    // An empty group and the code category say so behind the list; deleting the active group
    // falls back to all.
    vm->chooseFilter(QStringLiteral("验证码"));
    // At 301 seconds the code has run out. Choosing the same category again renders the list at
    // the new time, which leaves it empty.
    clock.advance(301s);
    vm->chooseFilter(QStringLiteral("验证码"));
    EXPECT_TRUE(vm->statusVisible());
    EXPECT_EQ(vm->statusText(), QStringLiteral("暂无有效验证码，请在 App 中管理邮箱或设置短信自动化。"));
    vm->chooseFilter(groupKey);
    // The record still carries the group's id. What counts is that the active filter now names a
    // group the history no longer has, and the next poll finds that out.
    LocalHistory::store().transaction([&](HistoryState& s) { s.groups.clear(); });
    poll();
    EXPECT_EQ(vm->activeFilter(), QStringLiteral("全部"));
}

TEST_F(KeyboardTest, DeviceFilterAndItsOverlay)
{
    Clip remote = test::record(QStringLiteral("办公室的"), Clip::Kind::text, QStringLiteral("laptopcomputer"), QStringLiteral("办公电脑"),
                               QStringLiteral("dev-2"));
    Clip blank = test::record(QStringLiteral("无名的"), Clip::Kind::text, QStringLiteral("laptopcomputer"), QStringLiteral("  "),
                              QStringLiteral("dev-3"));
    test::putRecords({test::record(QStringLiteral("本机的")), remote, blank});
    const Date now = clock.now();
    // Only this code names a source device. The one after it has none, which matters for the
    // counts below.
    VerificationInboxStore::capture(test::code(QStringLiteral("111111"), QStringLiteral("甲"), now, QStringLiteral("dev-2")), std::nullopt, std::nullopt, now);
    VerificationInboxStore::capture(test::code(QStringLiteral("222222"), QStringLiteral("乙"), now.addingSeconds(1)), std::nullopt, std::nullopt, now);
    show();
    EXPECT_EQ(vm->deviceButtonTitle(), QStringLiteral("全部设备 ⌄"));

    vm->showDeviceFilter();
    ASSERT_EQ(vm->overlay(), QStringLiteral("device"));
    QStringList titles;
    QList<int> counts;
    for (const QVariant& o : vm->deviceOptions()) {
        titles << o.toMap().value(QStringLiteral("title")).toString();
        counts << o.toMap().value(QStringLiteral("count")).toInt();
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("全部设备"), QStringLiteral("测试机"), QStringLiteral("办公电脑"), QStringLiteral("未命名设备")}));
    // The first entry counts everything, 3 records and 2 codes. The others give 1, 2 and 1, which
    // makes 4 and not 5, because the code without a source device belongs to no single device.
    EXPECT_EQ(counts, (QList<int>{3 + 2, 1, 1 + 1, 1}));
    EXPECT_EQ(vm->deviceOptions().at(1).toMap().value(QStringLiteral("accessibleName")).toString(), QStringLiteral("测试机，本机"));

    QSignalSpy top(vm.get(), &KeyboardViewController::scrolledToTop);
    // Option 2 is the office computer, after the entry for all devices and this device. The choice
    // closes the overlay and asks the list to scroll to the top exactly once.
    vm->chooseDevice(2);
    EXPECT_TRUE(vm->overlay().isEmpty());
    EXPECT_EQ(top.count(), 1);
    EXPECT_EQ(recordTitles(), QStringList{QStringLiteral("办公室的")});
    // The code without a source device is not listed under a device filter.
    EXPECT_EQ(codeDigits(), QStringList{QStringLiteral("111111")});
    EXPECT_EQ(vm->deviceButtonTitle(), QStringLiteral("办公电脑 ⌄"));
    EXPECT_TRUE(vm->deviceButtonActive());

    vm->showDeviceFilter();
    // Option 0 removes the device filter altogether, so the chosen device becomes empty and all
    // three records are back.
    vm->chooseDevice(0);
    EXPECT_FALSE(vm->sourceDevice().has_value());
    EXPECT_EQ(vm->visibleRecords().size(), 3u);
    // An image detail overlay gives way to the device overlay.
    vm->showDetailRow(rowFor(QStringLiteral("本机的")));
    EXPECT_EQ(vm->overlay(), QStringLiteral("detail"));
    vm->showDeviceFilter();
    EXPECT_EQ(vm->overlay(), QStringLiteral("device"));
    // There is room for one overlay only: the record of the detail overlay is let go, not kept
    // behind the new one.
    EXPECT_FALSE(vm->detailRecord().has_value());
}

TEST_F(KeyboardTest, ACodeIsInsertedOnlyWhileStillValidAndOfTheSignedInAccount)
{
    // Each change happens between the drawing of the code and the tap on it, and receives the code
    // that was drawn.
    struct Case {
        const char* name;
        std::function<void(const VerificationCode&)> change;
        bool inserted;
    };
    const std::vector<Case> cases{
        {"valid", [](const VerificationCode&) {}, true},
        // The host stays inactive meanwhile, so no poll redraws the list before the tap.
        {"expired after drawing", [this](const VerificationCode&) { emit host.hostDeactivated(); clock.advance(301s); }, false},
        {"signed out", [](const VerificationCode&) { test::signOut(); }, false},
        {"another account", [](const VerificationCode&) { test::signIn(QStringLiteral("owner-other")); }, false},
        {"deleted elsewhere", [this](const VerificationCode& c) { VerificationInboxStore::remove(c.id, clock.now()); }, false},
    };
    for (const Case& c : cases) {
        // The cases share one inbox and one sign-in, and some of them sign out or change the
        // account. Each round therefore signs in again, empties the inbox and moves the clock on,
        // so that its code is dated after the clearing.
        test::signIn(QStringLiteral("owner-app"));
        VerificationInboxStore::clear(clock.now());
        clock.advance(2s);
        const VerificationCode code = test::code(QStringLiteral("482913"), QStringLiteral("银行"), clock.now());
        VerificationInboxStore::capture(code, std::nullopt, std::nullopt, clock.now());
        host.setText({});
        // show makes a controller only when there is none, so the old one is dropped to start each
        // case without an earlier case's state.
        vm.reset();
        show();
        ASSERT_EQ(codeDigits(), QStringList{QStringLiteral("482913")}) << c.name;
        c.change(code);
        // No poll runs between the change and this tap. The row may still be the one drawn before,
        // so the controller has to check the code against the inbox and the account at the moment
        // of insertion.
        vm->selectRow(0);
        EXPECT_EQ(host.text(), c.inserted ? QStringLiteral("482913") : QString()) << c.name;
        if (!c.inserted) {
            EXPECT_TRUE(vm->statusVisible()) << c.name;
            EXPECT_EQ(vm->statusText(), KeyboardViewController::staleCodeMessage) << c.name;
        }
        host.hide();
    }
}

TEST_F(KeyboardTest, ARecordInsertsExactlyItsStoredText)
{
    Clip rich = CaptureService::text(QStringLiteral("加粗的标题"), QStringLiteral("系统剪贴板"),
                                     {{CaptureService::htmlFormat, QByteArray("<b>加粗的标题</b>")},
                                      {CaptureService::rtfFormat, QByteArray("{\\rtf1 \\b 加粗的标题}")}});
    // Title and text differ on purpose: the title finds the row, and only the text may reach the
    // host.
    Clip link = test::record(QStringLiteral("链接"), Clip::Kind::link);
    link.text = QStringLiteral("https://example.com/a");
    test::putRecords({rich, link, test::record(QStringLiteral("图"), Clip::Kind::image)});
    show();
    vm->selectRow(rowFor(rich.title));
    // The HTML and RTF forms stored with the record are not used; the host receives the plain text
    // alone.
    EXPECT_EQ(host.text(), QStringLiteral("加粗的标题"));
    vm->selectRow(rowFor(QStringLiteral("链接")));
    // The host's text grows with each insertion, so the link follows directly on the first record.
    // The count of two insertions further down shows that the image added none.
    EXPECT_EQ(host.text(), QStringLiteral("加粗的标题https://example.com/a"));
    // An image opens its overlay and inserts nothing; inserting from a text overlay closes it.
    vm->selectRow(rowFor(QStringLiteral("图")));
    EXPECT_EQ(vm->overlay(), QStringLiteral("detail"));
    EXPECT_EQ(host.insertions(), 2);
    vm->showDetailRow(rowFor(QStringLiteral("链接")));
    vm->insertFromDetail();
    EXPECT_TRUE(vm->overlay().isEmpty());
    EXPECT_TRUE(host.text().endsWith(QStringLiteral("https://example.com/ahttps://example.com/a")));
}

TEST_F(KeyboardTest, DetailOverlayCountsScalarsAndBytesAndLinksTheRecord)
{
    Clip clip = test::record(QStringLiteral("ab"));
    // The emoji separates the ways of counting. With the two letters it makes 3 Unicode scalars
    // but 4 UTF-16 units, and 1 + 1 + 4 = 6 bytes in UTF-8. A length taken from QString would
    // therefore show 4 characters.
    clip.text = QStringLiteral("ab") + QString::fromUcs4(U"\U0001F600");
    clip.capturedAt.reset();
    test::putRecords({clip});
    show();
    vm->showDetailRow(0);
    const QVariantMap d = vm->detail();
    EXPECT_TRUE(d.value(QStringLiteral("format")).toString().endsWith(QStringLiteral(" · 3 个字符")));
    EXPECT_EQ(d.value(QStringLiteral("size")).toString(), QStringLiteral("6 字节 · UTF-8"));
    EXPECT_EQ(d.value(QStringLiteral("sizeHeading")).toString(), QStringLiteral("内容大小"));
    const QString id = Uuid::upperText(vm->detailRecord()->id);
    EXPECT_EQ(d.value(QStringLiteral("shareLink")).toString(), QStringLiteral("tavrin://history?record=") + id + QStringLiteral("&action=share"));
    EXPECT_EQ(d.value(QStringLiteral("saveLink")).toString(), QStringLiteral("tavrin://history?record=") + id + QStringLiteral("&action=save"));
    EXPECT_EQ(id, id.toUpper());
    // 32 hexadecimal digits and 4 hyphens: the links carry the id without braces.
    EXPECT_EQ(id.size(), 36);
    vm->closeOverlay();
    EXPECT_TRUE(vm->detail().isEmpty());
}

// The favourite goes through the editing rule, so the account's other devices get it.
TEST_F(KeyboardTest, FavouriteToggleQueuesSharedMetadata)
{
    test::putRecords({test::record(QStringLiteral("要收藏的"))});
    show();
    // The history bound to the account whose metadata has been read once, as after a first sync.
    LocalHistory::store().transaction([](HistoryState& s) {
        // An owner already bound to the history is kept; the test's own account is used only when
        // there is none.
        const QString owner = s.activeOwner.value_or(QStringLiteral("owner-app"));
        s.activeOwner = owner;
        s.metadataReady.insert(owner);
    });
    vm->toggleFavorite(0);
    // Read from the store and not from the controller, which shows that the toggle was saved along
    // with the pending metadata for the account.
    const HistoryState state = LocalHistory::store().snapshot();
    ASSERT_EQ(state.records.size(), 1u);
    EXPECT_TRUE(state.records.front().favorite);
    EXPECT_FALSE(state.metadataPending.empty());
    EXPECT_TRUE(vm->visibleRecords().front().favorite);
    // A record another process deleted meanwhile: nothing changes, and the list drops it.
    test::putRecords({});
    // No poll comes before this call, so the controller still lists the deleted record. The toggle
    // has to work from the store's current state, or it would bring the record back or leave a
    // dead row.
    vm->toggleFavorite(0);
    EXPECT_TRUE(vm->visibleRecords().empty());
}

// A code deletion removes its row in place: the list and the rows agree afterwards.
TEST_F(KeyboardTest, DeletingACodeLeavesRowsAndListInStep)
{
    const Date now = clock.now();
    VerificationCode first = test::code(QStringLiteral("111111"), QStringLiteral("甲"), now);
    VerificationInboxStore::capture(first, std::nullopt, std::nullopt, now);
    VerificationInboxStore::capture(test::code(QStringLiteral("222222"), QStringLiteral("乙"), now.addingSeconds(1)), std::nullopt,
                                    std::nullopt, now);
    VerificationInboxStore::capture(test::code(QStringLiteral("333333"), QStringLiteral("丙"), now.addingSeconds(2)), std::nullopt,
                                    std::nullopt, now);
    test::putRecords({test::record(QStringLiteral("记录"))});
    show();
    ASSERT_EQ(vm->visibleCodes().size(), 3u);
    // Newest first: row 2 is the first code.
    ASSERT_TRUE(vm->deleteRow(2));
    ASSERT_EQ(vm->rows().rowCount(), int(vm->visibleCodes().size() + vm->visibleRecords().size()));
    for (std::size_t i = 0; i < vm->visibleCodes().size(); ++i)
        EXPECT_EQ(vm->rows().data(vm->rows().index(int(i)), KeyboardRows::TitleRole).toString(), vm->visibleCodes()[i].code);
    EXPECT_EQ(codeDigits(), (QStringList{QStringLiteral("333333"), QStringLiteral("222222")}));
    EXPECT_EQ(VerificationInboxStore::read(clock.now()).records.size(), 2u);
    // The last row gone shows the empty text.
    test::putRecords({});
    poll();
    // Two codes are left. After the first deletion the other one moves up, so row 0 is right both
    // times.
    ASSERT_TRUE(vm->deleteRow(0));
    ASSERT_TRUE(vm->deleteRow(0));
    EXPECT_EQ(vm->rows().rowCount(), 0);
    EXPECT_TRUE(vm->statusVisible());
    EXPECT_EQ(vm->statusText(), QStringLiteral("当前筛选下没有记录。"));
    // A record deletion removes it from the store.
    test::putRecords({test::record(QStringLiteral("删掉我"))});
    poll();
    ASSERT_TRUE(vm->deleteRow(0));
    EXPECT_TRUE(test::storedRecords().empty());
}

// Scrolled down to an old record, the list stays there whatever renders it again: a favourite, a
// deletion, a record synced from elsewhere, a code running out.
TEST_F(KeyboardTest, TheListKeepsItsPlaceAcrossRenders)
{
    std::vector<Clip> records;
    // Two-digit numbers keep all 40 titles different, which is needed because rows are found again
    // by title.
    for (int i = 0; i < 40; ++i)
        records.push_back(test::record(QStringLiteral("记录 %1").arg(i, 2, 10, QLatin1Char('0'))));
    test::putRecords(records);
    VerificationInboxStore::capture(test::code(QStringLiteral("482913"), QStringLiteral("银行"), clock.now()), std::nullopt,
                                    std::nullopt, clock.now());
    show();
    DrawnPanel panel(*vm);
    QQuickItem& list = panel.list();
    // Asks the list which row lies one pixel inside the top left corner of the view, in content
    // coordinates. The extra pixel avoids the edge between two rows. The call goes by method name
    // because the list's C++ type is private to Qt Quick.
    const auto topRecord = [&] {
        int index = -1;
        QMetaObject::invokeMethod(&list, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, list.property("contentX").toReal() + 1),
                                  Q_ARG(qreal, list.property("contentY").toReal() + 1));
        return vm->rows().data(vm->rows().index(index), KeyboardRows::TitleRole).toString();
    };

    struct Case {
        const char* name;
        std::function<void()> render;
    };
    const std::vector<Case> cases{
        {"favourite of the row on top", [&] { vm->toggleFavorite(rowFor(topRecord())); }},
        {"deletion of a row further down", [&] { ASSERT_TRUE(vm->deleteRow(rowFor(topRecord()) + 2)); }},
        {"a record synced from another device",
         [&] {
             // Put in front of all other records, so the list grows above the visible part.
             // Keeping the same offset would then show a different row on top.
             LocalHistory::store().transaction([](HistoryState& s) { s.records.insert(s.records.begin(), test::record(QStringLiteral("新同步的"))); });
             poll();
             ASSERT_TRUE(recordTitles().contains(QStringLiteral("新同步的")));
         }},
        // The host is away meanwhile, so the first poll after it is the one that drops the code.
        {"a code running out", [&] {
             emit host.hostDeactivated();
             // One second past the code's lifetime. Its row is the first in the list, so
             // everything below it moves up when it goes.
             clock.advance(std::chrono::seconds(qint64(VerificationCode::lifetimeSeconds) + 1));
             emit host.hostActivated();
             ASSERT_TRUE(vm->visibleCodes().empty());
         }},
    };
    for (const Case& c : cases) {
        // Each case starts again from row 20, whatever the case before did to the position.
        QMetaObject::invokeMethod(&list, "positionViewAtIndex", Q_ARG(int, 20), Q_ARG(int, 1 /* ListView.Beginning */));
        panel.settle();
        const qreal placed = list.property("contentY").toReal();
        const QString shown = topRecord();
        // Makes sure the list is really scrolled. At the top, a render that jumps to the start
        // would go unnoticed.
        ASSERT_GT(placed, 1000) << c.name;
        c.render();
        panel.settle();
        EXPECT_EQ(topRecord().toStdString(), shown.toStdString()) << c.name;
        // When rows come or go above the view, a ListView may move its origin and not its content
        // position, so the distance from the origin is what counts. It may differ by up to 78 * 2
        // = 156 pixels, since a row added or removed above does shift the content.
        EXPECT_NEAR(list.property("contentY").toReal() - list.property("originY").toReal(), placed, 78 * 2) << c.name;
    }
    // Only the user's own filter choice goes back to the top.
    vm->chooseFilter(QStringLiteral("全部"));
    panel.settle();
    EXPECT_EQ(list.property("contentY").toReal(), list.property("originY").toReal());
}

// Titles, sources, device, platform and group names and a code's service all come from outside:
// each is drawn as the very text it is, and markup in it fetches nothing.
TEST_F(KeyboardTest, OutsideTextIsShownAsWrittenAndFetchesNothing)
{
    // Listens on the local machine at a port chosen by the system. The markup below points here,
    // so a fetch by the panel would show up as a request.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QStringList requests;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                const QByteArray head = socket->readAll();
                // Only the request line is kept, which names the file asked for.
                requests << QString::fromLatin1(head.left(head.indexOf('\r')));
                // A complete empty answer that closes the connection lets the client finish at
                // once with an error and not wait for more data.
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
    // Each field gets a picture name of its own, so an unwanted request tells which field caused
    // it.
    const auto picture = [&](const QString& name) { return QStringLiteral("<img src=\"%1%2.png\">").arg(base, name); };

    Clip clip = test::record(picture(QStringLiteral("title")) + QStringLiteral("标题"), Clip::Kind::text, QStringLiteral("laptopcomputer"),
                             picture(QStringLiteral("device")) + QStringLiteral("电脑"), QStringLiteral("dev-9"));
    clip.source = picture(QStringLiteral("source")) + QStringLiteral("来源");
    clip.originPlatform = QStringLiteral("<b>平台</b>");
    const ClipGroup group(QUuid::createUuid(), QStringLiteral("<b>组</b>"));
    clip.groupIDs = QList<QUuid>{group.id};
    test::putRecords({clip});
    LocalHistory::store().transaction([&](HistoryState& s) { s.groups = {group}; });
    const QString service = QStringLiteral("【") + picture(QStringLiteral("service")) + QStringLiteral("】");
    VerificationInboxStore::capture(test::code(QStringLiteral("123456"), service, clock.now()), std::nullopt, std::nullopt, clock.now());
    const QStringList outside{clip.title, clip.source, *clip.deviceName, *clip.originPlatform, group.name, service};

    show();
    DrawnPanel panel(*vm);
    QStringList shownPlain;
    // Looks at all text on the current screen. Plain text is collected as it stands. In any other
    // format, neither an image tag nor one of the outside texts may appear unescaped, because
    // there it would be read as markup.
    const auto look = [&](const char* screen) {
        panel.settle();
        for (QQuickItem* text : panel.texts()) {
            const QString value = text->property("text").toString();
            const int format = text->property("textFormat").toInt();
            if (format == 0 /* Text.PlainText */) {
                shownPlain << value;
                continue;
            }
            EXPECT_FALSE(value.contains(QStringLiteral("<img")) || std::any_of(outside.begin(), outside.end(), [&](const QString& o) { return value.contains(o); }))
                << screen << ": drawn as markup: " << value.toStdString();
            // Turns styled text back into what the user reads. The real bold tags go first, so
            // that escaped ones in a name survive. The ampersand is decoded last: done earlier,
            // &amp;lt; would end as < and not as &lt;.
            if (format == 4 /* Text.StyledText */)
                shownPlain << QString(value).remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"))
                                  .replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                                  .replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        }
    };
    look("list");
    vm->showDeviceFilter();
    look("device overlay");
    vm->chooseDevice(2);
    look("list of that device");
    vm->showDetailRow(rowFor(clip.title));
    ASSERT_EQ(vm->overlay(), QStringLiteral("detail"));
    look("detail overlay");
    // The texts are spread over several screens, so each needs to turn up only once in what all
    // the looks have collected.
    for (const QString& text : outside)
        EXPECT_TRUE(std::any_of(shownPlain.begin(), shownPlain.end(), [&](const QString& s) { return s.contains(text); }))
            << text.toStdString() << " not shown as written";

    // A picture the panel does load, after every row was drawn: once its request is in, one from
    // the rows would have been too.
    QQmlComponent probe(&panel.engine());
    probe.setData(QStringLiteral("import QtQuick\nImage { source: \"%1probe.png\" }").arg(base).toUtf8(), QUrl());
    std::unique_ptr<QObject> image(probe.create());
    ASSERT_TRUE(image) << probe.errorString().toStdString();
    // The server answers 404, so the error status means that the request was made and answered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return image->property("status").toInt() == 3 /* Image.Error */; }, 20'000));
    // An exact comparison: a single fetch from any field would add a second line.
    EXPECT_EQ(requests.join(u'\n'), QStringLiteral("GET /probe.png HTTP/1.1"));
}

TEST_F(KeyboardTest, PollingReadsOnlyWhatChanged)
{
    test::putRecords({test::record(QStringLiteral("已有的"))});
    show();
    EXPECT_TRUE(vm->updating());
    // The first polls see the sync controller's own start-up write.
    poll();
    poll();
    // The counters are taken as a baseline, not expected as fixed numbers. Five polls without a
    // change must leave all three as they are, drawing included.
    const int loads = vm->historyLoads();
    const int reads = vm->inboxReads();
    const int renders = vm->renders();
    for (int i = 0; i < 5; ++i)
        poll();
    EXPECT_EQ(vm->historyLoads(), loads);
    EXPECT_EQ(vm->inboxReads(), reads);
    EXPECT_EQ(vm->renders(), renders);

    // Another process writes the history: shown at the next poll.
    test::putRecords({test::record(QStringLiteral("新的")), test::record(QStringLiteral("已有的"))});
    poll();
    // One write costs exactly one load, however many records it changed.
    EXPECT_EQ(vm->historyLoads(), loads + 1);
    EXPECT_EQ(recordTitles(), (QStringList{QStringLiteral("新的"), QStringLiteral("已有的")}));

    // A copy in another program is captured once, when the change count moves.
    pasteboard.setItems({{{Pasteboard::plainTextType, QStringLiteral("别处复制的").toUtf8()}}});
    poll();
    EXPECT_TRUE(recordTitles().contains(QStringLiteral("别处复制的")));
    // Replaces the whole history, which also removes the captured copy while the pasteboard still
    // holds it. Two more polls must not take it in again, because the change count has not moved.
    test::putRecords({test::record(QStringLiteral("新的"))});
    poll();
    poll();
    EXPECT_EQ(recordTitles(), QStringList{QStringLiteral("新的")});

    // A new code shows at the next poll.
    VerificationInboxStore::capture(test::code(QStringLiteral("765432"), QStringLiteral("银行"), clock.now()), std::nullopt,
                                    std::nullopt, clock.now());
    poll();
    EXPECT_EQ(codeDigits(), QStringList{QStringLiteral("765432")});

    // Hidden: nothing more is read.
    host.hide();
    EXPECT_FALSE(vm->updating());
    test::putRecords({});
    // Taken after the store was changed, so the poll that follows would have something to load if
    // polling were still running.
    const int hiddenLoads = vm->historyLoads();
    poll();
    EXPECT_EQ(vm->historyLoads(), hiddenLoads);
}

TEST_F(KeyboardTest, EachShowingGetsItsOwnSyncControllerAndCodeService)
{
    show();
    EXPECT_EQ(cloudsMade, 1);
    EXPECT_EQ(servicesStarted, 1);
    poll();
    EXPECT_EQ(cloudsMade, 1); // same generation: kept
    host.hide();
    // Hiding cancels the service through its stop token and lets go of the sync controller, so
    // nothing goes on in the background.
    EXPECT_EQ(servicesStopped, 1);
    EXPECT_EQ(vm->cloud(), nullptr);
    show();
    // The same keyboard controller is shown again, yet it makes a new sync controller and starts a
    // new service.
    EXPECT_EQ(cloudsMade, 2);
    EXPECT_EQ(servicesStarted, 2);
    // A new session generation replaces both at the next poll.
    SecureKeychain::set(QByteArray("next-generation"), QStringLiteral("cloud-session-generation"), true);
    // The controller compares the stored generation on a poll, not at the moment it is written.
    // The service started by the second showing is then cancelled, which brings the stops to two.
    poll();
    EXPECT_EQ(cloudsMade, 3);
    EXPECT_EQ(servicesStopped, 2);
    // The host resigning active stops everything; becoming active while hidden starts nothing.
    emit host.hostDeactivated();
    EXPECT_FALSE(vm->updating());
    host.hide();
    // Activation alone is not enough to start polling: the keyboard must be showing as well.
    emit host.hostActivated();
    EXPECT_FALSE(vm->updating());
}

TEST_F(KeyboardTest, WithoutFullAccessNothingIsListed)
{
    test::putRecords({test::record(QStringLiteral("看不到"))});
    // Access is taken away before the first showing, so the record is never listed, not even for a
    // moment. No sync controller is made and no polling starts.
    host.setFullAccess(false);
    show();
    EXPECT_TRUE(vm->visibleRecords().empty());
    EXPECT_TRUE(vm->statusVisible());
    EXPECT_EQ(vm->statusText(), KeyboardViewController::fullAccessMessage);
    EXPECT_FALSE(vm->updating());
    EXPECT_EQ(cloudsMade, 0);
    host.setFullAccess(true);
}

} // namespace
} // namespace tavrin
