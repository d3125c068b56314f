// Pasteboard capture and the own-copy marker, on the real shared store and on both pasteboards: the
// in-memory one and the QClipboard of the offscreen platform.
#include "Platform/Crypto/Crypto.h"
#include "Platform/Json/Json.h"
#include "support/Doubles/MemoryPasteboard.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Pasteboard/QtPasteboard.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipboardEventMarker.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "support/Probes.h"
#include "support/PrivateContainer.h"

#include <QBuffer>
#include <QtEndian>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <functional>
#include <algorithm>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::failureOf;

// The scans pass this source in and expect it back in the record. The two messages after it are
// compared word for word with what the calls fail with, so rewording either one in the program
// breaks these tests.
const QString systemSource = QStringLiteral("系统剪贴板");
const QString textRefused = QStringLiteral("文本为空或超过大小限制");
const QString eventRefused = QStringLiteral("复制事件标识无效");

// A call can stand at namespace scope only as an initializer, hence the pointer that nothing
// reads. It runs during static initialisation, before a test touches the shared store.
[[maybe_unused]] auto* const container = test::addPrivateContainer();

// The text scheme written out from its rule, independent of the code under test.
QString textDigest(const QString& text)
{
    // The length 8 takes in the NUL after the seven characters of "text/v1". That zero byte parts
    // the prefix from the UTF-8 text and belongs to the digest; with length 7 no fingerprint would
    // match.
    return QString::fromLatin1(Crypto::sha256(QByteArray("text/v1", 8) + text.toUtf8()).toHex());
}

// The same size and seed give the same pixels, so a test can build a picture twice and expect
// equal fingerprints. With the default seed, pixel (1, 1) has red 0x80 + 37 = 165, green 53, blue
// 0x40 = 64 and alpha 254. Alpha falls by one per column, so a width above 256 would leave its
// range.
QByteArray png(int width, int height, QRgb seed = 0x204080)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba((x * 37 + int(seed)) & 0xff, (y * 53) & 0xff, int(seed >> 8) & 0xff, 255 - x));
    }
    QByteArray bytes;
    // The buffer writes into bytes and must be open before the image is saved to it. The check
    // below is an EXPECT because a failed ASSERT returns without a value, which a function with a
    // result can't do.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

// Unlike textDigest, this goes through the importer itself. It shows that a scan and a direct
// import agree on a picture, not how the digest is built. Normalising comes first, as the
// fingerprint is taken over the normalised data.
QString imageFingerprint(const QByteArray& data)
{
    return ImageImport::fingerprint(ImageImport::normalize(data).data);
}

// ---- the text rule ---------------------------------------------------------------------------

TEST(CaptureText, KindAndTitle)
{
    const QString long200 = QString(200, QChar(u'长'));
    const struct {
        QString text;
        Clip::Kind kind;
        QString title;
    } cases[] = {
        {QStringLiteral("https://example.com/a?b=c"), Clip::Kind::link, QStringLiteral("https://example.com/a?b=c")},
        {QStringLiteral("http://"), Clip::Kind::link, QStringLiteral("http://")},
        {QStringLiteral("https://example.com/a b"), Clip::Kind::text, QStringLiteral("https://example.com/a b")},
        {QStringLiteral("https://example.com\n"), Clip::Kind::text, QStringLiteral("https://example.com")},
        {QStringLiteral("https://example.com\u3000x"), Clip::Kind::text, QStringLiteral("https://example.com\u3000x")},
        {QStringLiteral("https://example.com\u00a0"), Clip::Kind::text, QStringLiteral("https://example.com\u00a0")},
        {QStringLiteral("HTTPS://EXAMPLE.COM"), Clip::Kind::text, QStringLiteral("HTTPS://EXAMPLE.COM")},
        {QStringLiteral(" https://example.com"), Clip::Kind::text, QStringLiteral(" https://example.com")},
        {QStringLiteral("ftp://example.com"), Clip::Kind::text, QStringLiteral("ftp://example.com")},
        {QStringLiteral(" "), Clip::Kind::text, QStringLiteral(" ")},
        {QStringLiteral("\nsecond line"), Clip::Kind::text, QString()},
        {QStringLiteral("first\r\nsecond"), Clip::Kind::text, QStringLiteral("first")},
        {QStringLiteral("a\u2028b"), Clip::Kind::text, QStringLiteral("a")},
        {QStringLiteral("a\u0085b"), Clip::Kind::text, QStringLiteral("a")},
        {QStringLiteral("a\fb"), Clip::Kind::text, QStringLiteral("a")},
        {long200 + QStringLiteral("\nrest"), Clip::Kind::text, QString(120, QChar(u'长'))},
        // Characters are what a reader sees: a flag and an accented letter count once each.
        {QString(130, QChar(u'e')).replace(0, 1, QStringLiteral("🇨🇳e\u0301")), Clip::Kind::text,
         QStringLiteral("🇨🇳e\u0301") + QString(118, QChar(u'e'))},
    };
    for (const auto& c : cases) {
        const Clip clip = CaptureService::text(c.text, QStringLiteral("导入"));
        EXPECT_EQ(clip.kind, c.kind) << c.text.toStdString();
        EXPECT_EQ(clip.title, c.title) << c.text.toStdString();
        // The cut applies to the title alone: line breaks, leading blanks and everything past 120
        // characters must survive in the text.
        EXPECT_EQ(clip.text, c.text);
    }
}

TEST(CaptureText, BuildsTheRecordWithFingerprintAndFormats)
{
    const Clip plain = CaptureService::text(QStringLiteral("你好"), QStringLiteral("分享"));
    EXPECT_FALSE(plain.id.isNull());
    EXPECT_EQ(plain.source, QStringLiteral("分享"));
    EXPECT_EQ(plain.time, QStringLiteral("刚刚"));
    EXPECT_EQ(plain.device, QStringLiteral("iphone"));
    EXPECT_FALSE(plain.favorite);
    EXPECT_FALSE(plain.imageFile);
    EXPECT_TRUE(plain.capturedAt);
    // An ASSERT, because the next line dereferences the optional and the test has to stop if it
    // holds nothing.
    ASSERT_TRUE(plain.formats);
    EXPECT_TRUE(plain.formats->empty());
    EXPECT_EQ(plain.fingerprint, textDigest(QStringLiteral("你好")));
    // Present and empty, not absent, in the stored form too.
    EXPECT_EQ(plain.toJson().at("formats"), json::object());

    // The map is compared with the optional in the record, which is equal only when the optional
    // is present and holds the same entries.
    const std::map<QString, QByteArray> formats{{CaptureService::htmlFormat, "<p>你好</p>"}};
    EXPECT_EQ(CaptureService::text(QStringLiteral("你好"), systemSource, formats).formats, formats);
}

TEST(CaptureText, Limits)
{
    // Both sizes hang on the constant, one byte apart, so the test finds a limit that is off by
    // one in either direction.
    const QByteArray atLimit(CaptureService::maxFormatBytes, 'h');
    const QByteArray overLimit(CaptureService::maxFormatBytes + 1, 'h');
    // The text limit counts UTF-8 bytes. For 1,048,576 bytes the third row builds 349,525 + 1
    // characters of three bytes each, 1,048,578 bytes in all: two too many, though the character
    // count is only a third of the limit. One oversized format refuses the whole record, even with
    // a text of one letter.
    const struct {
        const char* name;
        QString text;
        std::map<QString, QByteArray> formats;
        bool accepted;
    } cases[] = {
        {"empty", QString(), {}, false},
        {"1,048,576 bytes", QString(CaptureService::maxTextBytes, QChar(u'a')), {}, true},
        {"1,048,577 bytes", QString(CaptureService::maxTextBytes + 1, QChar(u'a')), {}, false},
        {"bytes, not characters", QString(CaptureService::maxTextBytes / 3 + 1, QChar(u'字')), {}, false},
        {"U+0000 inside", QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), {}, false},
        {"HTML of 8 MiB", QStringLiteral("t"), {{CaptureService::htmlFormat, atLimit}}, true},
        {"HTML of 8 MiB + 1", QStringLiteral("t"), {{CaptureService::htmlFormat, overLimit}}, false},
        {"RTF of 8 MiB + 1", QStringLiteral("t"), {{CaptureService::rtfFormat, overLimit}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted)
            EXPECT_NO_THROW(CaptureService::text(c.text, systemSource, c.formats));
        else
            EXPECT_EQ(failureOf([&] { CaptureService::text(c.text, systemSource, c.formats); }), textRefused);
    }
}

// ---- the marker ------------------------------------------------------------------------------

TEST(ClipboardEventMarker, EncodeKeepsTheEventAndRefusesWhatIsNoUuid)
{
    // Both spellings of one UUID are tried because the marker must give back the event letter for
    // letter. Changing its case would break the exact comparison in suppressCurrentPasteboard.
    for (const QString& event : {QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"),
                                 QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301")}) {
        const QByteArray marker = ClipboardEventMarker::encode(event);
        // Comparing parsed JSON leaves the member order and blanks of the encoded marker open, but
        // permits no further members.
        EXPECT_EQ(Json::parse(marker), json({{"v", 1}, {"event", event.toStdString()}}));
        EXPECT_EQ(ClipboardEventMarker::event(marker), event);
    }
    // These come close to a UUID: one in braces, one without hyphens, and one whose last group has
    // 11 digits where 12 are needed. Encoding refuses them, so such an event can't reach a
    // pasteboard.
    for (const char* bad : {"", "not-a-uuid", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}",
                            "3F2504E04F8911D39A0C0305E82C3301", "3F2504E0-4F89-11D3-9A0C-0305E82C330"}) {
        EXPECT_EQ(failureOf([&] { ClipboardEventMarker::encode(QString::fromLatin1(bad)); }), eventRefused) << bad;
    }
}

TEST(ClipboardEventMarker, ReadsOnlyValidMarkers)
{
    const QString uuid = QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    // This marker is 54 bytes long. To reach 1,024 bytes, padded drops the closing brace, adds 970
    // blanks and puts the brace back, so the two size cases differ by a single blank and nothing
    // else.
    const QByteArray valid = R"({"v":1,"event":"3f2504e0-4f89-11d3-9a0c-0305e82c3301"})";
    // Padding with blanks keeps the JSON valid and changes only its length.
    const auto padded = [&](qsizetype size) { return valid.left(valid.size() - 1) + QByteArray(size - valid.size(), ' ') + "}"; };
    // Absent data and broken data give the same answer, no event, and neither throws. The member v
    // has to be the number 1, so the text "1" and true don't count, while unknown members are
    // ignored.
    const struct {
        const char* name;
        std::optional<QByteArray> data;
        bool found;
    } cases[] = {
        {"valid", valid, true},
        {"members in the other order, with another member", R"({"extra":[1],"event":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","v":1})", true},
        {"exactly 1,024 bytes", padded(1024), true},
        {"1,025 bytes", padded(1025), false},
        {"absent", std::nullopt, false},
        {"empty", QByteArray(), false},
        {"not JSON", "v=1 event=3f2504e0-4f89-11d3-9a0c-0305e82c3301", false},
        {"truncated JSON", valid.left(valid.size() - 1), false},
        {"an array", R"([1,"3f2504e0-4f89-11d3-9a0c-0305e82c3301"])", false},
        {"v is 2", R"({"v":2,"event":"3f2504e0-4f89-11d3-9a0c-0305e82c3301"})", false},
        {"v is 0", R"({"v":0,"event":"3f2504e0-4f89-11d3-9a0c-0305e82c3301"})", false},
        {"v is text", R"({"v":"1","event":"3f2504e0-4f89-11d3-9a0c-0305e82c3301"})", false},
        {"v is true", R"({"v":true,"event":"3f2504e0-4f89-11d3-9a0c-0305e82c3301"})", false},
        {"v missing", R"({"event":"3f2504e0-4f89-11d3-9a0c-0305e82c3301"})", false},
        {"event missing", R"({"v":1})", false},
        {"event not a UUID", R"({"v":1,"event":"copy-42"})", false},
        {"event a number", R"({"v":1,"event":42})", false},
        {"event in braces", R"({"v":1,"event":"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClipboardEventMarker::event(c.data), c.found ? std::optional(uuid) : std::nullopt);
    }
}

// ---- scans on both pasteboards ---------------------------------------------------------------

enum class Board { memory, system };

// gtest builds test names from this suffix and accepts only unique names of ASCII letters and
// digits. Another Board value would need a name of its own here.
std::string boardName(const ::testing::TestParamInfo<Board>& info)
{
    return info.param == Board::memory ? "Memory" : "QClipboard";
}

// Each TEST_P below runs once per board. A test puts content on the board with copyForeign, scans
// it through CaptureService and reads the outcome from the shared store with state().
class CaptureScan : public ::testing::TestWithParam<Board> {
protected:
    void SetUp() override
    {
        // The memory board is installed by address and belongs to the fixture. A null pointer
        // selects the board over QClipboard instead, whose contents outlive a test and have to be
        // cleared.
        if (GetParam() == Board::memory) {
            Pasteboard::setGeneral(&memory);
        } else {
            Pasteboard::setGeneral(nullptr);
            QGuiApplication::clipboard()->clear();
        }
        // The store is shared by all tests in this process. Without the reset, records and the
        // remembered change count of an earlier test would decide what the next scan captures.
        LocalHistory::store().transaction([](HistoryState& state) { state = HistoryState(); });
    }
    void TearDown() override
    {
        // Uninstall first: the memory board dies with the fixture right after this, and the
        // general pasteboard must not keep pointing at it.
        Pasteboard::setGeneral(nullptr);
        QGuiApplication::clipboard()->clear();
    }

    // Looked up on every call, so it follows whatever setGeneral installed last.
    Pasteboard& board() { return Pasteboard::general(); }

    // Another application copies: straight to QClipboard on the system board.
    void copyForeign(const Pasteboard::Item& item)
    {
        // On the system board the copy goes past Pasteboard altogether, so the board has to notice
        // the change by itself, as it must with a real foreign program.
        if (GetParam() == Board::memory) {
            memory.setItems({item});
            return;
        }
        auto* mime = new QMimeData;
        for (const auto& [type, bytes] : item)
            mime->setData(type, bytes);
        // The clipboard takes ownership of the mime data, so nothing here deletes it.
        QGuiApplication::clipboard()->setMimeData(mime);
    }

    // Returns the state as it is at this moment. A test that scans again must call this again,
    // since an earlier result doesn't follow the store.
    HistoryState state() { return LocalHistory::store().snapshot(); }

    // gtest builds a new fixture for every test, so this board's contents don't carry over between
    // tests.
    MemoryPasteboard memory{1000};
};

INSTANTIATE_TEST_SUITE_P(Boards, CaptureScan, ::testing::Values(Board::memory, Board::system), boardName);

TEST_P(CaptureScan, ImageComesBeforeText)
{
    // Picture and text lie on the board together. One record, the picture, must come out, and the
    // caption must not become a second one.
    const QByteArray image = png(9, 6);
    copyForeign({{Pasteboard::pngType, image}, {Pasteboard::plainTextType, "caption"}});
    CaptureService::pasteboard(systemSource);

    const HistoryState s = state();
    ASSERT_EQ(s.records.size(), 1u);
    const Clip& record = s.records.front();
    EXPECT_EQ(record.kind, Clip::Kind::image);
    EXPECT_EQ(record.source, systemSource);
    EXPECT_EQ(record.title, QStringLiteral("图片 · 9 × 6"));
    EXPECT_EQ(record.fingerprint, imageFingerprint(image));
    ASSERT_TRUE(record.imageFile);
    // The stored blob is hashed without normalising it again. A match shows that the store holds
    // the normalised bytes the fingerprint was made from, not the raw clipboard data.
    EXPECT_EQ(ImageImport::fingerprint(LocalHistory::store().blob(*record.imageFile)), *record.fingerprint);
    EXPECT_EQ(s.lastClipboardChange, board().changeCount());
    EXPECT_EQ(s.lastClipboardFingerprint, record.fingerprint);
    // Computed afresh from the board, so it has to take the same picture-before-text choice as the
    // scan. If the two differed, unchanged content would look new.
    EXPECT_EQ(CaptureService::currentFingerprint(), record.fingerprint);
}

TEST_P(CaptureScan, TextKeepsItsRichFormats)
{
    const QByteArray html = "<a href=\"https://example.com/x\">链接</a>";
    const QByteArray rtf = "{\\rtf1\\ansi https://example.com/x}";
    // Types on the pasteboard and keys in the record are separate names: htmlType is stored under
    // htmlFormat and rtfType under rtfFormat. A type with no such counterpart is dropped without
    // failing the scan.
    copyForeign({{Pasteboard::plainTextType, "https://example.com/x"}, {Pasteboard::htmlType, html},
                 {Pasteboard::rtfType, rtf}, {QStringLiteral("application/x-other"), "ignored"}});
    CaptureService::pasteboard(systemSource);

    const HistoryState s = state();
    ASSERT_EQ(s.records.size(), 1u);
    const Clip& record = s.records.front();
    EXPECT_EQ(record.kind, Clip::Kind::link);
    EXPECT_EQ(record.text, QStringLiteral("https://example.com/x"));
    EXPECT_EQ(record.source, systemSource);
    EXPECT_EQ(record.formats,
              (std::map<QString, QByteArray>{{CaptureService::htmlFormat, html}, {CaptureService::rtfFormat, rtf}}));
    // The digest of the bare text matches although two formats came with it, so rich formats play
    // no part in telling copies apart.
    EXPECT_EQ(record.fingerprint, textDigest(QStringLiteral("https://example.com/x")));
}

TEST_P(CaptureScan, AValidMarkerIsOnlyRemembered)
{
    const QString event = Uuid::lowerText(Uuid::random());
    copyForeign({{Pasteboard::plainTextType, "our own copy"}, {Pasteboard::pngType, png(3, 3)},
                 {Pasteboard::markerType, ClipboardEventMarker::encode(event)}});
    CaptureService::pasteboard(systemSource);

    const HistoryState s = state();
    // A marked copy adds no record, yet its change count and fingerprint are stored, so later
    // scans take it as seen. The fingerprint is the picture's, even though text lies beside it.
    EXPECT_TRUE(s.records.empty());
    EXPECT_EQ(s.lastClipboardChange, board().changeCount());
    EXPECT_EQ(s.lastClipboardFingerprint, imageFingerprint(png(3, 3)));
}

TEST_P(CaptureScan, AnInvalidMarkerIsCapturedLikeAForeignCopy)
{
    const QString uuid = Uuid::lowerText(Uuid::random());
    const QByteArray valid = ClipboardEventMarker::encode(uuid);
    const struct {
        const char* name;
        QByteArray marker;
    } cases[] = {
        {"over 1,024 bytes", valid.left(valid.size() - 1) + QByteArray(1025 - valid.size(), ' ') + "}"},
        {"v is 2", QByteArray(R"({"v":2,"event":")") + uuid.toLatin1() + "\"}"},
        {"event not a UUID", R"({"v":1,"event":"clip-1"})"},
        {"not JSON", "tavrin"},
        {"empty", ""},
    };
    // The state is not reset between the cases. Every text carries its case name, so each is a new
    // copy with its own fingerprint and the final count equals the number of cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QStringLiteral("foreign ") + QString::fromLatin1(c.name);
        copyForeign({{Pasteboard::plainTextType, text.toUtf8()}, {Pasteboard::markerType, c.marker}});
        CaptureService::pasteboard(systemSource);
        // Copies within one clock tick may sort either way, so look the record up by its text.
        const HistoryState s = state();
        EXPECT_TRUE(std::any_of(s.records.begin(), s.records.end(), [&](const Clip& r) { return r.text == text; }));
    }
    EXPECT_EQ(state().records.size(), std::size(cases));
}

TEST_P(CaptureScan, TheSameChangeCountAndFingerprintAreIgnored)
{
    copyForeign({{Pasteboard::plainTextType, "once"}});
    CaptureService::pasteboard(systemSource);
    ASSERT_EQ(state().records.size(), 1u);

    // With the record gone, an unchanged pasteboard must not bring it back.
    LocalHistory::store().transaction([](HistoryState& s) { s.records.clear(); });
    // Nothing was copied since the first scan, so the board still matches the remembered change
    // count and fingerprint. What is in the history doesn't matter, which is why a deleted record
    // stays deleted.
    CaptureService::pasteboard(systemSource);
    CaptureService::pasteboard(systemSource);
    EXPECT_TRUE(state().records.empty());

    // A new copy of other content is captured, and so is the first content copied again.
    copyForeign({{Pasteboard::plainTextType, "twice"}});
    CaptureService::pasteboard(systemSource);
    // Capture times have millisecond steps; within one step the order falls to the records' ids.
    for (const Date captured = Date::now(); Date::now() == captured;) {
    }
    // The first text again. The remembered fingerprint is that of "twice" by now, so this counts
    // as new and lands in front, newest first.
    copyForeign({{Pasteboard::plainTextType, "once"}});
    CaptureService::pasteboard(systemSource);
    const HistoryState s = state();
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.records[0].text, QStringLiteral("once"));
    EXPECT_EQ(s.records[1].text, QStringLiteral("twice"));
}

TEST_P(CaptureScan, AnEmptyPasteboardRecordsItsChangeAndClearsTheFingerprint)
{
    copyForeign({{Pasteboard::plainTextType, "before"}});
    CaptureService::pasteboard(systemSource);
    ASSERT_TRUE(state().lastClipboardFingerprint);

    // The board isn't empty in the strict sense: it holds a type that scans ignore. That is
    // treated like no content, so the count moves on, the old fingerprint goes and the record
    // captured earlier stays.
    copyForeign({{QStringLiteral("application/x-other"), "nothing we take"}});
    CaptureService::pasteboard(systemSource);
    const HistoryState s = state();
    EXPECT_EQ(s.records.size(), 1u);
    EXPECT_EQ(s.lastClipboardChange, board().changeCount());
    EXPECT_FALSE(s.lastClipboardFingerprint);
    EXPECT_FALSE(CaptureService::currentFingerprint());
}

TEST_P(CaptureScan, FailuresPassOnAndWriteNothing)
{
    copyForeign({{Pasteboard::plainTextType, "kept"}});
    CaptureService::pasteboard(systemSource);
    // The whole state is compared later, not just the records. A refused copy must leave the
    // remembered change count alone too, so it isn't marked as seen.
    const HistoryState before = state();

    // Text the rule refuses.
    copyForeign({{Pasteboard::plainTextType, QByteArray("a\0b", 3)}});
    EXPECT_EQ(failureOf([&] { CaptureService::pasteboard(systemSource); }), textRefused);
    EXPECT_EQ(state(), before);

    // The text alone would pass. The oversized HTML makes the scan fail as a whole; it is not
    // captured with that format left out.
    copyForeign({{Pasteboard::plainTextType, "x"}, {Pasteboard::htmlType, QByteArray(CaptureService::maxFormatBytes + 1, 'h')}});
    EXPECT_EQ(failureOf([&] { CaptureService::pasteboard(systemSource); }), textRefused);
    EXPECT_EQ(state(), before);
}

TEST_P(CaptureScan, AFailedImageImportEndsTheScanWithoutTheText)
{
    // Decodes, but is over the pixel limit the history accepts; made once, it takes a while.
    static const QByteArray bytes = [] {
        // 5000 × 4000 is 20 million pixels, above the 16 million the message names. The plain
        // white area compresses well, and the static variable makes the picture once for both
        // boards.
        QImage huge(5000, 4000, QImage::Format_RGB32);
        huge.fill(Qt::white);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        huge.save(&buffer, "PNG");
        return png;
    }();
    // The result of saving isn't checked inside the lambda, so an encoder failure shows up here as
    // empty bytes.
    ASSERT_FALSE(bytes.isEmpty());
    copyForeign({{Pasteboard::pngType, bytes}, {Pasteboard::plainTextType, "the text beside it"}});

    // The error reaches the caller and the text is not taken in place of the picture. A readable
    // but oversized picture differs here from bytes that are no picture at all, where the text is
    // captured.
    EXPECT_EQ(failureOf([&] { CaptureService::pasteboard(systemSource); }),
              QStringLiteral("图片无法读取或超过 32 MiB / 1600 万像素限制"));
    EXPECT_TRUE(state().records.empty());
    EXPECT_FALSE(state().lastClipboardChange);
    // Its fingerprint falls back to the text.
    EXPECT_EQ(CaptureService::currentFingerprint(), textDigest(QStringLiteral("the text beside it")));
}

namespace {

// A PNG that is its header and an empty pixel stream: the declared size is readable, no pixel is there.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    // The CRC-32 that PNG asks for, bit by bit. 0 - (crc & 1) is all ones when the low bit is set
    // and zero otherwise, so the polynomial is mixed in without a branch. A wrong checksum could
    // get the header rejected as damaged, and the size would never be tested.
    const auto crc32 = [](const QByteArray& bytes) {
        quint32 crc = 0xFFFFFFFFu;
        for (const char byte : bytes) {
            crc ^= quint8(byte);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    const auto bigEndian = [](quint32 value) {
        QByteArray out(4, '\0');
        qToBigEndian(value, out.data());
        return out;
    };
    // The length field counts the data alone, while the checksum covers type and data. For IEND
    // that means length 0 and a checksum over the four letters of its type.
    const auto chunk = [&](const QByteArray& type, const QByteArray& data) {
        return bigEndian(quint32(data.size())) + type + data + bigEndian(crc32(type + data));
    };
    // 4 + 4 + 5 = 13 bytes, the fixed length of this chunk. The lengths are spelled out here and
    // below because the literals contain zero bytes, at which a plain C string would end.
    const QByteArray header = bigEndian(width) + bigEndian(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray emptyStream("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", emptyStream) + chunk("IEND", {});
}

} // namespace

TEST_P(CaptureScan, AnImageTooLargeToDecodeFailsTheScanByItsHeader)
{
    // These declare 81, 400 and 40 million pixels, in files of 8 + 25 + 20 + 12 = 65 bytes. The
    // byte limit can't be what stops them, so the failure has to come from the declared size.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"9000 × 9000", pngHeaderOnly(9000, 9000)},
        {"20000 × 20000", pngHeaderOnly(20000, 20000)},
        {"40000 × 1000", pngHeaderOnly(40000, 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        copyForeign({{Pasteboard::pngType, c.bytes}, {Pasteboard::plainTextType, "the text beside it"}});
        EXPECT_EQ(failureOf([&] { CaptureService::pasteboard(systemSource); }),
                  QStringLiteral("图片无法读取或超过 32 MiB / 1600 万像素限制"));
        // Because a failed scan stores nothing, the cases can follow one another without a reset.
        EXPECT_TRUE(state().records.empty());
        EXPECT_FALSE(state().lastClipboardChange);
    }
}

TEST_P(CaptureScan, AnImageThatDoesNotDecodeLeavesTheText)
{
    // These bytes have no picture header at all, so the picture is passed over and the scan goes
    // on to the text instead of failing.
    copyForeign({{Pasteboard::pngType, "not an image"}, {Pasteboard::plainTextType, "text wins"}});
    CaptureService::pasteboard(systemSource);
    const HistoryState s = state();
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(s.records.front().text, QStringLiteral("text wins"));
}

// ---- own copies ------------------------------------------------------------------------------

TEST_P(CaptureScan, CopyTextWritesAnOwnCopyThatNoScanCaptures)
{
    // The second round copies the same text under another event. The marker must carry the new
    // one, in the letter case it was given.
    for (const QString& event : {QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"),
                                 QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3302")}) {
        CaptureService::copyText(QStringLiteral("复制的文字"), event);
        const std::vector<Pasteboard::Item> items = board().items();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(board().string(), QStringLiteral("复制的文字"));
        EXPECT_EQ(ClipboardEventMarker::event(board().data(Pasteboard::markerType)), event);
        EXPECT_FALSE(board().hasImages());

        // copyText has stored count and fingerprint itself before any scan runs. The scan after it
        // therefore finds nothing new.
        const HistoryState s = state();
        EXPECT_EQ(s.lastClipboardChange, board().changeCount());
        EXPECT_EQ(s.lastClipboardFingerprint, textDigest(QStringLiteral("复制的文字")));
        CaptureService::pasteboard(systemSource);
        EXPECT_TRUE(state().records.empty());
    }
}

TEST_P(CaptureScan, CopyTextWithABadEventLeavesThePasteboard)
{
    copyForeign({{Pasteboard::plainTextType, "theirs"}});
    // The count is taken after the foreign copy, so an equal count later proves that nothing was
    // written. The event has to be checked before the pasteboard is touched, or the user's copy
    // would be lost to a failed call.
    const std::int64_t change = board().changeCount();
    EXPECT_EQ(failureOf([] { CaptureService::copyText(QStringLiteral("ours"), QStringLiteral("record-7")); }),
              eventRefused);
    EXPECT_EQ(board().changeCount(), change);
    EXPECT_EQ(board().string(), QStringLiteral("theirs"));
}

TEST_P(CaptureScan, ReceiveWritesTheRecordAsAnOwnCopy)
{
    HistoryStore& store = LocalHistory::store();
    const QString event = Uuid::lowerText(Uuid::random());

    Clip text = CaptureService::text(QStringLiteral("来自电脑"), QStringLiteral("电脑"),
                                     {{CaptureService::htmlFormat, "<b>来自电脑</b>"}});
    CaptureService::receive(text, event, store);
    EXPECT_EQ(board().string(), QStringLiteral("来自电脑"));
    // Rich formats stay in the history.
    EXPECT_FALSE(board().data(Pasteboard::htmlType));
    EXPECT_EQ(ClipboardEventMarker::event(board().data(Pasteboard::markerType)), event);
    EXPECT_EQ(state().lastClipboardChange, board().changeCount());
    EXPECT_EQ(state().lastClipboardFingerprint, text.fingerprint);

    const QByteArray image = png(4, 5, 0x103070);
    // Importing puts the picture's blob into the store but adds no record, as the empty history at
    // the end of this test shows.
    Clip picture = LocalHistory::importPhoto(image);
    CaptureService::receive(picture, event, store);
    EXPECT_TRUE(board().hasImages());
    // The picture replaces the earlier text instead of joining it, and the PNG on the board is the
    // stored blob byte for byte.
    EXPECT_FALSE(board().string());
    EXPECT_EQ(board().data(Pasteboard::pngType), store.blob(*picture.imageFile));
    EXPECT_EQ(state().lastClipboardFingerprint, picture.fingerprint);
    EXPECT_EQ(CaptureService::currentFingerprint(), picture.fingerprint);

    CaptureService::pasteboard(systemSource);
    EXPECT_TRUE(state().records.empty());
}

TEST_P(CaptureScan, ReceiveOfWhatIsAlreadyThereOnlyRemembersIt)
{
    HistoryStore& store = LocalHistory::store();
    // The same call is made again for the foreign copy below. Equal pixels give equal
    // fingerprints, and that is how receive sees that the picture is already there.
    const QByteArray image = png(6, 2);
    const Clip picture = LocalHistory::importPhoto(image);
    const Clip text = CaptureService::text(QStringLiteral("already here"), QStringLiteral("电脑"));
    const struct {
        const char* name;
        Pasteboard::Item foreign;
        const Clip& record;
    } cases[] = {
        {"text", {{Pasteboard::plainTextType, "already here"}}, text},
        // Another container of the same pixels is the same picture.
        {"image", {{Pasteboard::pngType, png(6, 2)}}, picture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        copyForeign(c.foreign);
        const std::int64_t change = board().changeCount();
        CaptureService::receive(c.record, Uuid::lowerText(Uuid::random()), store);
        // The same count and the absent marker show that the board was not written to. The store
        // still remembers the count and fingerprint, so the next scan doesn't capture the content
        // as a foreign copy.
        EXPECT_EQ(board().changeCount(), change);
        EXPECT_FALSE(board().data(Pasteboard::markerType));
        EXPECT_EQ(state().lastClipboardChange, change);
        EXPECT_EQ(state().lastClipboardFingerprint, c.record.fingerprint);
    }
}

TEST_P(CaptureScan, ReceiveFailuresLeaveThePasteboard)
{
    HistoryStore& store = LocalHistory::store();
    // One picture names no file and the other names a file under a new random UUID that the store
    // doesn't have. Both must fail before the pasteboard is written, so the blob has to be read
    // first.
    Clip noFile = LocalHistory::importPhoto(png(2, 2));
    noFile.imageFile.reset();
    Clip missingBlob = LocalHistory::importPhoto(png(2, 3));
    missingBlob.imageFile = Uuid::upperText(Uuid::random()) + QStringLiteral(".png");
    const Clip text = CaptureService::text(QStringLiteral("new"), QStringLiteral("电脑"));
    const QString event = Uuid::upperText(Uuid::random());

    copyForeign({{Pasteboard::plainTextType, "theirs"}});
    const std::int64_t change = board().changeCount();
    EXPECT_EQ(failureOf([&] { CaptureService::receive(noFile, event, store); }), QStringLiteral("图片暂时无法读取"));
    EXPECT_EQ(failureOf([&] { CaptureService::receive(text, QStringLiteral("evt"), store); }), eventRefused);
    // The error for the missing blob is left open: any exception will do, as long as the board and
    // the remembered count stay as they were.
    EXPECT_ANY_THROW(CaptureService::receive(missingBlob, event, store));
    EXPECT_EQ(board().changeCount(), change);
    EXPECT_EQ(board().string(), QStringLiteral("theirs"));
    EXPECT_FALSE(state().lastClipboardChange);
}

TEST_P(CaptureScan, SuppressionChecksTheExpectedChangeAndEvent)
{
    const QString event = Uuid::lowerText(Uuid::random());
    copyForeign({{Pasteboard::plainTextType, "marked"}, {Pasteboard::markerType, ClipboardEventMarker::encode(event)}});
    const std::int64_t change = board().changeCount();

    // Three calls that must do nothing: a count one too high, a different event, and the right
    // event in upper case, since events are compared letter for letter. The last two pass no
    // count, so the event alone stops them.
    CaptureService::suppressCurrentPasteboard(change + 1);
    CaptureService::suppressCurrentPasteboard(std::nullopt, Uuid::lowerText(Uuid::random()));
    CaptureService::suppressCurrentPasteboard(std::nullopt, event.toUpper());
    EXPECT_FALSE(state().lastClipboardChange);

    CaptureService::suppressCurrentPasteboard(change, event);
    EXPECT_EQ(state().lastClipboardChange, change);
    EXPECT_EQ(state().lastClipboardFingerprint, textDigest(QStringLiteral("marked")));
}

// ---- several programs on the one system clipboard ------------------------------------------------

// The keyboard and a restarted app are further programs on the same clipboard and container: each
// is a board of its own that shares the container's change count.
TEST(CaptureAcrossPrograms, NoOtherProgramAndNoRestartCapturesTheSameCopyAgain)
{
    Pasteboard::setGeneral(nullptr);
    HistoryStore& store = LocalHistory::store();
    store.transaction([](HistoryState& state) { state = HistoryState(); });
    QGuiApplication::clipboard()->setText(QStringLiteral("copied once"));
    CaptureService::pasteboard(systemSource);
    ASSERT_EQ(store.snapshot().records.size(), 1u);

    // The user deletes the record; the copy stays on the clipboard.
    store.transaction([](HistoryState& state) { state.records.clear(); });
    for (const char* program : {"keyboard", "app after a restart"}) {
        SCOPED_TRACE(program);
        QtPasteboard board;
        Pasteboard::setGeneral(&board);
        CaptureService::pasteboard(systemSource);
        EXPECT_TRUE(store.snapshot().records.empty());
        // The board lives for one round of the loop, so it is uninstalled before it goes out of
        // scope.
        Pasteboard::setGeneral(nullptr);
    }

    // A new copy is taken by whichever program scans first, and the other sees the same change.
    QtPasteboard keyboard;
    // This board exists before the copy is made, so it has to notice a change that happens during
    // its lifetime, unlike the fresh boards in the loop above.
    QGuiApplication::clipboard()->setText(QStringLiteral("copied next"));
    Pasteboard::setGeneral(&keyboard);
    CaptureService::pasteboard(systemSource);
    Pasteboard::setGeneral(nullptr);
    const HistoryState captured = store.snapshot();
    ASSERT_EQ(captured.records.size(), 1u);
    // The default board has not scanned this copy, yet it must report the same count. With counts
    // of their own, the two programs would each take the copy as new.
    EXPECT_EQ(Pasteboard::general().changeCount(), keyboard.changeCount());
    CaptureService::pasteboard(systemSource);
    // Compares the full state: no second record, and the remembered count and fingerprint stay the
    // same too.
    EXPECT_EQ(store.snapshot(), captured);
    QGuiApplication::clipboard()->clear();
}

// ---- a pasteboard that changes while it is read ------------------------------------------------

// Another application copies right after the scan's n-th look at the contents.
class ChangingPasteboard final : public MemoryPasteboard {
public:
    std::vector<QStringList> itemTypes() const override
    {
        // The swap happens once, on the look that brings the counter to zero, and before the types
        // are returned. From 2, the first look leaves 1 and the second swaps. From 0, the counter
        // goes negative and the board stays as it is. The counter is mutable because looking is a
        // const operation.
        if (--readsLeft == 0)
            const_cast<ChangingPasteboard*>(this)->setItems({{{plainTextType, "newer"}}});
        return MemoryPasteboard::itemTypes();
    }
    mutable int readsLeft = 0;
};

TEST(CaptureDuringChange, AScanWritesNothingWhenThePasteboardMoved)
{
    ChangingPasteboard board;
    Pasteboard::setGeneral(&board);
    LocalHistory::store().transaction([](HistoryState& state) { state = HistoryState(); });
    // One item for each way a scan can end: text, picture and nothing usable. The last matters
    // too, as it would otherwise store the change count and clear the fingerprint.
    const Pasteboard::Item items[] = {
        {{Pasteboard::plainTextType, "older"}},
        {{Pasteboard::pngType, png(3, 4)}},
        {{QStringLiteral("application/x-other"), "nothing"}},
    };
    for (const Pasteboard::Item& item : items) {
        board.setItems({item});
        // After the marker check.
        board.readsLeft = 2;
        CaptureService::pasteboard(systemSource);
        const HistoryState s = LocalHistory::store().snapshot();
        // Neither the older nor the newer content is recorded, and the count isn't remembered, so
        // the newer copy still counts as unseen.
        EXPECT_TRUE(s.records.empty());
        EXPECT_FALSE(s.lastClipboardChange);
    }
    // The suppression after an own copy gives up as well.
    board.setItems({{{Pasteboard::plainTextType, "mine"}}});
    // The counter ran out in the loop and is set again, so the swap falls inside the suppression.
    // Remembering the count at that point would mark the other program's newer copy as our own,
    // and no scan would capture it.
    board.readsLeft = 2;
    CaptureService::suppressCurrentPasteboard();
    EXPECT_FALSE(LocalHistory::store().snapshot().lastClipboardChange);
    // The board is a local variable, so the general pasteboard must let go of it before the test
    // returns.
    Pasteboard::setGeneral(nullptr);
}

} // namespace
} // namespace tavrin
