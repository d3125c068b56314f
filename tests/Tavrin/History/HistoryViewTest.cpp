// The history tab's rules without pixels: filter keys with search and device as one table, which
// sections show, copying back with the own-copy marker, favourite and delete through the shell's
// list, history links, the device sheet's names and counts, and the embedded code inbox.
#include "support/Doubles/ManualClock.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Files/FileProtection.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipboardEventMarker.h"
#include "Shared/Model/ClipFilter.h"
#include "Shared/Model/ClipGroup.h"
#include "Shared/Model/ClipPresentation.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Tavrin/Codes/VerificationInboxView.h"
#include "Tavrin/Detail/ClipDetail.h"
#include "Tavrin/Import/ImportView.h"
#include "Tavrin/History/ClipRowModel.h"
#include "TavrinKit/DeviceFilter.h"
#include "Tavrin/History/FilterBar.h"
#include "Tavrin/History/HistoryView.h"
#include "TavrinKit/AccountToast.h"
#include "Tavrin/Shell/AppShell.h"
#include "Tavrin/History/ClipList.h"
#include "support/PrivateContainer.h"
#include "support/AppFixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

using test::record;

QStringList titles(const std::vector<Clip>& clips)
{
    QStringList out;
    for (const Clip& c : clips)
        out.append(c.title);
    return out;
}

class HistoryViewTest : public test::AppFixture {
protected:
    // The shell owns the list and saves edits; the view is the one it made.
    AppShell& makeShell(const std::vector<Clip>& records)
    {
        test::putRecords(records);
        shell = std::make_unique<AppShell>(nullptr, clock);
        return *shell;
    }
    HistoryView& view() { return shell->history(); }
    const Clip& stored(const QString& title)
    {
        static Clip none;
        for (const Clip& c : shell->clips().records())
            if (c.title == title)
                return c;
        ADD_FAILURE() << "no record " << title.toStdString();
        return none;
    }
    QString id(const QString& title) { return Uuid::upperText(stored(title).id); }

    std::unique_ptr<AppShell> shell;
};

TEST_F(HistoryViewTest, FilterKeysSearchAndDeviceAsOneTable)
{
    const ClipGroup work{QUuid::createUuid(), QStringLiteral("工作")};
    Clip note = record(QStringLiteral("Note"));
    note.groupIDs = QList<QUuid>{work.id};
    note.source = QStringLiteral("Safari");
    Clip fav = record(QStringLiteral("Fav"), Clip::Kind::text, QStringLiteral("iphone"));
    fav.favorite = true;
    fav.text = QStringLiteral("two  blanks");
    Clip link = record(QStringLiteral("Link"), Clip::Kind::link, QStringLiteral("laptopcomputer"),
                       QStringLiteral("Mac 9"), QStringLiteral("D9"));
    link.text = QStringLiteral("https://example.com/A");
    Clip image = record(QStringLiteral("Image"), Clip::Kind::image, QStringLiteral("laptopcomputer"),
                        QStringLiteral("Mac 9"), QStringLiteral("D9"));
    image.favorite = true;
    makeShell({note, fav, link, image});
    LocalHistory::store().transaction([&](HistoryState& s) { s.groups.push_back(work); });
    view().reload();

    const QString group = QStringLiteral("group:") + Uuid::upperText(work.id);
    struct Case {
        QString filter;
        QString query;
        std::optional<QString> device;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {QStringLiteral("全部"), {}, {}, {"Note", "Fav", "Link", "Image"}},
        {QStringLiteral("收藏"), {}, {}, {"Fav", "Image"}},
        {QStringLiteral("图片"), {}, {}, {"Image"}},
        {QStringLiteral("链接"), {}, {}, {"Link"}},
        {QStringLiteral("验证码"), {}, {}, {}},
        {group, {}, {}, {"Note"}},
        {group.toLower().replace(QStringLiteral("group:"), QStringLiteral("group:")), {}, {}, {"Note"}},
        {QStringLiteral("group:"), {}, {}, {}},
        {QStringLiteral("group:全部"), {}, {}, {}},
        {QStringLiteral("全部 "), {}, {}, {}},
        // Case-insensitive, across title, text and source, with no separator between them.
        {QStringLiteral("全部"), QStringLiteral("EXAMPLE.COM/a"), {}, {"Link"}},
        {QStringLiteral("全部"), QStringLiteral("safari"), {}, {"Note"}},
        {QStringLiteral("全部"), QStringLiteral("Favtwo"), {}, {"Fav"}},
        {QStringLiteral("全部"), QStringLiteral("  "), {}, {"Fav"}},
        {QStringLiteral("全部"), QStringLiteral("没有"), {}, {}},
        {QStringLiteral("全部"), {}, QStringLiteral("local"), {"Note", "Fav"}},
        {QStringLiteral("全部"), {}, QStringLiteral("device:D9"), {"Link", "Image"}},
        {QStringLiteral("收藏"), {}, QStringLiteral("device:D9"), {"Image"}},
        {QStringLiteral("全部"), {}, QStringLiteral("device:gone"), {}},
    };
    for (const Case& c : cases) {
        view().setFilter(c.filter);
        view().setQuery(c.query);
        view().chooseDevice(c.device ? QVariant(*c.device) : QVariant());
        EXPECT_EQ(titles(view().visible()), c.expected)
            << c.filter.toStdString() << " / " << c.query.toStdString() << " / " << c.device.value_or("nil").toStdString();
        EXPECT_EQ(view().rows().count(), c.expected.size());
    }
    // A key no chip carries leaves every chip unselected and keeps filtering.
    view().setFilter(group.toLower());
    int selected = 0;
    for (const QVariant& chip : view().filterBar().chips())
        selected += chip.toMap().value(QStringLiteral("selected")).toBool();
    EXPECT_EQ(selected, 0);
}

TEST_F(HistoryViewTest, SectionVisibilityFollowsFilterRecordsAndCodes)
{
    struct Case {
        bool records;
        bool code;
        QString filter;
        QString query;
        bool heading, inbox, rows, empty;
        QString emptyTitle;
    };
    const QString all = QStringLiteral("全部"), codes = QStringLiteral("验证码"), images = QStringLiteral("图片");
    const QString start = QStringLiteral("从一次复制开始"), nothing = QStringLiteral("没有符合条件的记录");
    const std::vector<Case> cases{
        {false, false, all, {}, false, false, false, true, start},
        {true, false, all, {}, true, false, true, false, {}},
        {true, false, all, QStringLiteral("zzz"), false, false, false, true, nothing},
        {true, true, all, {}, true, true, true, false, {}},
        {false, true, all, {}, true, true, false, false, {}},
        {true, true, codes, {}, false, true, false, false, {}},
        {false, false, codes, {}, false, true, false, false, {}},
        {true, true, images, {}, false, false, false, true, nothing},
    };
    for (const Case& c : cases) {
        makeShell(c.records ? std::vector<Clip>{record(QStringLiteral("A"))} : std::vector<Clip>{});
        VerificationInboxStore::clear(clock.now());
        clock.advance(std::chrono::seconds(2));
        if (c.code)
            VerificationInboxStore::capture(test::code(QStringLiteral("4821"), QStringLiteral("银行"), clock.now()),
                                            std::nullopt, std::nullopt, clock.now());
        view().setActive(true);
        view().setFilter(c.filter);
        view().setQuery(c.query);
        const std::string label = c.filter.toStdString() + " records=" + std::to_string(c.records) + " code=" +
                                  std::to_string(c.code) + " query=" + c.query.toStdString();
        EXPECT_EQ(view().headingVisible(), c.heading) << label;
        EXPECT_EQ(view().inboxVisible(), c.inbox) << label;
        EXPECT_EQ(view().recordsVisible(), c.rows) << label;
        EXPECT_EQ(view().emptyVisible(), c.empty) << label;
        if (c.empty) {
            EXPECT_EQ(view().emptyTitle(), c.emptyTitle) << label;
        }
        EXPECT_EQ(view().inbox().embedded(), c.filter == all) << label;
        shell.reset();
    }
}

TEST_F(HistoryViewTest, CopyPutsAnOwnCopyWithTheMarkerAndShowsItsMessage)
{
    Clip plain = record(QStringLiteral("Plain"));
    Clip synced = record(QStringLiteral("Synced"), Clip::Kind::link);
    synced.text = QStringLiteral("https://example.com");
    synced.cloudEventID = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    Clip picture = record(QStringLiteral("Picture"), Clip::Kind::image);
    makeShell({plain, synced, picture});

    view().copy(id(QStringLiteral("Plain")));
    EXPECT_EQ(pasteboard.string(), QStringLiteral("Plain 正文"));
    EXPECT_EQ(ClipboardEventMarker::event(pasteboard.data(Pasteboard::markerType)), id(QStringLiteral("Plain")));
    EXPECT_EQ(view().toast(), QStringLiteral("已复制"));
    // The own copy is not taken in again by the next scan.
    const std::size_t before = test::storedRecords().size();
    CaptureService::pasteboard(QStringLiteral("系统剪贴板"));
    EXPECT_EQ(test::storedRecords().size(), before);

    // A second copy within 1.5 s keeps the message 1.5 s from itself.
    clock.advance(std::chrono::milliseconds(1000));
    view().copy(id(QStringLiteral("Synced")));
    EXPECT_EQ(ClipboardEventMarker::event(pasteboard.data(Pasteboard::markerType)), *synced.cloudEventID);
    clock.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(view().toast(), QStringLiteral("已复制"));
    clock.advance(std::chrono::milliseconds(600));
    EXPECT_EQ(view().toast(), QString());

    // An image opens its detail and copies nothing.
    const std::int64_t count = pasteboard.changeCount();
    view().copy(id(QStringLiteral("Picture")));
    EXPECT_EQ(pasteboard.changeCount(), count);
    EXPECT_TRUE(view().detailOpen());
    EXPECT_EQ(view().selectedID(), id(QStringLiteral("Picture")));
    EXPECT_EQ(view().imageActionText(), QString());
    EXPECT_EQ(view().toast(), QString());
}

TEST_F(HistoryViewTest, FavouriteAndDeleteAreUserEditsTheShellSaves)
{
    makeShell({record(QStringLiteral("A")), record(QStringLiteral("B")), record(QStringLiteral("C"))});
    view().toggleFavorite(id(QStringLiteral("B")));
    EXPECT_TRUE(stored(QStringLiteral("B")).favorite);
    EXPECT_TRUE(test::storedRecords()[1].favorite);

    view().askDelete(id(QStringLiteral("A")));
    ASSERT_TRUE(view().deleting());
    // The question says which record goes.
    EXPECT_EQ(view().deletingNote(), "将删除“A”。");
    view().cancelDelete();
    EXPECT_FALSE(view().deleting());
    EXPECT_EQ(view().deletingNote(), "");
    EXPECT_EQ(test::storedRecords().size(), 3u);

    view().askDelete(id(QStringLiteral("A")));
    view().confirmDelete();
    EXPECT_FALSE(view().deleting());
    EXPECT_EQ(titles(test::storedRecords()), (QStringList{"B", "C"}));
    EXPECT_EQ(titles(shell->clips().records()), (QStringList{"B", "C"}));

    // The detail screen's delete goes the same way.
    view().openDetail(id(QStringLiteral("C")));
    view().deleteSelected();
    EXPECT_EQ(titles(test::storedRecords()), (QStringList{"B"}));
}

// The shell once saved every list it showed, loaded ones included, against the list before: a
// record another process deleted after a reload came back with the next change.
TEST_F(HistoryViewTest, AListLoadedFromTheStoreIsNeverSavedBack)
{
    makeShell({record(QStringLiteral("A")), record(QStringLiteral("B"))});
    const QString file = LocalHistory::store().historyPath();

    // A record arrives from elsewhere and comes in with a reload: the reload writes nothing.
    LocalHistory::store().capture(record(QStringLiteral("N")));
    const QDateTime afterCapture = QFileInfo(file).lastModified();
    const QByteArray bytes = test::fileBytes(file);
    shell->reloadBeat();
    ASSERT_EQ(titles(shell->clips().records()), (QStringList{"N", "A", "B"}));
    EXPECT_EQ(QFileInfo(file).lastModified(), afterCapture);
    EXPECT_EQ(test::fileBytes(file), bytes);

    // Another program deletes N; the user then favourites A in the list that still shows N.
    QProcess other;
    other.start(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_app_helper"), {QStringLiteral("delete"), id(QStringLiteral("N"))});
    ASSERT_TRUE(other.waitForFinished(60'000));
    ASSERT_EQ(QString::fromUtf8(other.readAllStandardOutput()).trimmed(), QStringLiteral("ok"));
    ASSERT_EQ(titles(test::storedRecords()), (QStringList{"A", "B"}));
    view().toggleFavorite(id(QStringLiteral("A")));

    // N stays deleted, A is a favourite, and the next reload shows the deletion.
    const auto records = test::storedRecords();
    EXPECT_EQ(titles(records), (QStringList{"A", "B"}));
    EXPECT_TRUE(records[0].favorite);
    shell->reloadBeat();
    EXPECT_EQ(titles(shell->clips().records()), (QStringList{"A", "B"}));

    // A record gone from the store (deleted elsewhere, or expired) leaves the shown list with the
    // next reload, and is not recorded as a deletion of this user.
    const QString gone = id(QStringLiteral("B"));
    QProcess again;
    again.start(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_app_helper"), {QStringLiteral("delete"), gone});
    ASSERT_TRUE(again.waitForFinished(60'000));
    const QByteArray afterDelete = test::fileBytes(file);
    shell->reloadBeat();
    EXPECT_EQ(titles(shell->clips().records()), (QStringList{"A"}));
    EXPECT_EQ(test::fileBytes(file), afterDelete);
}

TEST_F(HistoryViewTest, HistoryLinksResetTheListAndOpenTheRecord)
{
    makeShell({record(QStringLiteral("A")), record(QStringLiteral("Shot"), Clip::Kind::image)});
    QSignalSpy handled(&view(), &HistoryView::routeHandled);
    view().setQuery(QStringLiteral("x"));
    view().setFilter(QStringLiteral("图片"));
    view().chooseDevice(QStringLiteral("local"));
    view().openImport();
    view().openDeviceSheet();
    view().setSearchFocused(true);

    const QString shot = id(QStringLiteral("Shot"));
    shell->setSelectedTab(2);
    shell->openURL(QStringLiteral("tavrin://history?record=") + shot + QStringLiteral("&action=share"));
    EXPECT_EQ(shell->selectedTab(), 0);
    EXPECT_EQ(view().query(), QString());
    EXPECT_EQ(view().filter(), QStringLiteral("全部"));
    EXPECT_FALSE(view().sourceDevice().has_value());
    EXPECT_FALSE(view().importing());
    EXPECT_FALSE(view().choosingDevice());
    EXPECT_FALSE(view().searchFocused());
    EXPECT_EQ(view().selectedID(), shot);
    EXPECT_EQ(view().imageActionText(), QStringLiteral("share"));
    const QString first = view().detailPresentationID();
    ASSERT_EQ(handled.size(), 1);
    EXPECT_EQ(handled[0][0].toString(), shot);
    EXPECT_TRUE(handled[0][1].toBool());

    // The same link again makes a new detail screen.
    shell->openURL(QStringLiteral("tavrin://history?record=") + shot);
    EXPECT_NE(view().detailPresentationID(), first);
    EXPECT_EQ(view().imageActionText(), QString());

    // A link without a record closes the detail and says nothing.
    shell->openURL(QStringLiteral("tavrin://history"));
    EXPECT_FALSE(view().detailOpen());
    EXPECT_EQ(view().toast(), QString());

    // A record that is gone: no detail, a message that stays until a copy's message is cleared.
    shell->openURL(QStringLiteral("tavrin://history?record=") + Uuid::upperText(QUuid::createUuid()));
    EXPECT_FALSE(view().detailOpen());
    EXPECT_EQ(view().toast(), QStringLiteral("这条记录已不存在"));
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(view().toast(), QStringLiteral("这条记录已不存在"));

    // Anything else changes nothing.
    shell->setSelectedTab(1);
    for (const char* url : {"https://example.com", "tavrin://devices", "TAVRIN://history", "tavrin://history?record=nope"})
        shell->openURL(QString::fromLatin1(url));
    EXPECT_EQ(shell->selectedTab(), 1);
    EXPECT_EQ(handled.size(), 4);
}

TEST_F(HistoryViewTest, DetailAndImportSheetsWorkOnTheShellsList)
{
    makeShell({record(QStringLiteral("A")), record(QStringLiteral("B"))});
    EXPECT_EQ(view().property("detail").value<QObject*>(), nullptr);
    view().openDetail(id(QStringLiteral("B")));
    auto* detail = qobject_cast<ClipDetail*>(view().property("detail").value<QObject*>());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->clip().title, QStringLiteral("B"));

    // The same link twice gives a new screen each time.
    shell->openURL(QStringLiteral("tavrin://history?record=") + id(QStringLiteral("A")));
    auto* first = view().property("detail").value<QObject*>();
    shell->openURL(QStringLiteral("tavrin://history?record=") + id(QStringLiteral("A")));
    EXPECT_NE(view().property("detail").value<QObject*>(), first);

    // Deleting in the detail screen removes the record through the shell's list and closes it.
    detail = qobject_cast<ClipDetail*>(view().property("detail").value<QObject*>());
    detail->requestDelete();
    detail->confirmDeletion();
    QCoreApplication::processEvents();
    EXPECT_EQ(titles(test::storedRecords()), (QStringList{"B"}));
    EXPECT_FALSE(view().detailOpen());
    EXPECT_EQ(view().property("detail").value<QObject*>(), nullptr);

    // Text added in the import sheet is stored once and shown; the sheet closes itself.
    view().openImport();
    auto* importer = qobject_cast<ImportView*>(view().property("importer").value<QObject*>());
    ASSERT_NE(importer, nullptr);
    importer->setText(QStringLiteral("  手动添加的文字  "));
    importer->add();
    EXPECT_FALSE(view().importing());
    EXPECT_EQ(view().property("importer").value<QObject*>(), nullptr);
    ASSERT_EQ(shell->clips().records().size(), 2u);
    EXPECT_EQ(shell->clips().records()[0].text, QStringLiteral("手动添加的文字"));
    EXPECT_EQ(shell->clips().records()[0].source, QStringLiteral("手动导入"));
    EXPECT_EQ(test::storedRecords().size(), 2u);
}

TEST_F(HistoryViewTest, TheSourceMarkCallsThisDeviceAComputer)
{
    makeShell({record(QStringLiteral("Here")),
               record(QStringLiteral("There"), Clip::Kind::text, QStringLiteral("desktopcomputer"), QStringLiteral("工作电脑"), QStringLiteral("D1"))});
    const ClipRowModel& rows = view().rows();
    EXPECT_EQ(rows.data(rows.index(0), ClipRowModel::SourceLabelRole).toString(), "本机电脑");
    EXPECT_EQ(rows.data(rows.index(1), ClipRowModel::SourceLabelRole).toString(), "来源电脑");
}

TEST_F(HistoryViewTest, RowsFollowANewListAndResetOnlyWhenWhatTheyShowChanged)
{
    Clip fav = record(QStringLiteral("Fav"));
    fav.favorite = true;
    makeShell({record(QStringLiteral("Plain")), fav});
    view().setFilter(ClipFilter::favorites);
    const ClipRowModel& rows = view().rows();
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    const auto title = [&](int row) { return rows.data(rows.index(row), ClipRowModel::TitleRole).toString(); };
    ASSERT_EQ(rows.count(), 1);

    // A record outside the filter changed, and the list it lived in is gone: same row, no reset.
    std::vector<Clip> next = shell->clips().records();
    next[0].title = QStringLiteral("Plain, edited");
    ASSERT_TRUE(shell->clips().adopt(next));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(title(0), QStringLiteral("Fav"));

    // The shown record changed at the same position: the row shows the new title.
    next[1].title = QStringLiteral("Fav, edited");
    ASSERT_TRUE(shell->clips().adopt(next));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(title(0), QStringLiteral("Fav, edited"));

    // A new record in front moves the shown one to another position in the list.
    next.insert(next.begin(), record(QStringLiteral("New")));
    ASSERT_TRUE(shell->clips().adopt(next));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(title(0), QStringLiteral("Fav, edited"));
    view().setFilter(ClipFilter::all);
    EXPECT_EQ(titles(view().visible()), (QStringList{"New", "Plain, edited", "Fav, edited"}));
}

TEST_F(HistoryViewTest, DeviceSheetNamesOrdersAndCounts)
{
    qputenv("TAVRIN_DEVICE_NAME", "测试机");
    auto remote = [](QString title, QString label, QString device, Clip::Kind kind = Clip::Kind::text) {
        return record(title, kind, QStringLiteral("desktopcomputer"), label, device);
    };
    Clip legacyBlank = record(QStringLiteral("L1"), Clip::Kind::text, QStringLiteral("laptopcomputer"), QStringLiteral("  "));
    Clip generic = remote(QStringLiteral("G"), QStringLiteral("来源电脑"), QStringLiteral("DG"));
    makeShell({record(QStringLiteral("Here")), remote(QStringLiteral("T10"), QStringLiteral("Mac 10"), QStringLiteral("D10")),
               remote(QStringLiteral("T9"), QStringLiteral("Mac 9"), QStringLiteral("D9"), Clip::Kind::image),
               remote(QStringLiteral("T9b"), QStringLiteral("Mac 9"), QStringLiteral("D9b")),
               remote(QStringLiteral("T9again"), QStringLiteral("Mac 9"), QStringLiteral("D9")), legacyBlank, generic});
    VerificationInboxStore::capture(test::code(QStringLiteral("1111"), QStringLiteral("银行"), clock.now(), QStringLiteral("D9")),
                                    std::nullopt, std::nullopt, clock.now());
    VerificationInboxStore::capture(test::code(QStringLiteral("2222"), QStringLiteral("邮箱"), clock.now()), std::nullopt,
                                    std::nullopt, clock.now());
    view().setActive(true);

    auto rows = [&] {
        std::vector<std::tuple<QString, int, bool>> out;
        for (const QVariant& v : view().deviceOptions()) {
            const QVariantMap m = v.toMap();
            out.emplace_back(m[QStringLiteral("name")].toString(), m[QStringLiteral("count")].toInt(),
                             m[QStringLiteral("selected")].toBool());
        }
        return out;
    };
    // Under "全部": codes of the device plus all its records.
    using Row = std::tuple<QString, int, bool>;
    EXPECT_EQ(rows(), (std::vector<Row>{{"全部设备", 9, true}, {"测试机", 1, false}, {"未命名设备", 1, false},
                                        {"Mac 9", 3, false}, {"Mac 9", 1, false}, {"Mac 10", 1, false},
                                        {"未命名设备", 1, false}}));
    // Under "验证码" codes alone, under "图片" all of a device's records.
    view().setFilter(QStringLiteral("验证码"));
    EXPECT_EQ(std::get<1>(rows()[0]), 2);
    EXPECT_EQ(std::get<1>(rows()[3]), 1);
    EXPECT_EQ(std::get<1>(rows()[1]), 0);
    view().setFilter(QStringLiteral("图片"));
    EXPECT_EQ(std::get<1>(rows()[0]), 7);
    EXPECT_EQ(std::get<1>(rows()[3]), 2);

    // Choosing a row narrows the list and the button shows the device in the tint.
    view().setFilter(QStringLiteral("全部"));
    view().openDeviceSheet();
    view().chooseDevice(QStringLiteral("device:D9"));
    EXPECT_FALSE(view().choosingDevice());
    EXPECT_EQ(titles(view().visible()), (QStringList{"T9", "T9again"}));
    EXPECT_EQ(view().visibleCodes().size(), 1u);
    EXPECT_EQ(view().deviceTitle(), QStringLiteral("Mac 9"));
    EXPECT_EQ(view().deviceSymbol(), QStringLiteral("desktopcomputer"));
    EXPECT_TRUE(view().deviceActive());
    EXPECT_TRUE(std::get<2>(rows()[3]));

    // Its records deleted, the key stays chosen: its codes still show.
    for (const QString& t : {QStringLiteral("T9"), QStringLiteral("T9again")}) {
        view().askDelete(id(t));
        view().confirmDelete();
    }
    EXPECT_TRUE(view().visible().empty());
    EXPECT_EQ(view().visibleCodes().size(), 1u);
    EXPECT_EQ(view().deviceTitle(), QStringLiteral("未命名设备"));
    EXPECT_EQ(view().deviceSymbol(), QStringLiteral("desktopcomputer"));
    EXPECT_TRUE(view().deviceActive());

    view().chooseDevice(QVariant());
    EXPECT_FALSE(view().deviceActive());
    EXPECT_EQ(view().deviceTitle(), QStringLiteral("全部设备"));
    EXPECT_EQ(view().deviceSymbol(), QStringLiteral("laptopcomputer.and.iphone"));
    view().chooseDevice(QStringLiteral("local"));
    EXPECT_EQ(view().deviceTitle(), QStringLiteral("测试机"));
    EXPECT_EQ(view().deviceSymbol(), QStringLiteral("iphone"));

    // Only this machine's records: two rows, the second with its badge.
    shell.reset();
    makeShell({record(QStringLiteral("Only"))});
    VerificationInboxStore::clear(clock.now());
    const auto only = DeviceFilter::options(std::nullopt, QStringLiteral("全部"), shell->clips().records(), {}, {}, clock.now());
    ASSERT_EQ(only.size(), 2u);
    EXPECT_TRUE(only[1].local);
    EXPECT_FALSE(only[0].local);
}

TEST_F(HistoryViewTest, InboxPollsOnlyWhileActiveUnderItsFiltersAndStopsAfterAFailure)
{
    makeShell({record(QStringLiteral("A"))});
    view().setActive(true);
    EXPECT_TRUE(view().visibleCodes().empty());
    VerificationInboxStore::capture(test::code(QStringLiteral("5150"), QStringLiteral("游戏"), clock.now()), std::nullopt,
                                    std::nullopt, clock.now());
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(view().visibleCodes().size(), 1u);

    // Another filter: no polling, no codes.
    view().setFilter(QStringLiteral("链接"));
    VerificationInboxStore::capture(test::code(QStringLiteral("6160"), QStringLiteral("网盘"), clock.now()), std::nullopt,
                                    std::nullopt, clock.now());
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(view().verificationState().records.size(), 1u);

    // Inactive: no polling either.
    view().setFilter(QStringLiteral("验证码"));
    EXPECT_EQ(view().verificationState().records.size(), 2u);
    view().setActive(false);
    VerificationInboxStore::capture(test::code(QStringLiteral("7170"), QStringLiteral("商城"), clock.now()), std::nullopt,
                                    std::nullopt, clock.now());
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(view().verificationState().records.size(), 2u);

    // A change notification of this process reads once whatever the phase.
    NotificationCenter::defaultCenter().post(NotificationName::verificationInboxChanged);
    QCoreApplication::processEvents();
    EXPECT_EQ(view().verificationState().records.size(), 3u);

    // An inbox file left as it was is not read again.
    view().setActive(true);
    const QByteArray key = *SecureKeychain::get(VerificationInboxStore::keyAccount, true);
    SecureKeychain::set(QByteArray(32, 'x'), VerificationInboxStore::keyAccount, true);
    clock.advance(std::chrono::seconds(2));
    EXPECT_FALSE(view().codeToast().isError());
    SecureKeychain::set(key, VerificationInboxStore::keyAccount, true);

    // A read failure (a file this key cannot open): one error toast, then no more reads until the
    // filter or the phase changes.
    const QString inboxPath = VerificationInboxStore::directory() + u'/' + VerificationInboxStore::inboxFileName;
    QFile inbox(inboxPath);
    ASSERT_TRUE(inbox.open(QIODevice::ReadOnly));
    const QByteArray sealed = inbox.readAll();
    inbox.close();
    SecureKeychain::set(QByteArray(32, 'x'), VerificationInboxStore::keyAccount, true);
    FileProtection::writeAtomically(inboxPath, sealed); // the same bytes, a new file
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(view().codeToast().isError());
    const QString failure = view().codeToast().message();
    EXPECT_FALSE(failure.isEmpty());
    SecureKeychain::set(key, VerificationInboxStore::keyAccount, true);
    VerificationInboxStore::capture(test::code(QStringLiteral("8180"), QStringLiteral("外卖"), clock.now()), std::nullopt,
                                    std::nullopt, clock.now());
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(view().verificationState().records.size(), 3u);
    view().setFilter(QStringLiteral("全部"));
    EXPECT_EQ(view().verificationState().records.size(), 4u);
}

} // namespace
} // namespace tavrin
