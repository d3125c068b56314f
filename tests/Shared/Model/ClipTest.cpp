// Clip records, groups and the device name: the local stores' JSON form and the constructor.
#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"
#include "Platform/Json/JsonView.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/ClipGroup.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/DeviceIdentity.h"
#include "support/ScopedEnvironment.h"

#include <QSysInfo>
#include <limits>
#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Holds exactly the required keys. Each call parses a new object, so a test can erase or replace a
// key without affecting another test.
json eightKeys()
{
    return json::parse(R"({
        "id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "title": "标题", "text": "正文",
        "kind": "text", "source": "系统剪贴板", "time": "刚刚", "device": "iphone", "favorite": false
    })");
}

// The twelve keys a record may lack. Together with the eight required ones they make the 20 keys
// counted in the full round trip, so a new optional field has to be added here and to that count.
const char* const optionalKeys[] = {"imageFile", "deviceName", "originCapturedAt", "capturedAt",
                                    "sourceID", "originDeviceID", "originPlatform", "formats",
                                    "groupIDs", "fingerprint", "imageTitleVersion", "cloudEventID"};

} // namespace

TEST(ClipJson, EightKeyRecordDecodesWithEveryOptionalAbsentAndEncodesBackToEightKeys)
{
    // Decoding does not fill in what the constructor would. This record has the device "iphone"
    // and the time "刚刚", for which the constructor sets a device name and capture times, yet all
    // three stay absent here.
    const Clip clip = Clip::fromJson(eightKeys());
    EXPECT_EQ(Uuid::upperText(clip.id), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(clip.title, "标题");
    EXPECT_EQ(clip.kind, Clip::Kind::text);
    EXPECT_FALSE(clip.favorite);
    EXPECT_FALSE(clip.imageFile || clip.deviceName || clip.originCapturedAt || clip.capturedAt || clip.sourceID
                 || clip.originDeviceID || clip.originPlatform || clip.formats || clip.groupIDs || clip.fingerprint
                 || clip.imageTitleVersion || clip.cloudEventID);
    // Absent fields are left out on writing, not written as null.
    EXPECT_EQ(clip.toJson(), eightKeys());
}

TEST(ClipJson, FullRecordRoundTripsInTheLocalStoresForms)
{
    // The constructor derives deviceName from the device, which is the "来源电脑" checked further
    // down. The time "昨天" gives no capture times, so they are set by hand.
    Clip clip("标题", "<b>x</b>", Clip::Kind::link, "照片", "昨天", "desktopcomputer", true, QString("a.png"));
    // Both times have fractions that a double holds exactly, and the second lies before the
    // reference date, so lost fractions or a lost sign would show.
    clip.originCapturedAt = Date::fromReferenceSeconds(700000000.25);
    clip.capturedAt = Date::fromReferenceSeconds(-12.5);
    clip.sourceID = "src";
    clip.originDeviceID = "dev-1";
    clip.originPlatform = "云端设备";
    // The length 9 is given because the data begins with a NUL byte, at which a plain C string
    // would end. It also contains 0xFF, which is not valid UTF-8, so the value needs base64: the
    // first three bytes 00 FF 7B become "AP97".
    clip.formats = std::map<QString, QByteArray>{{"HTML Format", QByteArray("<b>x</b>")},
                                             {"Rich Text Format", QByteArray("\x00\xff{\\rtf1}", 9)}};
    const QUuid g1 = Uuid::random(), g2 = Uuid::random();
    // Stored in the opposite order to their names, so a writer that took them in creation order
    // would be noticed.
    clip.groupIDs = QList<QUuid>{g2, g1};
    clip.fingerprint = QString(64, 'a');
    clip.imageTitleVersion = 1;
    clip.cloudEventID = "event";

    const json j = clip.toJson();
    // Eight required keys plus all twelve optional ones; a field that toJson forgets shows up here
    // first.
    EXPECT_EQ(j.size(), 20u);
    EXPECT_EQ(j["id"], Json::toStd(clip.id.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_EQ(j["groupIDs"][0], Json::toStd(Uuid::upperText(g2)));
    // Times are stored as floating-point seconds from the reference date, not as date text.
    EXPECT_TRUE(j["originCapturedAt"].is_number_float());
    EXPECT_DOUBLE_EQ(j["originCapturedAt"].get<double>(), 700000000.25);
    EXPECT_EQ(j["formats"]["Rich Text Format"], "AP97XHJ0ZjF9");
    EXPECT_EQ(j["deviceName"], "来源电脑");
    EXPECT_EQ(Clip::fromJson(j), clip);
    // Through text too, as the stores write it.
    EXPECT_EQ(Clip::fromJson(Json::parse(Json::dump(j))), clip);
}

TEST(ClipJson, DirectWriterGivesTheTreeDumpByteForByte)
{
    Clip full("标题", "<b>x</b>", Clip::Kind::link, "照片", "昨天", "desktopcomputer", true, QString("a.png"));
    full.originCapturedAt = Date::fromReferenceSeconds(700000000.25);
    full.capturedAt = Date::fromReferenceSeconds(-12.5);
    full.sourceID = "src";
    full.originDeviceID = "dev-1";
    full.originPlatform = "云端设备";
    // The keys test sorting. QString orders by UTF-16 units, which puts U+1F600 (first unit D83D)
    // before U+FF21. In UTF-8, U+FF21 starts with EF and U+1F600 with F0, so the order is
    // reversed. The tree sorts by UTF-8 bytes, and the direct writer has to do the same.
    full.formats = std::map<QString, QByteArray>{{"Rich Text Format", QByteArray("\x00\xff{\\rtf1}", 9)},
                                             {"HTML Format", QByteArray("<b>x</b>")}, {"é", QByteArray()},
                                             {"\U0001F600", QByteArray("x")}, {"\uFF21", QByteArray("y")}};
    full.groupIDs = QList<QUuid>{Uuid::random(), Uuid::random()};
    full.fingerprint = QString(64, 'a');
    // A negative value covers the minus sign in the integer output.
    full.imageTitleVersion = -7;
    full.cloudEventID = "event";

    // Sets capturedAt to the given number, while originCapturedAt keeps the present time from the
    // constructor. Both writers are given the same clip, so that varying value does not disturb
    // the comparison.
    const auto withText = [](const QString& text, double at = 0) {
        Clip c("t", text, Clip::Kind::text, "s", "刚刚", "iphone");
        c.capturedAt = Date::fromReferenceSeconds(at);
        return c;
    };
    // A high surrogate, a letter and a low surrogate: neither half has its partner, so the string
    // is not valid UTF-16 and both writers must substitute the same bytes.
    const QChar lone[] = {QChar(0xD800), QChar('x'), QChar(0xDC00)};
    // The texts cover escapes, control characters, NUL and separators that may stand unescaped.
    // The numbers cover negative zero, the change between plain and exponent notation, the
    // smallest positive double, and infinity, which the JSON library writes as null.
    const Clip cases[] = {
        Clip::fromJson(eightKeys()),
        full,
        withText(QString::fromUtf8("\"quoted\" back\\slash /slash\b\f\n\r\t\x01\x1f\x7f end")),
        withText(QString(QChar(0)) + "nul"),
        withText(QString::fromUtf8("emoji 😀 cjk 中文 latin é U+2028 \u2028 U+FEFF \uFEFF")),
        withText(QString(lone, 3)),
        withText(QString(), 0),
        withText("x", -0.0),
        withText("x", 1e16),
        withText("x", 123456789012345678.0),
        withText("x", 1e-7),
        withText("x", 788918400.1234567),
        withText("x", 5e-324),
        withText("x", std::numeric_limits<double>::infinity()),
    };
    for (const Clip& clip : cases) {
        // Compact output with non-ASCII text left as it is; the replace handler substitutes
        // invalid UTF-8 instead of throwing.
        const std::string tree = clip.toJson().dump(-1, ' ', false, json::error_handler_t::replace);
        // appendJson adds to the array it is given, so each clip starts with an empty one.
        QByteArray direct;
        clip.appendJson(direct);
        EXPECT_EQ(direct.toStdString(), tree);
    }
}

TEST(ClipJson, StoredTextIsReadWhateverTheKeyOrder)
{
    // Sorted as written, reversed, and with a repeated key (the last counts) and unknown ones.
    const char* const texts[] = {
        R"({"device":"iphone","favorite":false,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","kind":"text","source":"系统剪贴板","text":"正文","time":"刚刚","title":"标题"})",
        R"({"title":"标题","time":"刚刚","text":"正文","source":"系统剪贴板","kind":"text","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","favorite":false,"device":"iphone"})",
        R"({"a":1,"device":"iphone","favorite":true,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","kind":"text","source":"系统剪贴板","text":"正文","time":"刚刚","title":"标题","zz":[],"favorite":false})",
    };
    // In the third text "favorite" is first true and, after the unknown "zz", false. The result
    // must equal the plain record, whose value is false, so a reader that stopped at the first
    // match would fail.
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const JsonView::Document document{QByteArray(text)};
        EXPECT_EQ(Clip::fromView(document.root()), Clip::fromJson(eightKeys()));
    }
}

TEST(ClipJson, KindIsDecodedFromItsExactRawText)
{
    // An empty expected value means that decoding must throw. The match is exact: other letter
    // case, a leading space or a plural is refused, with no fallback to text.
    const struct {
        json kind;
        std::optional<Clip::Kind> expected;
    } cases[] = {
        {"text", Clip::Kind::text}, {"link", Clip::Kind::link}, {"image", Clip::Kind::image},
        {"Text", {}}, {"LINK", {}}, {"IMAGE", {}}, {"", {}}, {" text", {}}, {"images", {}}, {"url", {}},
        {0, {}}, {nullptr, {}}, {json::array({"text"}), {}},
    };
    for (const auto& c : cases) {
        json j = eightKeys();
        j["kind"] = c.kind;
        SCOPED_TRACE(c.kind.dump());
        if (c.expected) {
            EXPECT_EQ(Clip::fromJson(j).kind, *c.expected);
            EXPECT_EQ(Clip::fromJson(j).toJson()["kind"], c.kind);
        } else {
            EXPECT_THROW(Clip::fromJson(j), DecodeError);
        }
    }
    // The bare lookup reports an unknown kind as nullopt; fromJson turns the same case into a
    // DecodeError.
    EXPECT_EQ(Clip::kindFromRawValue(u"link"), Clip::Kind::link);
    EXPECT_EQ(Clip::kindFromRawValue(u"Link"), std::nullopt);
}

TEST(ClipJson, EveryRequiredFieldMustBePresentAndOfItsType)
{
    // Some wrong values come close: "not-a-uuid" is a string but no identifier, and for favorite
    // neither the text "false" nor the number 0 counts as a boolean.
    const struct {
        const char* key;
        json wrong;
    } required[] = {
        {"id", "not-a-uuid"}, {"id", 7}, {"title", 1}, {"text", false}, {"kind", 1},
        {"source", json::object()}, {"time", 1.5}, {"device", json::array()}, {"favorite", "false"}, {"favorite", 0},
    };
    for (const auto& r : required) {
        SCOPED_TRACE(r.key);
        // Each row is tried three ways, each on a new record: key missing, key null, and key
        // holding the wrong value.
        json missing = eightKeys();
        missing.erase(r.key);
        EXPECT_THROW(Clip::fromJson(missing), DecodeError);
        json null = eightKeys();
        null[r.key] = nullptr;
        EXPECT_THROW(Clip::fromJson(null), DecodeError);
        json wrong = eightKeys();
        wrong[r.key] = r.wrong;
        // Joins the key in the trace for the last check alone, as the wrong value plays no part in
        // the two before it.
        SCOPED_TRACE(r.wrong.dump());
        EXPECT_THROW(Clip::fromJson(wrong), DecodeError);
    }
    // A top level that is not an object must give the same DecodeError, not an exception of the
    // JSON library.
    EXPECT_THROW(Clip::fromJson(json::array()), DecodeError);
    EXPECT_THROW(Clip::fromJson("text"), DecodeError);
}

TEST(ClipJson, NullOptionalsReadAsAbsentAndAreLeftOutWhenWritten)
{
    json j = eightKeys();
    for (const char* key : optionalKeys)
        j[key] = nullptr;
    const Clip clip = Clip::fromJson(j);
    EXPECT_EQ(clip, Clip::fromJson(eightKeys()));
    // Reading and writing back therefore removes null keys: twenty keys go in and eight come out.
    EXPECT_EQ(clip.toJson(), eightKeys());
}

TEST(ClipJson, OptionalFieldsOfTheWrongTypeFailTheRecord)
{
    // Null is accepted for these keys, but a wrong value is not dropped quietly. One bad entry
    // inside formats or groupIDs fails the whole record. "QQ" is refused because its base64
    // padding is missing, and 1.5 because the version must be an integer.
    const struct {
        const char* key;
        json value;
    } cases[] = {
        {"imageFile", 1}, {"deviceName", true}, {"originCapturedAt", "2024-01-01"}, {"capturedAt", "0"},
        {"sourceID", 3}, {"originDeviceID", json::array()}, {"originPlatform", 1}, {"formats", "x"},
        {"formats", json{{"HTML Format", "not base64!"}}}, {"formats", json{{"HTML Format", "QQ"}}},
        {"formats", json{{"HTML Format", 1}}}, {"groupIDs", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"groupIDs", json::array({"nope"})}, {"groupIDs", json::array({nullptr})}, {"fingerprint", 1},
        {"imageTitleVersion", 1.5}, {"imageTitleVersion", "1"}, {"cloudEventID", false},
    };
    for (const auto& c : cases) {
        json j = eightKeys();
        j[c.key] = c.value;
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        EXPECT_THROW(Clip::fromJson(j), DecodeError);
    }
}

TEST(ClipJson, LowerCaseIdentifiersAreReadAndWrittenUpperCase)
{
    json j = eightKeys();
    // QUuid keeps the value and not the spelling, so the original letter case is gone after
    // decoding and the writer's upper case applies.
    j["id"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    j["groupIDs"] = json::array({"0e1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9"});
    const json back = Clip::fromJson(j).toJson();
    EXPECT_EQ(back["id"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(back["groupIDs"][0], "0E1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
}

TEST(ClipConstructor, DeviceNameAndCaptureTimesFollowDeviceAndTime)
{
    // Has to live until the end of the test, because every clip built below takes its local name
    // from this variable.
    test::ScopedEnvironment name("TAVRIN_DEVICE_NAME", "测试机");
    // The constructor reads the clock itself, so its time is checked to lie between two readings
    // taken around it.
    const Date before = Date::now();
    const Clip own("t", "x", Clip::Kind::text, "系统剪贴板", "刚刚", "iphone");
    const Date after = Date::now();
    EXPECT_EQ(own.deviceName, QString("测试机"));
    ASSERT_TRUE(own.capturedAt);
    EXPECT_GE(*own.capturedAt, before);
    EXPECT_LE(*own.capturedAt, after);
    // Exactly equal, so two separate clock readings in the constructor would not do.
    EXPECT_EQ(own.originCapturedAt, own.capturedAt);
    EXPECT_FALSE(own.favorite);
    EXPECT_FALSE(own.imageFile || own.sourceID || own.originDeviceID || own.originPlatform || own.formats
                 || own.groupIDs || own.fingerprint || own.imageTitleVersion || own.cloudEventID);

    // The device alone decides the name and the time alone decides the capture times: "iphone"
    // with "昨天" gives the local name but no time. Both comparisons are exact, so "iPhone" counts
    // as another device and "刚刚 " with its trailing space sets no time.
    const struct {
        const char* device;
        const char* time;
        const char* deviceName;
        bool captured;
    } cases[] = {
        {"desktopcomputer", "刚刚", "来源电脑", true},
        {"iphone.gen3", "刚刚", "来源电脑", true},
        {"iPhone", "刚刚", "来源电脑", true},
        {"iphone", "昨天", "测试机", false},
        {"iphone", "刚刚 ", "测试机", false},
        {"laptopcomputer", "", "来源电脑", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " / " + c.time);
        const Clip clip("t", "x", Clip::Kind::image, "照片", c.time, c.device, true, QString("f.png"));
        EXPECT_EQ(clip.deviceName, QString(c.deviceName));
        EXPECT_EQ(clip.capturedAt.has_value(), c.captured);
        EXPECT_EQ(clip.originCapturedAt, clip.capturedAt);
        EXPECT_TRUE(clip.favorite);
        EXPECT_EQ(clip.imageFile, QString("f.png"));
    }
}

TEST(ClipEquality, IdentityAndGroupOrderCount)
{
    const Clip a("t", "x", Clip::Kind::text, "s", "昨天", "iphone");
    // Copying keeps the id, so the two are equal until it is replaced.
    Clip b = a;
    EXPECT_EQ(a, b);
    b.id = Uuid::random();
    EXPECT_NE(a, b) << "same content, different identifier";

    const QUuid g1 = Uuid::random(), g2 = Uuid::random();
    // Both are copies of one record and share its id, which leaves the group order as the sole
    // difference.
    Clip c = a, d = a;
    c.groupIDs = QList<QUuid>{g1, g2};
    d.groupIDs = QList<QUuid>{g2, g1};
    EXPECT_NE(c, d);
    d.groupIDs = QList<QUuid>{g1, g2};
    EXPECT_EQ(c, d);
    // c has no formats at all, while d now has a map without entries.
    d.formats = std::map<QString, QByteArray>{};
    EXPECT_NE(c, d) << "an empty map is not an absent one";
}

TEST(ClipGroupRecord, NewIdEachTimeAndStrictJson)
{
    // This constructor makes a new id on each call, so equal names do not make equal groups; the
    // form that takes an id, used below, restores an existing one.
    const ClipGroup a("工作"), b("工作");
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a, b);
    EXPECT_EQ(ClipGroup(a.id, "工作"), a);

    const json j = a.toJson();
    EXPECT_EQ(j, (json{{"id", Json::toStd(Uuid::upperText(a.id))}, {"name", "工作"}}));
    EXPECT_EQ(ClipGroup::fromJson(j), a);
    // In turn: no name, no id, an id that is no uuid, a name of the wrong type and a null name.
    // Both keys are required, so null is refused here, unlike in a clip's optional fields.
    for (const json& bad : {json{{"id", j["id"]}}, json{{"name", "x"}}, json{{"id", "x"}, {"name", "x"}},
                            json{{"id", j["id"]}, {"name", 1}}, json{{"id", j["id"]}, {"name", nullptr}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(ClipGroup::fromJson(bad), DecodeError);
    }
}

TEST(DeviceIdentityName, MachineNameUnlessOverridden)
{
    {
        // The inner block ends the override before the second check looks at the environment.
        test::ScopedEnvironment name("TAVRIN_DEVICE_NAME", "书房的电脑");
        EXPECT_EQ(DeviceIdentity::name(), "书房的电脑");
    }
    // If the variable is set for the whole run, name() returns that value, so the comparison with
    // the host name is skipped.
    if (!qEnvironmentVariableIsSet("TAVRIN_DEVICE_NAME")) {
        EXPECT_EQ(DeviceIdentity::name(), QSysInfo::machineHostName());
    }
}

TEST(ClipboardFailureMessage, DescriptionIsTheMessageUnchanged)
{
    const ClipboardFailure failure = ClipboardFailure::unavailable("加密内容格式无效");
    EXPECT_EQ(failure.errorDescription(), "加密内容格式无效");
    // Compares the characters, not the pointers; what() must give the same UTF-8 text as the
    // literal.
    EXPECT_STREQ(failure.what(), "加密内容格式无效");
}
