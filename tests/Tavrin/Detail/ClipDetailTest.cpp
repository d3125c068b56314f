// The detail sheet's view model on the real encrypted store of a private container, with real text
// recognition and a real Pictures folder; the photo permission answers are scripted.
#include "Platform/System/OperatingSystem.h"
#include "support/Doubles/ManualClock.h"
#include "support/Doubles/MemoryPasteboard.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Photos/PicturesFolder.h"
#include "Platform/Recognition/TesseractRecognizer.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipboardEventMarker.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Tavrin/Detail/ClipDetail.h"
#include "Tavrin/Shell/AppWindow.h"
#include "TavrinKit/SymbolIcons.h"
#include "TavrinKit/SymbolImages.h"
#include "support/PrivateContainer.h"
#include "support/ScreenCapture.h"
#include "support/TextImage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using Authorization = PhotoLibrary::Authorization;

// The initializer runs once, before any test starts, so the tests in this binary work in one
// container and one history store. That is why SetUp has to empty the store. The pointer is not
// read again, hence the attribute.
[[maybe_unused]] auto* const container = test::addPrivateContainer();

// A well-formed identifier that belongs to no record made here, so a marker holding it can only
// have come from a record's cloudEventID and not from the fallback to the record's own id.
const QString eventA = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Encodes in memory through a QBuffer that writes straight into the returned array. A failed
// encoding is reported with EXPECT because the ASSERT macros return without a value and so cannot
// be used in a function that returns one.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

// Draws a repeatable gradient in which no channel can pass 255: red runs from 40 to 199 and green
// from 90 to 209. Pixel (170, 130), for example, gets red 40 + 10 = 50 and green 90 + 10 = 100.
// The tests recognise a picture by its size, so they pick distinctive widths and heights.
QByteArray picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(40 + x % 160, 90 + y % 120, 200));
    return png(image);
}

// The photo library's answers are the phone's; adding writes into a real folder.
class ScriptedPhotoLibrary final : public PhotoLibrary {
public:
    explicit ScriptedPhotoLibrary(const QString& folder) : pictures(folder) {}
    Authorization requestAddOnlyAuthorization() override
    {
        // Counted before the answer is given, so a count that has not moved proves that permission
        // was not even asked for.
        ++requests;
        return status;
    }
    // A refusal short-circuits before the folder is touched, so a refused add leaves no file
    // behind.
    bool add(const QImage& image) override { return !refuseAdd && pictures.add(image); }
    QUrl settingsUrl() const override { return pictures.settingsUrl(); }

    Authorization status = Authorization::authorized;
    bool refuseAdd = false;
    int requests = 0;
    PicturesFolder pictures;
};

// Fixture that gives each test an empty history, its own pasteboard, clock and folder, and builds
// views wired to them. The callbacks handed to a view capture the fixture, so a view must not
// outlive the test body that made it.
class ClipDetailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        // The store outlives a single test, so records and groups from the previous one are
        // dropped here. Several tests address records.front() or groups by index and would
        // otherwise pick up leftovers.
        LocalHistory::store().transaction([](HistoryState& state) {
            state.records.clear();
            state.groups.clear();
        });
        Pasteboard::setGeneral(&board);
    }
    // The general pasteboard points at a member of this fixture, so it has to be unset before the
    // members are destroyed.
    void TearDown() override { Pasteboard::setGeneral(nullptr); }

    // A function-local static: built by the first test that asks for services and then shared by
    // the later ones in the process.
    static TextRecognizer& recognizer()
    {
        static TesseractRecognizer shared;
        return shared;
    }

    ClipDetail::Services services()
    {
        // The opener records the address before it answers, so a refused opening is also found in
        // opened. It reads browserAccepts at call time, so a test can flip the flag after the view
        // exists.
        return {clock, recognizer(), photos, [this](const QUrl& url) {
                    opened.append(url);
                    return browserAccepts;
                }};
    }

    // Inserts at the front, so the record stored last is records.front(). Nothing is merged:
    // storing a changed copy of a record adds a second entry with the same id ahead of the first.
    Clip stored(Clip clip)
    {
        LocalHistory::store().transaction([&](HistoryState& state) { state.records.insert(state.records.begin(), clip); });
        return clip;
    }
    // The record's own title is cut to 20 UTF-16 units, which is shorter than the 48 characters
    // the view's header may show. A header taken from that title instead of the text would fail
    // the title cases.
    Clip text(const QString& text, Clip::Kind kind = Clip::Kind::text)
    {
        return stored(Clip(text.left(20), text, kind, QStringLiteral("备忘录"), QStringLiteral("刚刚"),
                           QStringLiteral("iphone")));
    }
    // Goes through the real import, so the record names a picture file that the store can hand
    // back.
    Clip image(const QByteArray& bytes) { return stored(LocalHistory::importPhoto(bytes)); }
    // Only the returned copy is pointed at a missing file. The record in the store keeps its
    // readable picture, so the loss is visible only to a view built from the returned clip.
    Clip lostImage()
    {
        Clip clip = image(picture(4, 4));
        clip.imageFile = Uuid::upperText(Uuid::random()) + QStringLiteral(".png"); // no such blob
        return clip;
    }

    // The deletion callback does nothing but count, so a record that vanishes from the store could
    // only have been removed by the view itself.
    std::unique_ptr<ClipDetail> detail(const Clip& clip,
                                       std::optional<ClipboardRoute::ImageAction> action = std::nullopt)
    {
        return std::make_unique<ClipDetail>(clip, action, [this] { ++deletions; }, services());
    }

    // Gives an empty map when the key is absent, and its "enabled" then reads as false. An absent
    // button and a disabled one look alike here, so tests about presence use actionKeys instead.
    static QVariantMap action(const ClipDetail& view, const QString& key)
    {
        for (const QVariant& entry : view.actions())
            if (entry.toMap().value("key").toString() == key)
                return entry.toMap();
        return {};
    }
    static QStringList actionKeys(const ClipDetail& view)
    {
        QStringList keys;
        for (const QVariant& entry : view.actions())
            keys.append(entry.toMap().value("key").toString());
        return keys;
    }
    // The spy starts listening only when this is called, so it has to be called while the
    // operation is still running, before control returns to the event loop. A signal sent earlier
    // is missed and the wait fails after its full two minutes. Tests whose operation may finish at
    // once attach their own spy first.
    static bool waitForOperation(ClipDetail& view)
    {
        QSignalSpy finished(&view, &ClipDetail::operationFinished);
        return finished.wait(120000);
    }
    // A folder that does not exist lists as empty, so the cases that save nothing need no folder.
    // Names are sorted to keep the order stable.
    QStringList savedPictures() const
    {
        return QDir(files.filePath("Pictures")).entryList({"*.png"}, QDir::Files, QDir::Name);
    }

    // Has to stay declared ahead of photos, whose initializer takes its path from this directory.
    // Members are built in declaration order.
    QTemporaryDir files;
    ManualClock clock;
    MemoryPasteboard board;
    ScriptedPhotoLibrary photos{files.filePath("Pictures")};
    QList<QUrl> opened;
    bool browserAccepts = true;
    int deletions = 0;
};

// The header uses the trimmed first line only: a text that starts with a line break counts as
// empty even when its second line has words. The title is cut after 48 visible characters and then
// gets an ellipsis, while the count covers the whole first line in Unicode scalars. The two units
// differ, so a title can stay uncut although the count is above 48.
TEST_F(ClipDetailTest, TitleAndFirstLineCountFollowTheStoredText)
{
    struct Case {
        QString text;
        QString title;
        QString count;
    };
    const QString a48(48, QLatin1Char('a'));
    // The family emoji is three people and two joiners, five scalars, so with 47 letters the count
    // is 5 + 47 = 52 while the title has 1 + 47 = 48 characters and stays whole. The flag is two
    // scalars, and with a space and two Han characters that makes five. In the line ending with
    // \r\n, the carriage return is trimmed along with the spaces.
    const std::vector<Case> cases{
        {"", "空白内容", "首行 0 字"},
        {" \t\n  ", "空白内容", "首行 0 字"},
        {"\n第二行才有字", "空白内容", "首行 0 字"},
        {"  标题  \r\n正文", "标题", "首行 2 字"},
        {a48, a48, "首行 48 字"},
        {a48 + "b", a48 + "…", "首行 49 字"},
        {QString(48, QChar(u'字')) + "末尾", QString(48, QChar(u'字')) + "…", "首行 50 字"},
        // One family emoji is five scalars; the title cut counts it as one character.
        {QString::fromUtf8("👨‍👩‍👧") + QString(47, QLatin1Char('x')), QString::fromUtf8("👨‍👩‍👧") + QString(47, QLatin1Char('x')),
         "首行 52 字"},
        {QString::fromUtf8("🇨🇳 国旗"), QString::fromUtf8("🇨🇳 国旗"), "首行 5 字"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        auto view = detail(text(c.text));
        EXPECT_EQ(view->title(), c.title);
        EXPECT_EQ(view->firstLineCount(), c.count);
        view->setDraft(QStringLiteral("完全不同的首行"));
        EXPECT_EQ(view->title(), c.title) << "edits leave the header alone";
    }
}

// The button size follows the kind of the record: 64 for text, 60 for a link, 56 for a picture. It
// does not follow the number of buttons, since a link whose draft is no longer an address loses a
// button and keeps 60.
TEST_F(ClipDetailTest, HeaderBodyAndRowsByKind)
{
    Clip favourite = text("收藏的内容");
    // Changed after storing, so the labels below can only come from the clip handed to the view
    // and not from the stored record.
    favourite.favorite = true;
    favourite.formats = std::map<QString, QByteArray>{{"HTML Format", "<b>x</b>"}, {"Rich Text Format", "{\\rtf1}"}};
    auto view = detail(favourite);
    EXPECT_EQ(view->favoriteLabel(), "已收藏");
    EXPECT_EQ(view->formatLabel(), "富文本 / HTML · RTF");
    EXPECT_EQ(view->bodyNote(), "仅用于本次复制 · 关闭后丢弃修改");
    EXPECT_EQ(actionKeys(*view), (QStringList{"copy", "delete"}));
    EXPECT_EQ(view->actionDiameter(), 64);

    auto link = detail(text("https://example.com", Clip::Kind::link));
    EXPECT_EQ(link->favoriteLabel(), "未收藏");
    EXPECT_EQ(link->formatLabel(), "链接 / 纯文本");
    EXPECT_EQ(actionKeys(*link), (QStringList{"copy", "openLink", "delete"}));
    EXPECT_EQ(link->actionDiameter(), 60);

    // The qualified name is needed because the variable being declared is already in scope in its
    // own initializer and hides the function of the same name.
    auto picture = detail(image(::tavrin::picture(30, 20)));
    EXPECT_EQ(picture->title(), "图片 · 30 × 20");
    EXPECT_TRUE(picture->firstLineCount().isEmpty());
    EXPECT_EQ(picture->formatLabel(), "PNG 图片");
    EXPECT_EQ(picture->bodyNote(), "图片可通过系统分享发送，或存入照片后使用。");
    EXPECT_FALSE(picture->imageSource().isEmpty());
    // The source has to be a local file that decodes as it is, since the reader here opens it
    // without going through the store.
    EXPECT_EQ(QImageReader(picture->imageSource().toLocalFile()).size(), QSize(30, 20));
    EXPECT_EQ(actionKeys(*picture), (QStringList{"share", "save", "copyText", "delete"}));
    EXPECT_EQ(picture->actionDiameter(), 56);

    // An image record without any picture file gets the note for samples instead of the one about
    // sharing.
    Clip sample("图片", "图片", Clip::Kind::image, "照片", "刚刚", "iphone");
    EXPECT_EQ(detail(sample)->bodyNote(), "当前为示例图片。");

    // Every action symbol has an icon in the installed theme.
    AppWindow::registerTypes();
    for (const ClipDetail* screen : {view.get(), link.get(), picture.get()})
        for (const QVariant& entry : screen->actions())
            EXPECT_FALSE(SymbolImages::themeIcon(entry.toMap().value("iconName").toString(), 32).isNull())
                << entry.toMap().value("symbol").toString().toStdString();
}

// The address is judged on the current draft. Plain spaces around it are dropped, but a tab, a
// line break or a zero-width space makes the draft no link at all. A host is required, and the
// scheme must be http or https in either letter case.
TEST_F(ClipDetailTest, WebLinkFollowsTheDraft)
{
    struct Case {
        QString draft;
        bool link;
    };
    const std::vector<Case> cases{
        {"https://example.com/a?b=1", true},
        {"  http://example.com/  ", true},
        {"\thttp://example.com/", false},
        {"HTTPS://EXAMPLE.COM", true},
        {"ftp://example.com/file", false},
        {"https://example.com\n", false},
        {"https://example.com/\u200Bx", false},
        {"https://", false},
        {"example.com", false},
        {"https://exa mple.com", false},
        {"https://example.com/" + QString(16'384 - 20, QLatin1Char('a')), true},
        {"https://example.com/" + QString(16'384 - 19, QLatin1Char('a')), false},
    };
    // One view goes through all the drafts, so the notice and the button have to come back as well
    // as disappear when the draft changes.
    auto view = detail(text("https://example.com", Clip::Kind::link));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draft.left(60).toStdString());
        view->setDraft(c.draft);
        EXPECT_EQ(view->webLink().has_value(), c.link);
        EXPECT_EQ(view->showsLinkNotice(), !c.link);
        EXPECT_EQ(actionKeys(*view).contains("openLink"), c.link);
        EXPECT_EQ(view->actionDiameter(), 60);
    }
    // A text record never shows the notice nor the open-link button.
    auto plain = detail(text("https://example.com 是网址"));
    plain->setDraft("https://example.com");
    EXPECT_FALSE(plain->showsLinkNotice());
    EXPECT_FALSE(actionKeys(*plain).contains("openLink"));
}

// The stored text has spaces around it and a non-ASCII path, so a correct host shows that the text
// was trimmed and parsed before it was handed over. Success is silent; only a refused opening
// shows a message.
TEST_F(ClipDetailTest, OpenLinkHandsTheAddressToTheDesktop)
{
    auto view = detail(text(" https://example.com/路径 ", Clip::Kind::link));
    view->trigger("openLink");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].host(), "example.com");
    EXPECT_FALSE(view->hasToast());

    browserAccepts = false;
    view->trigger("openLink");
    EXPECT_EQ(view->toastMessage(), "无法打开默认浏览器，请检查系统设置");
    EXPECT_TRUE(view->toastIsError());
}

// A copy carries the edited text together with an event marker: the record's cloudEventID when it
// has one, otherwise the record's own id in upper case. The stored text stays as it was.
TEST_F(ClipDetailTest, CopyPutsTheDraftWithTheRecordsEventOnTheClipboard)
{
    struct Case {
        const char* name;
        std::optional<QString> cloudEvent;
    };
    for (const Case& c : {Case{"received", eventA}, Case{"local", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        Clip record = text("原文");
        record.cloudEventID = c.cloudEvent;
        // Stored a second time so that the entry at the front carries the event. The one added by
        // text() was written before the field was set.
        record = stored(record);
        auto view = detail(record);
        view->setDraft("改过的文字");
        view->copy();
        EXPECT_EQ(board.string(), "改过的文字");
        EXPECT_EQ(ClipboardEventMarker::event(board.data(Pasteboard::markerType)),
                  c.cloudEvent.value_or(Uuid::upperText(record.id)));
        EXPECT_TRUE(view->copied());
        EXPECT_EQ(view->toastMessage(), "已复制");
        EXPECT_FALSE(view->toastIsError());
        EXPECT_EQ(action(*view, "copy").value("symbol").toString(), "checkmark");
        EXPECT_EQ(action(*view, "copy").value("accessibilityLabel").toString(), "已复制，再次复制");
        EXPECT_EQ(LocalHistory::store().snapshot().records.front().text, "原文") << "the draft is never stored";
    }

    Clip broken = text("坏的事件");
    // Set on the local copy only. An identifier that is not a UUID must stop the copy before the
    // clipboard is written, which the unchanged change count proves; the button keeps its normal
    // label too.
    broken.cloudEventID = QStringLiteral("not-a-uuid");
    auto view = detail(broken);
    const auto before = board.changeCount();
    view->copy();
    EXPECT_EQ(view->toastMessage(), "复制事件标识无效");
    EXPECT_TRUE(view->toastIsError());
    EXPECT_FALSE(view->copied());
    EXPECT_EQ(action(*view, "copy").value("accessibilityLabel").toString(), "复制内容");
    EXPECT_EQ(board.changeCount(), before);
}

// On the manual clock the first message appears at 0 s and the second at 2 s. At 3.5 s the first
// one's three seconds are over but the banner must stay; at 4.999 s it is still there, and at 5 s,
// three seconds after the second message, it goes.
TEST_F(ClipDetailTest, TheBannerStaysThreeSecondsFromTheLatestMessage)
{
    auto view = detail(text("计时"));
    view->copy();
    const auto first = view->toast()->id;
    clock.advance(2s);
    view->copy();
    EXPECT_NE(view->toast()->id, first) << "a second copy is a new message";
    clock.advance(1500ms);
    EXPECT_TRUE(view->hasToast()) << "the first message's timer does not clear the second";
    clock.advance(1499ms);
    EXPECT_TRUE(view->hasToast());
    clock.advance(1ms);
    EXPECT_FALSE(view->hasToast());
}

// A record without a device name is shown as coming from this device, with the system name in the
// note. A record with its own device name and platform shows those and is not flagged as local.
TEST_F(ClipDetailTest, InformationRowsAndSize)
{
    Clip withTime = text("hello world!");
    withTime.deviceName = std::nullopt;
    auto view = detail(withTime);
    const auto rows = view->information();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (ClipDetail::InformationRow{"来源设备", "测试机", OperatingSystem::prettyName() + " · 本机", QString("iphone")}));
    EXPECT_EQ(rows[1], (ClipDetail::InformationRow{"来源 App", "备忘录", std::nullopt, std::nullopt}));
    EXPECT_EQ(rows[2].title, "复制时间");
    EXPECT_EQ(rows[2].value, ClipPresentation::copyTimeLabel(withTime));
    EXPECT_EQ(rows[3], (ClipDetail::InformationRow{"内容格式", "纯文本", QString("全文 12 字"), std::nullopt}));
    EXPECT_TRUE(view->informationRows()[0].toMap().value("localDevice").toBool());
    EXPECT_EQ(view->sizeTitle(), "内容大小");
    // The twelve characters are plain ASCII, one byte each in UTF-8, so the character count in the
    // format row and the byte count here are both 12.
    EXPECT_EQ(view->sizeValue(), "12 字节 · UTF-8");
    view->setDraft("四个汉字");
    EXPECT_EQ(view->sizeValue(), "12 字节 · UTF-8") << "the size follows the draft";
    // The draft now has four characters, so a note computed from it would read 4 instead of 12.
    EXPECT_EQ(view->information()[3].note, "全文 12 字") << "the note follows the stored text";

    Clip remote("来自电脑", "来自电脑", Clip::Kind::text, "Finder", "刚刚", "laptopcomputer");
    // Without a capture time the row for it is left out altogether, so the format row moves up
    // from index 3 to index 2.
    remote.capturedAt = std::nullopt;
    remote.deviceName = QStringLiteral("书房的电脑");
    remote.originPlatform = QStringLiteral("macOS");
    auto other = detail(remote);
    const auto three = other->information();
    ASSERT_EQ(three.size(), 3u) << "no copy time, no row";
    EXPECT_EQ(three[0], (ClipDetail::InformationRow{"来源设备", "书房的电脑", QString("macOS"), QString("laptopcomputer")}));
    EXPECT_EQ(three[2].title, "内容格式");
    const QVariantMap device = other->informationRows()[0].toMap();
    EXPECT_FALSE(device.value("localDevice").toBool());
    EXPECT_EQ(device.value("iconName").toString(), SymbolIcons::iconName("laptopcomputer"));

    const Clip photo = image(picture(117, 253));
    auto pictureView = detail(photo);
    // The expected size is measured on the file itself, so the test does not depend on how tightly
    // the PNG encoder packs. The label divides by 1024 and keeps one decimal: 1536 bytes would
    // read 1.5 KiB.
    const qint64 bytes = QFileInfo(LocalHistory::imageURL(*photo.imageFile)).size();
    EXPECT_EQ(pictureView->sizeTitle(), "图片尺寸与大小");
    EXPECT_EQ(pictureView->sizeValue(), "117 × 253 px · " + QString::asprintf("%.1f", bytes / 1024.0) + " KiB");
    EXPECT_EQ(pictureView->information().back(), (ClipDetail::InformationRow{"内容格式", "PNG 图片", std::nullopt, std::nullopt}));

    // When the picture cannot be read, the heading keeps the image wording but the value falls
    // back to the UTF-8 size of the record's text, and the format label no longer claims PNG.
    const Clip lost = lostImage();
    auto lostView = detail(lost);
    EXPECT_EQ(lostView->sizeTitle(), "图片尺寸与大小");
    EXPECT_EQ(lostView->sizeValue(), QString::number(lost.text.toUtf8().size()) + " 字节 · UTF-8");
    EXPECT_EQ(lostView->formatLabel(), "图片");
    EXPECT_TRUE(lostView->imageSource().isEmpty());
}

// The switches work on the view's own selection, which load() fills, and each change is written to
// the stored record with the same id. The clip handed in serves only as the starting point.
TEST_F(ClipDetailTest, GroupSwitchesWriteTheRecordsGroups)
{
    HistoryStore& store = LocalHistory::store();
    store.createGroup("工作");
    store.createGroup("家庭");
    const auto groups = store.snapshot().groups;
    Clip record = text("分组的记录");
    record.groupIDs = QList<QUuid>{groups[1].id};
    // text() has already stored the record without a group, so that entry is replaced in place.
    // Storing it again would leave two entries with the same id.
    LocalHistory::store().transaction([&](HistoryState& state) { state.records.front() = record; });

    auto view = detail(record);
    EXPECT_TRUE(view->groups().isEmpty()) << "nothing before the screen is shown";
    view->load();
    ASSERT_EQ(view->groups().size(), 2);
    EXPECT_EQ(view->groups()[0].toMap().value("name").toString(), "工作");
    EXPECT_FALSE(view->groups()[0].toMap().value("on").toBool());
    EXPECT_TRUE(view->groups()[1].toMap().value("on").toBool());

    view->setGroup(Uuid::upperText(groups[0].id), true);
    auto storedGroups = store.snapshot().records.front().groupIDs;
    ASSERT_TRUE(storedGroups);
    // Compared as sets, because the order in which groups are written is not part of the contract.
    EXPECT_EQ(QSet<QUuid>(storedGroups->begin(), storedGroups->end()), (QSet<QUuid>{groups[0].id, groups[1].id}));

    view->setGroup(Uuid::upperText(groups[0].id), false);
    view->setGroup(Uuid::upperText(groups[1].id), false);
    storedGroups = store.snapshot().records.front().groupIDs;
    ASSERT_TRUE(storedGroups) << "the last group off leaves an empty list, not none";
    EXPECT_TRUE(storedGroups->isEmpty());
    EXPECT_TRUE(view->selectedGroups().isEmpty());
    EXPECT_EQ(record.groupIDs, QList<QUuid>{groups[1].id}) << "the record handed in is not changed";

    // Deleted elsewhere meanwhile: the list is written unchanged and the switch still moves.
    store.transaction([](HistoryState& state) { state.records.clear(); });
    view->setGroup(Uuid::upperText(groups[0].id), true);
    EXPECT_TRUE(store.snapshot().records.empty());
    EXPECT_EQ(view->selectedGroups(), QSet<QUuid>{groups[0].id});
    EXPECT_FALSE(view->hasToast());
}

// The history file is swapped for a directory of the same name, so opening it as a file fails
// whatever permissions the test runs with. Loading must then stay silent, while a switch the user
// flips must report the failure and leave the selection as it was.
TEST_F(ClipDetailTest, AnUnreadableStoreHidesGroupsAndRefusesSwitches)
{
    LocalHistory::store().createGroup("工作");
    // Read while the store still works; the id is needed later for the switch that has to fail.
    const QUuid group = LocalHistory::store().snapshot().groups.front().id;
    const Clip record = text("记录");
    const QString history = LocalHistory::store().historyPath();
    ASSERT_TRUE(QFile::rename(history, history + ".moved"));
    ASSERT_TRUE(QDir().mkdir(history));

    auto view = detail(record);
    view->load();
    EXPECT_TRUE(view->groups().isEmpty());
    EXPECT_FALSE(view->hasToast()) << "a failed load says nothing";
    // Attached after load(), so the single signal counted below belongs to the refused switch.
    QSignalSpy groupsChanged(view.get(), &ClipDetail::groupsChanged);
    view->setGroup(Uuid::upperText(group), true);
    EXPECT_TRUE(view->toastIsError());
    EXPECT_FALSE(view->toastMessage().isEmpty());
    EXPECT_TRUE(view->selectedGroups().isEmpty());
    EXPECT_EQ(groupsChanged.size(), 1) << "the switch is told to go back";

    // The real file has to be put back, because later tests use the same store. Removing the
    // directory succeeds only while it is empty, so this also fails if anything was written into
    // it.
    ASSERT_TRUE(QDir().rmdir(history));
    ASSERT_TRUE(QFile::rename(history + ".moved", history));
}

// Asking for deletion only opens the confirmation. Cancelling closes it without any effect, and
// confirming calls the callback once and asks once to be dismissed. Removing the record is up to
// whoever supplied the callback.
TEST_F(ClipDetailTest, DeleteAsksFirstAndLeavesTheRemovalToTheCaller)
{
    // Both records are created before the first round, and the counter is reset because it belongs
    // to the fixture and not to the view.
    for (const Clip& record : {text("删除文字"), image(picture(5, 5))}) {
        deletions = 0;
        auto view = detail(record);
        QSignalSpy dismissed(view.get(), &ClipDetail::dismissRequested);
        view->trigger("delete");
        EXPECT_TRUE(view->confirmDelete());
        view->cancelDeletion();
        EXPECT_FALSE(view->confirmDelete());
        EXPECT_EQ(deletions, 0);
        EXPECT_TRUE(dismissed.isEmpty());

        view->trigger("delete");
        view->confirmDeletion();
        EXPECT_EQ(deletions, 1);
        EXPECT_EQ(dismissed.size(), 1);
        EXPECT_FALSE(LocalHistory::store().snapshot().records.empty()) << "the screen deletes nothing itself";
    }
}

// Sharing needs a picture that can be read now, while saving and copying text need only a file
// name in the record. A lost picture therefore keeps those two enabled, and their failure shows
// when they are used.
TEST_F(ClipDetailTest, ImageActionsAvailability)
{
    struct Case {
        const char* name;
        // A function instead of a finished clip, so that each record is made inside the loop,
        // under the trace that names its case.
        std::function<Clip()> record;
        bool share, save, copyText;
    };
    const std::vector<Case> cases{
        {"readable", [&] { return image(picture(6, 6)); }, true, true, true},
        {"file that cannot be decrypted", [&] { return lostImage(); }, false, true, true},
        {"no file", [] { return Clip("图片", "图片", Clip::Kind::image, "照片", "刚刚", "iphone"); }, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = detail(c.record());
        EXPECT_EQ(action(*view, "share").value("enabled").toBool(), c.share);
        EXPECT_EQ(action(*view, "save").value("enabled").toBool(), c.save);
        EXPECT_EQ(action(*view, "copyText").value("enabled").toBool(), c.copyText);
        EXPECT_TRUE(action(*view, "delete").value("enabled").toBool());
        EXPECT_TRUE(action(*view, "delete").value("destructive").toBool());
        EXPECT_EQ(action(*view, "share").value("accessibilityLabel").toString(), "分享图片");
        EXPECT_EQ(action(*view, "save").value("accessibilityLabel").toString(), "存入照片");
        EXPECT_EQ(action(*view, "copyText").value("accessibilityLabel").toString(), "复制文字");
        // Each icon has its name written under it.
        QStringList titles;
        for (const QVariant& a : view->actions())
            titles << a.toMap().value("title").toString();
        EXPECT_EQ(titles, (QStringList{"分享", "存入照片", "复制文字", "删除"}));
        EXPECT_EQ(view->deleteNote(), "将删除“" + view->title() + "”。");
    }

    // A picture that cannot be loaded: save does nothing and says nothing; copy text says why.
    auto lost = detail(lostImage());
    // The picture is read before permission is requested, so a lost one must not bring up the
    // permission prompt.
    lost->trigger("save");
    EXPECT_EQ(photos.requests, 0);
    EXPECT_FALSE(lost->hasToast());
    lost->trigger("copyText");
    EXPECT_EQ(lost->toastMessage(), "图片暂时无法读取");
    EXPECT_FALSE(lost->recognizing());
    lost->openZoom();
    EXPECT_FALSE(lost->zoomImage());
}

// Full and limited access both save. Denied and undetermined share a message, but only denied
// offers the way to the settings. The last case has permission and fails in the write itself, so
// it gets the general message.
TEST_F(ClipDetailTest, SavingToThePicturesFolderByPermission)
{
    struct Case {
        Authorization status;
        bool refuseAdd;
        QString message;
        bool error;
        bool denied;
        int saved;
    };
    const std::vector<Case> cases{
        {Authorization::authorized, false, "已存入照片", false, false, 1},
        {Authorization::limited, false, "已存入照片", false, false, 1},
        {Authorization::denied, false, "未获得添加照片权限，图片尚未保存。", true, true, 0},
        {Authorization::notDetermined, false, "未获得添加照片权限，图片尚未保存。", true, false, 0},
        {Authorization::restricted, false, "系统限制了照片保存，暂时无法添加。", true, false, 0},
        {Authorization::authorized, true, "保存失败，请稍后重试。", true, false, 0},
    };
    const Clip record = image(picture(40, 30));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString() + " " + std::to_string(int(c.status)));
        // Emptied in each round, so the number of files found afterwards is that of this case
        // alone.
        QDir(files.filePath("Pictures")).removeRecursively();
        photos.status = c.status;
        photos.refuseAdd = c.refuseAdd;
        auto view = detail(record);
        bool sawBusy = false;
        // The busy state may be over before the test can look at it, so it is checked from inside
        // the change signal. While saving, only the save button is blocked and text recognition
        // stays available.
        QObject::connect(view.get(), &ClipDetail::actionsChanged, [&] {
            if (view->savingPhoto()) {
                sawBusy = true;
                EXPECT_EQ(action(*view, "save").value("accessibilityLabel").toString(), "保存中");
                EXPECT_FALSE(action(*view, "save").value("enabled").toBool());
                EXPECT_TRUE(action(*view, "copyText").value("enabled").toBool());
            }
        });
        // Attached before the action starts, because a refusal can finish inside trigger(). The
        // check below accepts either one signal already received or one that arrives while
        // waiting.
        QSignalSpy finished(view.get(), &ClipDetail::operationFinished);
        view->trigger("save");
        ASSERT_TRUE(finished.size() == 1 || finished.wait(60000));
        EXPECT_TRUE(sawBusy);
        EXPECT_FALSE(view->savingPhoto());
        EXPECT_EQ(view->toastMessage(), c.message);
        EXPECT_EQ(view->toastIsError(), c.error);
        EXPECT_EQ(view->photoPermissionDenied(), c.denied);
        const QStringList saved = savedPictures();
        ASSERT_EQ(saved.size(), c.saved);
        if (c.saved) {
            EXPECT_EQ(QImageReader(files.filePath("Pictures/" + saved[0])).size(), QSize(40, 30));
        }
        if (c.denied) {
            // The settings address goes through the same opener as links, so it ends up last in
            // opened.
            view->openSettings();
            ASSERT_FALSE(opened.isEmpty());
            EXPECT_EQ(opened.last(), photos.settingsUrl());
            view->copyRecognizedText(); // any other message takes the settings button away
            ASSERT_TRUE(waitForOperation(*view));
            EXPECT_FALSE(view->photoPermissionDenied());
        }
    }
}

// The recognised text is marked with the picture record's event, like an ordinary copy. While it
// runs, its own button is busy and disabled, but saving and sharing stay available.
TEST_F(ClipDetailTest, RecognisedTextGoesToTheClipboardAsAnOwnCopy)
{
    Clip record = image(test::textImage({"剪贴板历史记录", "Hello Tavrin 2025"}));
    record.cloudEventID = eventA;
    auto view = detail(record);
    bool sawBusy = false;
    QObject::connect(view.get(), &ClipDetail::actionsChanged, [&] {
        if (view->recognizing()) {
            sawBusy = true;
            const QVariantMap copyText = action(*view, "copyText");
            EXPECT_TRUE(copyText.value("busy").toBool());
            EXPECT_EQ(copyText.value("accessibilityLabel").toString(), "识别中");
            EXPECT_FALSE(copyText.value("enabled").toBool());
            EXPECT_TRUE(action(*view, "save").value("enabled").toBool());
            EXPECT_TRUE(action(*view, "share").value("enabled").toBool());
        }
    });
    view->trigger("copyText");
    EXPECT_TRUE(view->recognizing());
    view->trigger("copyText"); // ignored while one runs
    ASSERT_TRUE(waitForOperation(*view));
    EXPECT_TRUE(sawBusy);
    EXPECT_FALSE(view->recognizing());
    EXPECT_EQ(view->toastMessage(), "已复制图片文字");
    EXPECT_FALSE(view->toastIsError());
    // The two drawn lines must come back in order, joined by a single line break and with nothing
    // after the last one.
    EXPECT_EQ(board.string(), "剪贴板历史记录\nHello Tavrin 2025");
    EXPECT_EQ(ClipboardEventMarker::event(board.data(Pasteboard::markerType)), eventA);

    // The next scan of the clipboard takes the copy for the app's own.
    const auto records = LocalHistory::store().snapshot().records.size();
    CaptureService::pasteboard(QStringLiteral("系统剪贴板"));
    EXPECT_EQ(LocalHistory::store().snapshot().records.size(), records);
}

// Two ways to end without text: a picture that decodes but shows nothing, and bytes that are no
// picture. Each has its own message, and neither may replace what the user had on the clipboard.
TEST_F(ClipDetailTest, RecognitionWithoutTextOrOnABrokenPictureLeavesTheClipboard)
{
    QImage blank(300, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    Clip garbage = image(picture(8, 8));
    // Overwrites the stored blob under the same name, so the record still points at an existing
    // file. The cached preview has to go as well, or the old readable picture could still be found
    // there.
    LocalHistory::store().putBlob("not a picture", *garbage.imageFile);
    QFile::remove(LocalHistory::directory() + "/" + *garbage.imageFile); // drop the cached preview
    struct Case {
        const char* name;
        Clip record;
        QString message;
    };
    const std::vector<Case> cases{
        {"no text", image(png(blank)), "未识别到文字"},
        {"undecodable picture", garbage, "文字识别失败，请重试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled anew in each round with known text, so the check at the end does not rely on the
        // previous case.
        board.setItems({{{Pasteboard::plainTextType, QByteArray("原来的内容")}}});
        auto view = detail(c.record);
        view->copyRecognizedText();
        ASSERT_TRUE(waitForOperation(*view));
        EXPECT_EQ(view->toastMessage(), c.message);
        EXPECT_TRUE(view->toastIsError());
        EXPECT_EQ(board.string(), "原来的内容");
    }
}

// The action given with the route waits 400 ms after load(): nothing at 399 ms, the share at 400
// ms. It is marked as handled as soon as load() schedules it, so showing the screen again does not
// repeat it.
TEST_F(ClipDetailTest, DeepLinkImageActionRunsOnceAfterTheScreenIsShown)
{
    const Clip photo = image(picture(24, 16));

    auto sharing = detail(photo, ClipboardRoute::ImageAction::share);
    sharing->load();
    EXPECT_TRUE(sharing->handledInitialAction());
    clock.advance(399ms);
    EXPECT_FALSE(sharing->sharing());
    clock.advance(1ms);
    ASSERT_TRUE(sharing->sharing());
    const QString target = files.filePath("shared.png");
    sharing->shareTo(QUrl::fromLocalFile(target));
    EXPECT_FALSE(sharing->sharing());
    EXPECT_EQ(QImageReader(target).size(), QSize(24, 16));
    EXPECT_FALSE(sharing->hasToast());
    sharing->load(); // shown again: the action is not run twice
    clock.advance(1s);
    EXPECT_FALSE(sharing->sharing());

    auto saving = detail(photo, ClipboardRoute::ImageAction::save);
    saving->load();
    clock.advance(400ms);
    // When the wait ends, the save is either still running or already finished with its message.
    // Waiting for the signal is right only in the first case, since a finished operation sends no
    // second one.
    ASSERT_TRUE(saving->savingPhoto() || saving->hasToast());
    if (saving->savingPhoto()) {
        ASSERT_TRUE(waitForOperation(*saving));
    }
    EXPECT_EQ(saving->toastMessage(), "已存入照片");

    // A share that starts from a link explains why it cannot run, as there was no tap on a
    // disabled button to make that plain.
    auto lost = detail(lostImage(), ClipboardRoute::ImageAction::share);
    lost->load();
    clock.advance(400ms);
    EXPECT_EQ(lost->toastMessage(), "图片暂时无法读取");
    EXPECT_FALSE(lost->sharing());

    // An image action on a text record is neither run nor marked as handled.
    auto onText = detail(text("不是图片"), ClipboardRoute::ImageAction::save);
    onText->load();
    clock.advance(1s);
    EXPECT_FALSE(onText->handledInitialAction());
    EXPECT_FALSE(onText->hasToast());

    // A screen that closes within the wait runs nothing.
    auto closed = detail(photo, ClipboardRoute::ImageAction::save);
    closed->load();
    // Destroys the view while its 400 ms wait is still pending.
    closed.reset();
    // The earlier save in this test has already asked for permission, so the count is compared
    // with its value here and not with zero.
    const int before = photos.requests;
    clock.advance(1s);
    EXPECT_EQ(photos.requests, before);
}

// The suggested file name is built from the record's title with each slash turned into an
// underscore: "../截图/报告" becomes ".._截图_报告", so the name stays a single path component. Sharing
// ends after shareTo() whether or not the file could be written.
TEST_F(ClipDetailTest, ShareFromTheRowAndItsFailures)
{
    Clip photo = image(picture(10, 10));
    photo.title = QStringLiteral("../截图/报告");
    auto view = detail(photo);
    EXPECT_EQ(view->shareFileName(), "图片.._截图_报告.png");
    view->trigger("share");
    ASSERT_TRUE(view->sharing());
    view->endShare();
    EXPECT_FALSE(view->sharing());

    view->share();
    // The parent folder does not exist, so the write has to fail. The message text is left open;
    // it only has to be an error and not empty.
    view->shareTo(QUrl::fromLocalFile(files.filePath("missing-folder/out.png")));
    EXPECT_TRUE(view->toastIsError());
    EXPECT_FALSE(view->toastMessage().isEmpty());
    EXPECT_FALSE(view->sharing());

    // A picture in the user's folder has the mode of their other files: the umask's for a new
    // one, its own for one it replaces; never the container's owner-only 0600.
    const mode_t previous = ::umask(022);
    const QString target = files.filePath("报告.png");
    // Keeps the permission bits and drops the file type. A missing file gives 0, which matches
    // neither expected mode, so a write that never happened fails the comparison.
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    // The first write creates the file: the usual 0666 for new files without the bits of umask 022
    // gives 0644.
    view->share();
    view->shareTo(QUrl::fromLocalFile(target));
    EXPECT_EQ(modeOf(target), 0644u);
    // A mode that differs from what the umask would give, so 0640 after the second write can only
    // have been kept from the replaced file.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    view->share();
    view->shareTo(QUrl::fromLocalFile(target));
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(QImageReader(target).size(), QSize(10, 10));
    ::umask(previous);
}

// The preview opens for a readable picture and can be closed again; the lost picture, for which it
// stays shut, is checked with the other image actions. The scale runs from 1, the whole picture,
// to 6.
TEST_F(ClipDetailTest, ZoomOpensOnlyForAPicture)
{
    auto view = detail(image(picture(12, 12)));
    view->openZoom();
    EXPECT_TRUE(view->zoomImage());
    view->closeZoom();
    EXPECT_FALSE(view->zoomImage());
    EXPECT_EQ(view->minimumZoom(), 1);
    EXPECT_EQ(view->maximumZoom(), 6);
}

// Renders the real QML on the real models. An empty image means that the screen could not be
// drawn, and the collected errors are printed with the failure.
TEST_F(ClipDetailTest, DrawsOffscreen)
{
    LocalHistory::store().createGroup("工作");
    Clip note = text("会议纪要：周三下午三点\n地点：三楼会议室\nAgenda: roadmap review");
    LocalHistory::store().transaction([&](HistoryState& state) {
        state.records.front().groupIDs = QList<QUuid>{state.groups.front().id};
    });
    auto textView = detail(note);
    // Copied first so that the screen is drawn with its banner and the changed copy button. The
    // manual clock is not moved, so the banner cannot time out before the capture.
    textView->copy();
    QString errors;
    EXPECT_FALSE(test::captureScreen(QUrl("qrc:/Tavrin/Detail/ClipDetail.qml"),
                                     {{"model_", QVariant::fromValue<QObject*>(textView.get())}}, {420, 1180},
                                     "detail-text", &errors)
                     .isNull())
        << errors.toStdString();

    auto imageView = detail(image(test::textImage({"剪贴板历史记录", "Hello Tavrin 2025"})));
    EXPECT_FALSE(test::captureScreen(QUrl("qrc:/Tavrin/Detail/ClipDetail.qml"),
                                     {{"model_", QVariant::fromValue<QObject*>(imageView.get())}}, {420, 1180},
                                     "detail-image", &errors)
                     .isNull())
        << errors.toStdString();

    // The preview needs the zoomed picture set on the model before it is drawn. The scale of 2.5
    // lies inside the allowed 1 to 6.
    imageView->openZoom();
    EXPECT_FALSE(test::captureScreen(QUrl("qrc:/Tavrin/Detail/ClipImagePreview.qml"),
                                     {{"model_", QVariant::fromValue<QObject*>(imageView.get())}, {"zoomScale", 2.5}},
                                     {420, 820}, "zoomed-image", &errors)
                     .isNull())
        << errors.toStdString();
}

} // namespace
} // namespace tavrin
