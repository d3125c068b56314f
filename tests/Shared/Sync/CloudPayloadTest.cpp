// The clip payload on a real store: records sealed and opened again for every kind, the wire document's
// shape, and every check of the receiving side driven by a table of bad payloads.
#include "support/HistoryTestSupport.h"

#include "Platform/Core/Base64.h"
#include "Platform/Json/Json.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Sync/CloudPayload.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "support/Probes.h"
#include "support/ScopedEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <functional>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// The owner goes into the associated data of every seal in this fixture, so sealing and opening
// have to name the same one.
const QString owner = QStringLiteral("owner-1");
// receive() always passes this id as the receiving device's own. A payload whose sender has the
// same id is labelled as made here, and one from otherDevice as coming from the cloud.
const QString localDevice = QStringLiteral("6c1f5a3e-0b7d-4e29-9a41-2d8c7b6e5f40");
const QString otherDevice = QStringLiteral("0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d");

// Paints a picture whose colours depend on the position and encodes it as PNG in memory. The
// remainders keep each channel within the 0 to 255 that QColor accepts: at x = 4, y = 6 red is 160
// and green is 360 % 256 = 104. Alpha is 200, so the pictures are partly transparent.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(40 * x % 256, 60 * y % 256, 128, 200));
    QByteArray bytes;
    // QBuffer writes through the pointer into bytes, so bytes is declared first and outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Reads a JSON string as Qt text. A value of any other type makes get() throw, so a field of the
// wrong type fails the test instead of being compared in some converted form.
QString utf8Text(const json& value)
{
    return Json::fromStd(value.get<std::string>());
}

// Adds a content key and a fixed device name to the store fixture. A test builds a payload with
// CloudProtocol::payload and hands it to receive(), either directly or through sealAndOpen(), with
// the same store acting as sender and receiver.
class CloudPayloadTest : public HistoryStoreFixture {
protected:
    // Replaces the base SetUp, so it has to call it. GoogleTest builds a new fixture object for
    // each test, so each one also gets its own key.
    void SetUp() override
    {
        HistoryStoreFixture::SetUp();
        contentKey = CloudProtocol::key(CloudProtocol::newKey());
    }

    // What the sync engine does around the two operations: seal under the content key, open again.
    QByteArray sealAndOpen(const QByteArray& payload, const QString& event) const
    {
        // The envelope is turned into bytes and parsed back, so the serialized form is covered
        // too. Owner and event are bound in as associated data: opening with another event id
        // would fail.
        const QByteArray sealed = CipherEnvelope::seal(payload, contentKey, CloudProtocol::aad(owner, event)).toBytes();
        return CipherEnvelope::fromBytes(sealed).open(contentKey, CloudProtocol::aad(owner, event));
    }

    // Plays the receiving device. The flag is what the caller expects of the payload and must
    // agree with what the payload says about itself. For an image the call also writes a blob into
    // the store, so it changes state although the method is const.
    Clip receive(const QByteArray& payload, const QString& event, const QString& deviceID = otherDevice,
                 bool historyOnly = false) const
    {
        return CloudProtocol::clip(payload, event, deviceID, localDevice, *store, historyOnly);
    }

    // Lists the encrypted blobs on disk. The history file lies in the same directory and has the
    // same suffix, so it is taken out; otherwise the counts and the "no blob" check would include
    // it.
    QStringList blobNames() const
    {
        QStringList names = QDir(directory).entryList({QStringLiteral("*.enc")}, QDir::Files);
        names.removeAll(HistoryStore::historyFileName);
        return names;
    }

    QByteArray contentKey;
    // As a member it is set before SetUp runs and stays for the whole test. The device label test
    // expects exactly this text for a record of this device that carries no name.
    const ScopedEnvironment deviceName{"TAVRIN_DEVICE_NAME", QByteArray("小明的 iPhone 15")};
};

// Builds a text record with every optional field that the wire document carries. The title is
// simply the first 120 characters, line breaks included, so a title limited to the first line can
// only come from the receiver.
Clip record(const QString& text, Clip::Kind kind)
{
    Clip clip(text.left(120), text, kind, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"),
              QStringLiteral("iphone"), true);
    clip.fingerprint = ImageImport::textFingerprint(text);
    clip.sourceID = QStringLiteral("com.example.notes");
    // Both times have a fraction finer than a millisecond, and one lies before 1970, so cutting
    // can be told from rounding: the first must become 1767225600123, the second -1234.
    clip.capturedAt = Date::fromUnixSeconds(1767225600.1239);
    clip.originCapturedAt = Date::fromUnixSeconds(-1.2345);
    return clip;
}

// Sends each kind of record through payload, seal, open and receive. The wire document is checked
// first, then the received clip, so a failure shows which side went wrong.
TEST_F(CloudPayloadTest, EveryKindSurvivesSealingAndComesBackAsAFreshReceivedRecord)
{
    // Width and height differ, so swapping them would show in the title and in the image record.
    const QByteArray picture = png(5, 7);
    const QString pictureName = Uuid::upperText(Uuid::random()) + QStringLiteral(".png");
    // The payload takes the picture from the store by name, so the blob has to be there before the
    // payload is built.
    store->putBlob(picture, pictureName);
    Clip image(QStringLiteral("图片 · 5 × 7"), QStringLiteral("图片 · 5 × 7"), Clip::Kind::image,
               QStringLiteral("照片"), QStringLiteral("刚刚"), QStringLiteral("iphone"), false, pictureName);
    image.fingerprint = ImageImport::fingerprint(picture);

    Clip rich = record(QStringLiteral("加粗的标题\n第二行"), Clip::Kind::text);
    const QByteArray html = QStringLiteral("<b>加粗的标题</b>").toUtf8();
    const QByteArray rtf = "{\\rtf1\\ansi {\\b bold}}";
    // The third format has a NUL in the middle, hence the explicit length of 3: as a plain C
    // string it would end after "x". It has to reach the wire intact, but the receiver is expected
    // to drop it.
    rich.formats = std::map<QString, QByteArray>{
        {QStringLiteral("HTML Format"), html}, {QStringLiteral("Rich Text Format"), rtf},
        {QStringLiteral("public.utf16-plain-text"), QByteArray("x\0y", 3)}};

    // The kind, title and formats here describe the received record, not the sent one; the two
    // differ wherever the receiver makes its own decision.
    struct Case {
        const char* name;
        Clip sent;
        Clip::Kind kind;
        QString title;
        std::map<QString, QByteArray> formats;
    };
    // The text row is sent with both lines as its title and comes back with only the first,
    // without the carriage return. The link row is sent as text and comes back as a link.
    const std::vector<Case> cases{
        {"text", record(QStringLiteral("第一行\r\n第二行"), Clip::Kind::text), Clip::Kind::text,
         QStringLiteral("第一行"), {}},
        // The receiver decides the kind afresh from the text.
        {"link", record(QStringLiteral("https://example.org/a?b=1"), Clip::Kind::text), Clip::Kind::link,
         QStringLiteral("https://example.org/a?b=1"), {}},
        {"rich text", rich, Clip::Kind::text, QStringLiteral("加粗的标题"),
         {{QStringLiteral("HTML Format"), html}, {QStringLiteral("Rich Text Format"), rtf}}},
        {"image", image, Clip::Kind::image, QStringLiteral("图片 · 5 × 7"), {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new event for each case, because the event id is bound into the seal and also names
        // the image blob.
        const QString event = Uuid::lowerText(Uuid::random());
        const QByteArray sent = CloudProtocol::payload(c.sent, *store, false);

        // The wire document as a desktop client reads it.
        const json document = Json::parse(sent);
        const json& item = document.at("item");
        EXPECT_EQ(document.at("version"), 1);
        EXPECT_FALSE(document.contains("historyOnly"));
        EXPECT_EQ(utf8Text(item.at("id")), Uuid::lowerText(c.sent.id));
        // The wire carries the sender's kind unchanged, so the link case still says text here.
        EXPECT_EQ(utf8Text(item.at("kind")), Clip::rawValue(c.sent.kind));
        EXPECT_EQ(utf8Text(item.at("device")), c.sent.deviceName.value());
        EXPECT_EQ(item.at("favorite"), c.sent.favorite);
        EXPECT_EQ(utf8Text(item.at("fingerprint")), c.sent.fingerprint.value());
        EXPECT_EQ(utf8Text(item.at("sourceId")), c.sent.sourceID.value_or(QString()));
        // The names in richFormats and the contents in formats must be equal in number. A record
        // without formats still writes both, with size 0.
        const std::size_t formatCount = c.sent.formats ? c.sent.formats->size() : 0;
        EXPECT_EQ(item.at("richFormats").size(), formatCount);
        EXPECT_EQ(document.at("formats").size(), formatCount);
        if (c.sent.formats) {
            // All the sender's formats are on the wire, including the one the receiver does not
            // keep.
            for (const auto& [key, bytes] : *c.sent.formats)
                EXPECT_EQ(Base64::decode(utf8Text(document.at("formats").at(Json::toStd(key)))), bytes);
        }
        const bool hasImage = c.sent.kind == Clip::Kind::image;
        EXPECT_EQ(document.contains("png"), hasImage);
        EXPECT_EQ(item.contains("image"), hasImage);

        const Clip got = receive(sealAndOpen(sent, event), event);

        // The received clip is a new record with its own id; the link to the sender's event is
        // kept in cloudEventID instead.
        EXPECT_NE(got.id, c.sent.id);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.title, c.title);
        EXPECT_EQ(got.text, c.sent.text);
        EXPECT_EQ(got.source, c.sent.source);
        EXPECT_EQ(got.time, QStringLiteral("刚刚"));
        // Only the HTML and RTF entries remain here, though the wire document held three.
        EXPECT_EQ(got.formats, c.formats);
        // The favourite mark is the receiver's own matter: the sender's value is on the wire but
        // is not taken over.
        EXPECT_FALSE(got.favorite);
        EXPECT_EQ(got.cloudEventID, event);
        EXPECT_EQ(got.originDeviceID, otherDevice);
        EXPECT_EQ(got.originPlatform, QStringLiteral("云端设备"));
        EXPECT_EQ(got.deviceName, c.sent.deviceName);
        EXPECT_EQ(got.device, QStringLiteral("iphone.gen3"));
        // An unset source id is sent as empty text and comes back as empty text, not as an unset
        // value. The image case covers this.
        EXPECT_EQ(got.sourceID, c.sent.sourceID.value_or(QString()));
        // The expected time goes through milliseconds as well, since the wire has already cut the
        // finer part: .1239 has become .123, and comparing with the original would fail.
        EXPECT_EQ(got.capturedAt, Date::fromUnixMilliseconds(c.sent.capturedAt->unixMilliseconds()));
        if (hasImage) {
            // What travels and what is stored is the normalized picture, not the bytes first put
            // into the store, so the expected values are computed from normalize().
            const ImageImport::Normalized normalized = ImageImport::normalize(picture);
            EXPECT_EQ(got.imageFile, event + QStringLiteral(".png"));
            EXPECT_EQ(store->blob(event + QStringLiteral(".png")), normalized.data);
            EXPECT_EQ(got.fingerprint, ImageImport::fingerprint(normalized.data));
            // Normalizing must leave the fingerprint of this picture as it was, so that both
            // devices recognise the same image.
            EXPECT_EQ(got.fingerprint, image.fingerprint);
            EXPECT_EQ(item.at("image").at("width"), 5);
            EXPECT_EQ(item.at("image").at("height"), 7);
            // The length counts the PNG bytes before Base64 encoding.
            EXPECT_EQ(item.at("image").at("byteLength"), normalized.data.size());
            EXPECT_EQ(Base64::decode(utf8Text(document.at("png"))), normalized.data);
        } else {
            EXPECT_FALSE(got.imageFile);
            EXPECT_EQ(got.fingerprint, ImageImport::textFingerprint(c.sent.text));
        }
    }
}

// Covers times that are present, both missing, and missing only at the origin, then reads the
// truncated values back on the receiving side.
TEST_F(CloudPayloadTest, WireTimesAreMillisecondsTruncatedTowardZeroAndTheClockFillsMissingOnes)
{
    const json document = Json::parse(CloudProtocol::payload(record(QStringLiteral("时间"), Clip::Kind::text), *store, false));
    EXPECT_EQ(document.at("item").at("capturedAt"), 1767225600123);
    // -1.2345 s is -1234.5 ms. Cutting toward zero gives -1234, while rounding down would give
    // -1235.
    EXPECT_EQ(document.at("item").at("createdAt"), -1234);

    Clip timeless = record(QStringLiteral("没有时间"), Clip::Kind::text);
    timeless.capturedAt.reset();
    timeless.originCapturedAt.reset();
    // The payload reads the clock itself, so the exact value cannot be known. Taking the time
    // before and after gives the range in which both fields must lie.
    const std::int64_t before = Date::now().unixMilliseconds();
    const json undated = Json::parse(CloudProtocol::payload(timeless, *store, false));
    const std::int64_t after = Date::now().unixMilliseconds();
    for (const char* key : {"capturedAt", "createdAt"}) {
        EXPECT_GE(undated.at("item").at(key).get<std::int64_t>(), before) << key;
        EXPECT_LE(undated.at("item").at(key).get<std::int64_t>(), after) << key;
    }

    // Without an origin time, the capture time stands in for it.
    Clip local = record(QStringLiteral("本机"), Clip::Kind::text);
    local.originCapturedAt.reset();
    EXPECT_EQ(Json::parse(CloudProtocol::payload(local, *store, false)).at("item").at("createdAt"), 1767225600123);

    const Clip got = receive(CloudProtocol::payload(record(QStringLiteral("时间"), Clip::Kind::text), *store, false),
                             Uuid::lowerText(Uuid::random()));
    // A double of this size has steps of about 0.24 microseconds, so an exact comparison would be
    // fragile. The tolerance is still far below the 0.0009 s that truncation removed.
    EXPECT_NEAR(got.capturedAt->unixSeconds(), 1767225600.123, 1e-5);
    EXPECT_NEAR(got.originCapturedAt->unixSeconds(), -1.234, 1e-6);
}

// Follows the choice of the label: a name that is set wins, even an empty one; without a name, the
// device symbol decides between this device's name and the text for an unknown device.
TEST_F(CloudPayloadTest, TheDeviceLabelFollowsTheRecordAndTheHistoryOnlyFlagIsWrittenOnlyWhenTrue)
{
    Clip named = record(QStringLiteral("名字"), Clip::Kind::text);
    // Set but empty is not the same as unset: the empty name is sent as it is and no fallback
    // takes its place.
    named.deviceName = QString();
    EXPECT_EQ(Json::parse(CloudProtocol::payload(named, *store, false)).at("item").at("device"), "");
    Clip foreign(QStringLiteral("远方"), QStringLiteral("远方"), Clip::Kind::text, QStringLiteral("系统剪贴板"),
                 QStringLiteral("昨天"), QStringLiteral("desktopcomputer"));
    // With no name and a symbol other than this device's, the label becomes the text for an
    // unknown device. Changing only the symbol to "iphone" below switches it to the name from the
    // environment.
    foreign.deviceName.reset();
    EXPECT_EQ(utf8Text(Json::parse(CloudProtocol::payload(foreign, *store, false)).at("item").at("device")),
              QStringLiteral("未知设备"));
    foreign.device = QStringLiteral("iphone");
    EXPECT_EQ(utf8Text(Json::parse(CloudProtocol::payload(foreign, *store, false)).at("item").at("device")),
              QStringLiteral("小明的 iPhone 15"));

    const QByteArray historyOnly = CloudProtocol::payload(named, *store, true);
    EXPECT_EQ(Json::parse(historyOnly).at("historyOnly"), true);
    const QString event = Uuid::lowerText(Uuid::random());
    // The same bytes pass when the caller expects a history-only payload and are refused when it
    // expects an ordinary one.
    EXPECT_EQ(receive(historyOnly, event, otherDevice, true).text, named.text);
    EXPECT_EQ(failureOf([&] { receive(historyOnly, event, otherDevice, false); }),
              QStringLiteral("云端内容版本或字段无效"));
}

// Checks how the receiver derives symbol and platform from the sender id and the free device text,
// while name and id come through unchanged.
TEST_F(CloudPayloadTest, TheDeviceSymbolAndPlatformComeFromTheSenderAndItsDeviceText)
{
    struct Case {
        QString deviceID;
        QString device;
        QString symbol;
        QString platform;
    };
    const QString cloud = QStringLiteral("云端设备");
    // The sender id is decisive: with the local id, even a MacBook name gives "iphone". Otherwise
    // the text is searched without regard to letter case, and iPhone wins over iPad wherever the
    // words stand, as the stand row shows. A text that matches nothing, or is empty, gives
    // "desktopcomputer".
    const std::vector<Case> cases{
        {localDevice, QStringLiteral("Work MacBook Pro"), QStringLiteral("iphone"), QStringLiteral("iOS · 本机")},
        {otherDevice, QStringLiteral("Anna's IPHONE"), QStringLiteral("iphone.gen3"), cloud},
        {otherDevice, QStringLiteral("我的 iPad Air"), QStringLiteral("ipad"), cloud},
        {otherDevice, QStringLiteral("ipad on an iPhone stand"), QStringLiteral("iphone.gen3"), cloud},
        {otherDevice, QStringLiteral("macbook-air"), QStringLiteral("laptopcomputer"), cloud},
        {otherDevice, QStringLiteral("ThinkPad Laptop"), QStringLiteral("laptopcomputer"), cloud},
        {otherDevice, QStringLiteral("Office PC"), QStringLiteral("desktopcomputer"), cloud},
        {otherDevice, QString(), QStringLiteral("desktopcomputer"), cloud},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device.toStdString());
        Clip sent = record(QStringLiteral("设备"), Clip::Kind::text);
        sent.deviceName = c.device;
        const Clip got = receive(CloudProtocol::payload(sent, *store, false), Uuid::lowerText(Uuid::random()),
                                 c.deviceID);
        EXPECT_EQ(got.device, c.symbol);
        EXPECT_EQ(got.originPlatform, c.platform);
        EXPECT_EQ(got.deviceName, c.device);
        EXPECT_EQ(got.originDeviceID, c.deviceID);
    }
}

// An upper-case event id must be accepted and keep its case in the blob name, because the record
// refers to the blob by exactly that name.
TEST_F(CloudPayloadTest, AnImagePayloadIsStoredUnderTheEventNameInItsOwnLetterCase)
{
    Clip sent(QStringLiteral("截图"), QStringLiteral("截图"), Clip::Kind::image, QStringLiteral("照片"),
              QStringLiteral("刚刚"), QStringLiteral("iphone"));
    const QString name = Uuid::upperText(Uuid::random()) + QStringLiteral(".png");
    store->putBlob(png(2, 3), name);
    sent.imageFile = name;

    const QString event = Uuid::upperText(Uuid::random());
    const Clip got = receive(CloudProtocol::payload(sent, *store, false), event);
    // The title is made anew from the picture's size, while the text stays as the sender wrote it.
    EXPECT_EQ(got.title, QStringLiteral("图片 · 2 × 3"));
    EXPECT_EQ(got.text, QStringLiteral("截图"));
    EXPECT_EQ(got.imageFile, event + QStringLiteral(".png"));
    // The store adds ".enc" on disk; the name kept in the record ends in ".png".
    EXPECT_TRUE(QFileInfo::exists(directory + QLatin1Char('/') + event + QStringLiteral(".png.enc")));

    // The same event again rewrites the same blob.
    receive(CloudProtocol::payload(sent, *store, false), event);
    // One blob is the sender's and one is named after the event. A third would mean that receiving
    // an event twice leaves an extra file behind.
    EXPECT_EQ(blobNames().size(), 2);
}

// The limit applies to the whole JSON document in bytes, not to the text alone, so the test first
// measures everything around the text.
TEST_F(CloudPayloadTest, APayloadOverTheSyncLimitIsRefusedAndOneExactlyAtItIsSent)
{
    Clip big = record(QString(), Clip::Kind::text);
    // With empty text this is the size of everything else. The record keeps its id, times and
    // fingerprint when only the text changes, so this part stays constant.
    const qsizetype frame = CloudProtocol::payload(big, *store, false).size();
    const qsizetype limit = 67'108'864;
    // An "a" takes one byte and needs no JSON escape, so limit - frame of them fill the document
    // to exactly 67,108,864 bytes, which is 64 × 1024 × 1024. One more letter goes over.
    big.text = QString(limit - frame, QLatin1Char('a'));
    EXPECT_EQ(CloudProtocol::payload(big, *store, false).size(), limit);
    big.text.append(QLatin1Char('a'));
    EXPECT_EQ(failureOf([&] { CloudProtocol::payload(big, *store, false); }),
              QStringLiteral("此条内容超过同步大小限制，仍保留在本机"));
}

// Two different failures of the same step: a name the store does not accept, and an accepted name
// whose blob is not a picture. Both must stop the build rather than send a record without its
// image.
TEST_F(CloudPayloadTest, AnUnreadableImageBlobFailsTheBuildWithTheStoresError)
{
    Clip sent(QStringLiteral("图"), QStringLiteral("图"), Clip::Kind::image, QStringLiteral("照片"),
              QStringLiteral("刚刚"), QStringLiteral("iphone"), false, QStringLiteral("photo.png"));
    EXPECT_EQ(failureOf([&] { CloudProtocol::payload(sent, *store, false); }), QStringLiteral("图片标识无效"));
    const QString name = Uuid::upperText(Uuid::random()) + QStringLiteral(".png");
    // The name is now well formed and the blob exists, so only the content can cause the failure.
    store->putBlob("not a picture", name);
    sent.imageFile = name;
    EXPECT_EQ(failureOf([&] { CloudProtocol::payload(sent, *store, false); }),
              QStringLiteral("图片无法读取或超过 32 MiB / 1600 万像素限制"));
}

// Each row changes one thing of a valid document (or of the call) and names the error it must give;
// rows with no error must pass. Nothing stored before may change, whatever the payload.
TEST_F(CloudPayloadTest, EveryReceivingCheckRefusesItsBadPayloadAndNothingStoredIsLost)
{
    const Clip kept = textClip(QStringLiteral("已保存的记录"), Date::now());
    store->capture(kept);
    // Taken after the capture, so any later write to the history shows up as a difference.
    const QByteArray historyBefore = historyBytes();

    // The one good document that every row starts from. Its own row comes first in the table, so a
    // fault in the base is not mistaken for a working check.
    const json valid = Json::parse(CloudProtocol::payload(record(QStringLiteral("正文"), Clip::Kind::text), *store, false));
    const std::string pngText = Json::toStd(Base64::encode(png(2, 2)));
    // The limit for a rich format applies to the decoded bytes: 8 × 1024 × 1024 = 8,388,608 passes
    // and one more is refused. The Base64 text itself is about a third longer.
    const std::string eightMiB = Json::toStd(Base64::encode(QByteArray(8'388'608, 'r')));
    const std::string overEightMiB = Json::toStd(Base64::encode(QByteArray(8'388'609, 'r')));
    const QString invalid = QStringLiteral("云端内容版本或字段无效");
    // Expected where the document cannot be read into a payload at all, such as a missing field or
    // a wrong type. A document that can be read but breaks a rule gives a specific message
    // instead.
    const QString decode = QStringLiteral("(decode error)");
    const QString passes = QStringLiteral("(no failure)");

    // A row needs only a name, a change and the expected result. The last three members have
    // defaults and are given only where the call itself is what is wrong.
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        QString failure;
        // The initializer runs anew for each row that leaves it out, so those rows do not share an
        // event id.
        QString event = Uuid::lowerText(Uuid::random());
        QString deviceID = otherDevice;
        bool historyOnly = false;
    };
    // Lets a row edit the inner item directly. The inner function is captured by value because the
    // argument is a temporary that is gone by the time the row runs.
    auto item = [](std::function<void(json&)> f) { return [f](json& d) { f(d["item"]); }; };
    // Turns the text document into a proper image document. Rows that test a bad png call this
    // first and then overwrite the png; the other way round, their bad value would be lost.
    auto image = [&](json& d) {
        d["item"]["kind"] = "image";
        d["png"] = pngText;
    };
    // Limits are tested on both sides and count UTF-8 bytes: "é" takes two, so 524,288 of them
    // make exactly 1,048,576. A historyOnly of false counts as absent. A format the receiver does
    // not know is skipped before decoding, so even broken Base64 passes there.
    const std::vector<Case> cases{
        {"the document as it was sent", [](json&) {}, passes},
        {"a document that is not an object", [](json& d) { d = json::array({d}); }, decode},
        {"no version", [](json& d) { d.erase("version"); }, decode},
        {"version as text", [](json& d) { d["version"] = "1"; }, decode},
        {"no item", [](json& d) { d.erase("item"); }, decode},
        {"no formats", [](json& d) { d.erase("formats"); }, decode},
        {"a format value that is not text", [](json& d) { d["formats"]["HTML Format"] = 3; }, decode},
        {"png that is not text", [](json& d) { d["png"] = json::array(); }, decode},
        {"historyOnly as text", [](json& d) { d["historyOnly"] = "true"; }, decode},
        {"no sourceId", item([](json& i) { i.erase("sourceId"); }), decode},
        {"no richFormats", item([](json& i) { i.erase("richFormats"); }), decode},
        {"a rich format name that is not text", item([](json& i) { i["richFormats"] = json::array({1}); }), decode},
        {"a fractional capture time", item([](json& i) { i["capturedAt"] = 1.5; }), decode},
        {"favorite as text", item([](json& i) { i["favorite"] = "yes"; }), decode},
        {"an image record that is not an object", item([](json& i) { i["image"] = "5x7"; }), decode},
        {"version 2", [](json& d) { d["version"] = 2; }, invalid},
        {"historyOnly false read as ordinary", [](json& d) { d["historyOnly"] = false; }, passes},
        {"historyOnly read as ordinary", [](json& d) { d["historyOnly"] = true; }, invalid},
        {"an ordinary payload read as history only", [](json&) {}, invalid, Uuid::lowerText(Uuid::random()),
         otherDevice, true},
        {"an event that is not a UUID", [](json&) {}, invalid, QStringLiteral("event-1")},
        {"an event in braces", [](json&) {}, invalid, QStringLiteral("{") + Uuid::lowerText(Uuid::random()) + "}"},
        {"a device id that is not a UUID", [](json&) {}, invalid, Uuid::lowerText(Uuid::random()), QString()},
        {"an upper-case kind", item([](json& i) { i["kind"] = "TEXT"; }), invalid},
        {"an unknown kind", item([](json& i) { i["kind"] = "file"; }), invalid},
        {"text of exactly 1,048,576 bytes",
         item([](json& i) { i["text"] = Json::toStd(QString(524'288, QChar(u'é'))); }), passes},
        {"text of 1,048,577 bytes",
         item([](json& i) { i["text"] = Json::toStd(QString(524'288, QChar(u'é')) + u'a'); }), invalid},
        {"text with a NUL", item([](json& i) { i["text"] = std::string("a\0b", 3); }), invalid},
        {"source of 4,096 bytes", item([](json& i) { i["source"] = std::string(4096, 's'); }), passes},
        {"source of 4,097 bytes", item([](json& i) { i["source"] = std::string(4097, 's'); }), invalid},
        {"device of 256 bytes", item([](json& i) { i["device"] = std::string(256, 'd'); }), passes},
        {"device of 257 bytes", item([](json& i) { i["device"] = std::string(257, 'd'); }), invalid},
        {"the first failing check decides",
         [](json& d) {
             // Two faults at once: the wrong version and a png in a text record. The version
             // message must win, which fixes the order of the checks.
             d["version"] = 2;
             d["png"] = "AAAA";
         },
         invalid},
        {"an image without png", item([](json& i) { i["kind"] = "image"; }), QStringLiteral("云端图片缺失")},
        {"an image whose png is not base64",
         [&](json& d) {
             image(d);
             d["png"] = "not base64!";
         },
         QStringLiteral("云端图片缺失")},
        {"an image whose png lost its padding",
         [&](json& d) {
             image(d);
             d["png"] = "QUJDRA"; // "ABCD" without its "=="
         },
         QStringLiteral("云端图片缺失")},
        {"an image whose png has a line break",
         [&](json& d) {
             // The Base64 here is correct apart from the line break, which the decoder must refuse
             // rather than skip.
             image(d);
             d["png"] = pngText.substr(0, 8) + "\n" + pngText.substr(8);
         },
         QStringLiteral("云端图片缺失")},
        {"an image whose png is no picture",
         [&](json& d) {
             // This is correct Base64, so it gets past the check for a missing image and fails
             // only when the bytes are read as a picture.
             image(d);
             d["png"] = Json::toStd(Base64::encode("plain text"));
         },
         QStringLiteral("图片无法读取或超过 32 MiB / 1600 万像素限制")},
        {"text with an image", [&](json& d) { d["png"] = pngText; }, QStringLiteral("文本记录包含意外图片")},
        {"empty text", item([](json& i) { i["text"] = ""; }), QStringLiteral("文本为空或超过大小限制")},
        {"HTML that is not base64", [](json& d) { d["formats"]["HTML Format"] = "<b>"; },
         QStringLiteral("富文本表示无效")},
        {"RTF of exactly 8 MiB", [&](json& d) { d["formats"]["Rich Text Format"] = eightMiB; }, passes},
        {"RTF over 8 MiB", [&](json& d) { d["formats"]["Rich Text Format"] = overEightMiB; },
         QStringLiteral("富文本表示无效")},
        {"an unknown format that is not base64", [](json& d) { d["formats"]["public.html"] = "<b>"; }, passes},
        {"a claimed favourite, image and format list", item([](json& i) {
             // None of these claims is believed or checked against the rest: the row passes
             // although there is no png and no HTML content, and the loop below verifies that the
             // clip is neither a favourite nor tied to an image.
             i["favorite"] = true;
             i["image"] = {{"width", 1}, {"height", 1}, {"byteLength", 1}};
             i["richFormats"] = json::array({"HTML Format"});
         }),
         passes},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row edits its own copy, so changes do not add up from row to row.
        json document = valid;
        c.change(document);
        EXPECT_EQ(failureOf([&] {
                      // If receive() throws, the two checks after it are skipped, so they apply to
                      // the passing rows. Those all hold text, hence no image file.
                      const Clip got = receive(Json::dump(document), c.event, c.deviceID, c.historyOnly);
                      EXPECT_FALSE(got.favorite);
                      EXPECT_FALSE(got.imageFile);
                  }),
                  c.failure);
    }
    // Broken JSON cannot be made by editing a parsed document, so it is tested outside the table.
    EXPECT_EQ(failureOf([&] { receive("{\"version\":", Uuid::lowerText(Uuid::random())); }), decode);

    // The one write a payload may make is the blob of a usable image, and no row above has one.
    EXPECT_TRUE(blobNames().isEmpty());
    // Compares the raw file, so even a rewrite that kept the same records but changed the bytes
    // would be noticed.
    EXPECT_EQ(historyBytes(), historyBefore);
    // This has to be an ASSERT: with no records, the index below would be out of range.
    ASSERT_EQ(store->snapshot().records.size(), 1u);
    EXPECT_EQ(store->snapshot().records[0].id, kept.id);
}

// Fixes the order inside the receiver: the picture is stored before the rich formats are checked,
// so a late failure leaves a blob that no record refers to.
TEST_F(CloudPayloadTest, AnImageWithBadRichFormatsKeepsItsBlobForTheCollectorButGivesNoRecord)
{
    const json valid = Json::parse(CloudProtocol::payload(record(QStringLiteral("正文"), Clip::Kind::text), *store, false));
    json document = valid;
    document["item"]["kind"] = "image";
    document["png"] = Json::toStd(Base64::encode(png(3, 3)));
    // The picture is good and only this format is not Base64, so the failure comes after the blob
    // has been written.
    document["formats"]["HTML Format"] = "%%%";
    const QString event = Uuid::lowerText(Uuid::random());
    EXPECT_EQ(failureOf([&] { receive(Json::dump(document), event); }), QStringLiteral("富文本表示无效"));
    EXPECT_EQ(blobNames(), QStringList{event + QStringLiteral(".png.enc")});
    EXPECT_TRUE(store->snapshot().records.empty());
}

// Covers only the conversion to JSON and back, without the receiver's checks: the id is no UUID
// and the png no picture, yet both must come through unchanged.
TEST_F(CloudPayloadTest, PayloadRecordsDecodeWhatTheyEncode)
{
    CloudProtocol::Payload payload;
    // The values are given by position, so they follow the order of the record's fields. One time
    // is negative, since times before 1970 are allowed on the wire.
    payload.item = {QStringLiteral("id"), QStringLiteral("文字"), QStringLiteral("image"), QStringLiteral("照片"),
                    QString(), QStringLiteral("设备"), -5, 7, true, QStringLiteral("ab"),
                    CloudProtocol::Image{2, 3, 99}, QStringList{QStringLiteral("HTML Format")}};
    payload.formats = {{QStringLiteral("HTML Format"), QStringLiteral("PGI+")}};
    payload.png = QStringLiteral("AAAA");
    payload.historyOnly = true;
    EXPECT_EQ(CloudProtocol::Payload::fromJson(payload.toJson()), payload);

    // Unset optional fields must be left out of the JSON rather than written as null, and must
    // read back as unset.
    payload.png.reset();
    payload.historyOnly.reset();
    payload.item.image.reset();
    const json written = payload.toJson();
    EXPECT_FALSE(written.contains("png"));
    EXPECT_FALSE(written.contains("historyOnly"));
    EXPECT_FALSE(written.at("item").contains("image"));
    EXPECT_EQ(CloudProtocol::Payload::fromJson(written), payload);
}

} // namespace
