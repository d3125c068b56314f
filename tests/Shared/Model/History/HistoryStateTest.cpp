// The history state file's JSON: defaults, required keys, the retention check, the nested
// upload and recent-capture records, upload selection and the record order.
#include "support/HistoryTestSupport.h"

#include "Shared/Model/History/PendingCapture.h"

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// Just the three required keys. Anything else in a state decoded from this text comes from the
// defaults.
const char* minimal = R"({"version":1,"records":[],"deviceID":"3f1c0d6e-1f1a-4d39-9d6c-7d7c0b9a2e11"})";

// Sets one key in an otherwise valid document, so a decoding error can only come from that value.
HistoryState decodeWith(const char* key, const json& value)
{
    json doc = json::parse(minimal);
    doc[key] = value;
    return HistoryState::fromJson(doc);
}

} // namespace

TEST(HistoryState, MinimalStateDecodesToDefaultsAndEncodesEveryKey)
{
    const HistoryState s = HistoryState::decode(minimal);
    EXPECT_EQ(s.retentionDays, 30);
    EXPECT_TRUE(s.groups.empty());
    EXPECT_TRUE(s.pending.empty());
    EXPECT_FALSE(s.legacyMigrated);
    EXPECT_TRUE(s.recentCaptures.empty() && s.seenCloudEvents.isEmpty() && s.metadataReady.isEmpty());
    EXPECT_TRUE(s.originCache.empty() && s.metadataCache.empty() && s.deletedRecords.empty());
    EXPECT_EQ(s.deviceID, "3f1c0d6e-1f1a-4d39-9d6c-7d7c0b9a2e11");

    const json encoded = json::parse(s.encode().toStdString());
    // Empty collections are written too, such as metadataBackups as an empty object. Only
    // optionals without a value are left out, here the three named below.
    EXPECT_EQ(encoded.size(), 19u);
    for (const char* absent : {"activeOwner", "lastClipboardChange", "lastClipboardFingerprint"})
        EXPECT_FALSE(encoded.contains(absent)) << absent;
    EXPECT_EQ(encoded.at("metadataBackups"), json::object());
    EXPECT_EQ(HistoryState::decode(s.encode()), s);
}

TEST(HistoryState, FreshStateDrawsALowerCaseDeviceID)
{
    // The device id is drawn when the state is constructed, so two fresh states differ in it.
    const HistoryState a, b;
    EXPECT_NE(a.deviceID, b.deviceID);
    EXPECT_EQ(a.deviceID, a.deviceID.toLower());
    EXPECT_EQ(a.version, 1);
    EXPECT_EQ(a.retentionDays, 30);
}

TEST(HistoryState, RetentionValues)
{
    for (std::int64_t days : HistoryState::retentionOptions)
        EXPECT_EQ(decodeWith("retentionDays", days).retentionDays, days);
    // Only the listed options are valid, not a range: 14 days is refused although it lies between
    // accepted values, and so is 366, one more than the accepted 365.
    for (const json& bad : {json(14), json(0), json(-1), json(366)}) {
        try {
            decodeWith("retentionDays", bad);
            // Reached only if decoding did not throw, so a value accepted by mistake fails the
            // test instead of passing silently.
            ADD_FAILURE() << bad;
        } catch (const DecodeError& e) {
            EXPECT_STREQ(e.what(), "无效的历史保留天数");
        }
    }
    // A fraction fails as well. Only the exception type is checked here, not the message about
    // retention days.
    EXPECT_THROW(decodeWith("retentionDays", 30.5), DecodeError);
}

TEST(HistoryState, RequiredKeysAndTypes)
{
    for (const char* key : {"version", "records", "deviceID"}) {
        json doc = json::parse(minimal);
        doc.erase(key);
        EXPECT_THROW(HistoryState::fromJson(doc), DecodeError) << key;
    }
    // Covers the nested levels too: a backup that is not base64, a record with a malformed id and
    // an upload without a clip must all surface as DecodeError. The number 1 is not accepted as a
    // Boolean.
    const struct {
        const char* key;
        json value;
    } wrongTypes[] = {
        {"version", "1"},
        {"records", json::object()},
        {"legacyMigrated", 1},
        {"cursors", json::array()},
        {"seenCloudEvents", "x"},
        {"metadataBackups", json{{"k", "not base64!"}}},
        {"records", json::array({json{{"id", "not-a-uuid"}}})},
        {"pending", json::array({json{{"id", "x"}, {"owner", "o"}}})},
    };
    for (const auto& c : wrongTypes)
        EXPECT_THROW(decodeWith(c.key, c.value), DecodeError) << c.key << " " << c.value;
}

TEST(HistoryState, NullOptionalsAreAbsentAndUnknownKeysIgnored)
{
    json doc = json::parse(minimal);
    // An explicit null reads like a missing key, for an optional as well as for a list. On
    // writing, the key is left out instead of being written as null.
    doc["activeOwner"] = nullptr;
    doc["groups"] = nullptr;
    doc["someFutureKey"] = json::array({1, 2});
    const HistoryState s = HistoryState::fromJson(doc);
    EXPECT_FALSE(s.activeOwner);
    EXPECT_FALSE(s.toJson().contains("activeOwner"));
    EXPECT_FALSE(s.toJson().contains("someFutureKey"));
    // The version must be present and an integer, but another number than 1 is accepted and kept.
    EXPECT_EQ(decodeWith("version", 2).version, 2);
}

TEST(HistoryState, EveryFieldRoundTrips)
{
    // The values differ from the defaults on purpose. A field left at its default would compare
    // equal even if it were neither written nor read, so a new field needs a value here too.
    HistoryState s = signedInState();
    s.records.push_back(textClip("a", Date::fromReferenceSeconds(5)));
    s.groups.emplace_back(QStringLiteral("工作"));
    s.retentionDays = 365;
    s.pending.push_back(PendingCapture::make("owner-1", s.records[0], true));
    s.cursors["owner-1"] = "18446744073709551615";
    // The change counter may be negative, unlike the cursor in the recent capture below, which has
    // to survive at the top of the unsigned 64-bit range.
    s.lastClipboardChange = -3;
    s.lastClipboardFingerprint = "f";
    s.recentCaptures["local:f"] = RecentCapture{Date::fromReferenceSeconds(1.25), s.records[0].id, UINT64_MAX};
    s.seenCloudEvents.insert("owner-1:E");
    s.legacyMigrated = true;
    s.originCursors["o"] = "1";
    s.originCache["o"]["f"] = CloudProtocol::CaptureOriginPayload{1, "f", 5, "d", "n", "s", ""};
    s.metadataCursors["o"] = "2";
    s.metadataCache["o"]["groups"] = {3, "put", CloudProtocol::SharedMetadataPayload::catalog(s.groups)};
    s.metadataPending.push_back(CloudProtocol::SharedMetadataPending::make("o", 1, CloudProtocol::SharedMetadataPayload::record(s.records[0], false)));
    s.metadataBackfill["o"]["E"] = CloudProtocol::ProtectedCloudEvent{"E", "d", "9", 1, true};
    // The length is given because the data begins with a zero byte and would otherwise end there.
    // The second byte is not valid UTF-8, so the bytes cannot be written as plain text.
    s.metadataBackups["o"] = QByteArray("\x00\xff bytes", 8);
    s.deletedRecords[Uuid::upperText(s.records[0].id)] = s.records[0];
    // The quotes in this key check that map keys are escaped like any other string.
    s.deletedRecords["second \"quoted\" key"] = textClip("b");
    EXPECT_EQ(HistoryState::decode(s.encode()), s);
    // The streamed encoding is the same document as the tree.
    EXPECT_EQ(json::parse(s.encode().toStdString()), s.toJson());
}

// make() stamps the time of queueing, but reading an entry without that key leaves it unset and
// does not put in the current time.
TEST(PendingCapture, JsonDefaultsDifferFromConstruction)
{
    const PendingCapture made = PendingCapture::make("owner", textClip("x"));
    EXPECT_TRUE(made.enqueuedAt);
    EXPECT_EQ(made.id, made.id.toLower());
    json j = made.toJson();
    j.erase("enqueuedAt");
    const PendingCapture read = PendingCapture::fromJson(j);
    EXPECT_FALSE(read.enqueuedAt);
    EXPECT_FALSE(read.envelope);
    EXPECT_FALSE(read.historyOnly);
    for (const char* key : {"id", "owner", "clip"}) {
        // Starts from the complete entry every time, so exactly one required key is missing.
        json missing = made.toJson();
        missing.erase(key);
        EXPECT_THROW(PendingCapture::fromJson(missing), DecodeError) << key;
    }
}

TEST(PendingCapture, QuickUploadLimit)
{
    // The text is ASCII, so its length in characters is also its size in bytes.
    const auto entry = [](qsizetype textBytes, std::optional<qsizetype> formatBytes = std::nullopt,
                          Clip::Kind kind = Clip::Kind::text, std::optional<bool> historyOnly = std::nullopt) {
        Clip clip = textClip(QString(textBytes, QLatin1Char('x')));
        clip.kind = kind;
        if (formatBytes)
            clip.formats = std::map<QString, QByteArray>{{"HTML Format", QByteArray(*formatBytes, 'h')}};
        return PendingCapture::make("o", clip, historyOnly);
    };
    // The limit of 65,536 bytes is inclusive and covers text and formats together: 65,000 + 536
    // just fits, 65,000 + 537 does not.
    EXPECT_TRUE(entry(65'536).isQuickUpload());
    EXPECT_FALSE(entry(65'537).isQuickUpload());
    EXPECT_TRUE(entry(65'000, 536).isQuickUpload());
    EXPECT_FALSE(entry(65'000, 537).isQuickUpload());
    // Size is not the only condition. An image is not quick even at ten bytes, a link is treated
    // like text, and a history-only entry is excluded. A false flag counts the same as an unset
    // one.
    EXPECT_FALSE(entry(10, std::nullopt, Clip::Kind::image).isQuickUpload());
    EXPECT_TRUE(entry(10, std::nullopt, Clip::Kind::link).isQuickUpload());
    EXPECT_FALSE(entry(10, std::nullopt, Clip::Kind::text, true).isQuickUpload());
    EXPECT_TRUE(entry(10, std::nullopt, Clip::Kind::text, false).isQuickUpload());
    // Bytes are UTF-8 bytes: 21,846 three-byte characters are 65,538 bytes.
    PendingCapture wide = entry(0);
    wide.clip.text = QString(21'846, QChar(0x4E2D));
    EXPECT_FALSE(wide.isQuickUpload());
}

TEST(PendingCapture, NextUploadRotatesThroughBulkEntries)
{
    // The history-only flag is what makes these entries bulk, since isQuickUpload() refuses them.
    // Their texts are just as short as those of the quick ones.
    const auto bulk = [](const char* id) {
        return PendingCapture::make("o", textClip(id), true, QString::fromLatin1(id));
    };
    const auto quick = [](const char* id) {
        return PendingCapture::make("o", textClip(id), std::nullopt, QString::fromLatin1(id));
    };
    const std::vector<PendingCapture> queue{bulk("A"), quick("q1"), bulk("B"), quick("q2"), bulk("C")};
    // Without a preference for text, the next bulk entry after the given id is chosen: A leads to
    // B, and C wraps round to A. An unknown id, a quick id or none starts at the first bulk entry.
    // With the preference, the first quick entry wins.
    const struct {
        std::optional<QString> after;
        bool preferText;
        const char* expected;
    } cases[] = {
        {"A", false, "B"}, {"C", false, "A"}, {"nope", false, "A"}, {"q1", false, "A"},
        {std::nullopt, false, "A"}, {"A", true, "q1"}, {std::nullopt, true, "q1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PendingCapture::nextUpload(queue, c.after, c.preferText)->id, c.expected)
            << c.after.value_or("-").toStdString() << c.preferText;

    const std::vector<PendingCapture> onlyQuick{quick("q1"), quick("q2")};
    const std::vector<PendingCapture> onlyBulk{bulk("A")};
    // The preference gives way when only the other kind is queued. A lone bulk entry follows
    // itself, and an empty queue yields nothing.
    for (bool prefer : {true, false}) {
        EXPECT_EQ(PendingCapture::nextUpload(onlyQuick, std::nullopt, prefer)->id, "q1");
        EXPECT_EQ(PendingCapture::nextUpload(onlyBulk, QString("A"), prefer)->id, "A");
        EXPECT_FALSE(PendingCapture::nextUpload({}, std::nullopt, prefer));
    }
}

TEST(RecentCapture, OriginCursorIsOptionalAndUnsigned)
{
    const RecentCapture r{Date::fromReferenceSeconds(3), QUuid::createUuid(), std::nullopt};
    EXPECT_FALSE(r.toJson().contains("originCursor"));
    EXPECT_EQ(RecentCapture::fromJson(r.toJson()), r);
    json j = r.toJson();
    j["originCursor"] = -1;
    EXPECT_THROW(RecentCapture::fromJson(j), DecodeError);
    // The bad cursor goes first, so the second exception can only come from the missing recordID.
    j.erase("originCursor");
    j.erase("recordID");
    EXPECT_THROW(RecentCapture::fromJson(j), DecodeError);
}

TEST(HistoryState, RecordOrder)
{
    // Records sort by date, newest first, then by lower-cased event id in descending order. Those
    // without a date come last.
    Clip undated = textClip("undated");
    Clip early = textClip("early", Date::fromReferenceSeconds(10));
    Clip late = textClip("late", Date::fromReferenceSeconds(20));
    Clip eventA = textClip("eventA", Date::fromReferenceSeconds(15));
    eventA.cloudEventID = "AAAA";
    Clip eventB = textClip("eventB", Date::fromReferenceSeconds(15));
    eventB.cloudEventID = "bbbb";
    Clip twinA = textClip("twinA", Date::fromReferenceSeconds(5));
    twinA.cloudEventID = "same";
    Clip twinB = textClip("twinB", Date::fromReferenceSeconds(5));
    // Equal to the twin's id once lower-cased, so the two tie on both date and event id.
    twinB.cloudEventID = "SAME";

    HistoryState s;
    s.records = {undated, twinA, early, eventA, twinB, late, eventB};
    HistoryStore::sortRecords(s);
    QStringList order;
    for (const Clip& r : s.records)
        order.append(r.text);
    // Lower-cased event ids compare "bbbb" > "aaaa"; equal keys keep their order.
    EXPECT_EQ(order, (QStringList{"late", "eventB", "eventA", "early", "twinA", "twinB", "undated"}));
    // Neither of two equal records may come before the other. Standard sorting needs a comparison
    // with this property; without it the result is undefined.
    EXPECT_FALSE(HistoryStore::newestFirst(twinA, twinB));
    EXPECT_FALSE(HistoryStore::newestFirst(twinB, twinA));
}

TEST(HistoryStateText, TheStoredTextIsReadStrictly)
{
    // Builds a state nested to exactly the given depth. For 3 the unknown key holds two nested
    // lists, and the object around them makes the third level.
    const auto nested = [](int depth) {
        // The state object itself is the first level.
        return "{\"version\":1,\"records\":[],\"deviceID\":\"d\",\"extra\":" + std::string(size_t(depth - 1), '[')
            + std::string(size_t(depth - 1), ']') + "}";
    };
    // Most refused texts break a single rule. The depth limit is inclusive, and a version of 1.0
    // fails although its value is whole, because an integer is required.
    const struct {
        const char* name;
        std::string text;
        bool decodes;
    } cases[] = {
        {"minimal", minimal, true},
        {"unknown keys are ignored", R"({"version":1,"records":[],"deviceID":"d","future":{"x":[1,2.5,null]}})", true},
        {"nested exactly as deep as allowed", nested(Json::maxDepth), true},
        {"nested one level deeper", nested(Json::maxDepth + 1), false},
        {"text after the document", std::string(minimal) + " x", false},
        {"two documents", std::string(minimal) + minimal, false},
        {"truncated", std::string(minimal).substr(0, 30), false},
        {"invalid UTF-8 in a string", "{\"version\":1,\"records\":[],\"deviceID\":\"\xff\"}", false},
        {"a lone surrogate escape", R"({"version":1,"records":[],"deviceID":"\ud800"})", false},
        {"a fractional version", R"({"version":1.0,"records":[],"deviceID":"d"})", false},
        {"a version beyond 64 bits", R"({"version":100000000000000000000,"records":[],"deviceID":"d"})", false},
        {"records that are not a list", R"({"version":1,"records":{},"deviceID":"d"})", false},
        {"a record that is not an object", R"({"version":1,"records":[1],"deviceID":"d"})", false},
        {"a Boolean given as a number", R"({"version":1,"records":[],"deviceID":"d","legacyMigrated":0})", false},
        {"a set member that is not text", R"({"version":1,"records":[],"deviceID":"d","seenCloudEvents":[1]})", false},
        {"a list", "[]", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies the bytes unchanged, so the invalid UTF-8 byte reaches the decoder instead of
        // being replaced on the way.
        const QByteArray text = QByteArray::fromStdString(c.text);
        if (c.decodes)
            EXPECT_NO_THROW(HistoryState::decode(text));
        else
            EXPECT_THROW(HistoryState::decode(text), DecodeError);
    }
}

TEST(HistoryStateText, OfTwoEqualKeysTheLastCounts)
{
    // The rule holds for plain values and inside nested objects. The first retentionDays, 14, is
    // not a valid option, so the check may only see the last value, 7.
    const HistoryState s = HistoryState::decode(
        R"({"version":1,"records":[],"deviceID":"first","deviceID":"second","cursors":{"o":"1","o":"2"},)"
        R"("retentionDays":14,"retentionDays":7})");
    EXPECT_EQ(s.deviceID, "second");
    EXPECT_EQ(s.cursors.at("o"), "2");
    EXPECT_EQ(s.retentionDays, 7);
}

TEST(HistoryStateText, WrittenTextIsTheTreeDumpAndReadsBack)
{
    HistoryState s = signedInState();
    // The text has quotes, a backslash, a line break and a character that takes two UTF-16 units,
    // which the writer must escape or convert correctly.
    Clip full = textClip(QStringLiteral("正文 \"引号\" \\ 😀\n"), Date::fromReferenceSeconds(788918400.125));
    full.formats = std::map<QString, QByteArray>{{"HTML Format", QByteArray("<b>x</b>")}};
    full.groupIDs = QList<QUuid>{Uuid::random()};
    full.imageTitleVersion = 1;
    s.records = {full, textClip(QStringLiteral("第二条"))};
    // The two entries differ in their optional parts: the first has the history-only flag, the
    // second a fixed id and an envelope.
    s.pending = {PendingCapture::make("owner-1", full, true),
                 PendingCapture::make("owner-1", s.records[1], std::nullopt, QStringLiteral("p-2"), std::nullopt,
                                      CipherEnvelope(1, "AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAA=="))};
    s.deletedRecords[Uuid::upperText(full.id)] = full;
    // Keys given out of order, one of them not ASCII, with values that start with a zero byte, are
    // large (70,000 bytes) or are empty.
    s.metadataBackups = {{QStringLiteral("owner-2"), QByteArray("\x00\xff backup", 9)},
                         {QStringLiteral("owner-1"), QByteArray(70000, '\x07')},
                         {QStringLiteral("所有者"), QByteArray()}};
    const QByteArray text = s.encode();
    EXPECT_EQ(json::parse(text.toStdString()), s.toJson());
    for (const PendingCapture& p : s.pending) {
        // Stricter than comparing parsed documents: the directly written entry must match the
        // tree's dump byte for byte, including key order, spacing and escapes.
        QByteArray direct;
        p.appendJson(direct);
        // No indentation, non-ASCII characters kept as UTF-8, and invalid UTF-8 replaced instead
        // of raising an exception. appendJson() has to follow the same conventions.
        EXPECT_EQ(direct.toStdString(), p.toJson().dump(-1, ' ', false, json::error_handler_t::replace));
    }
    EXPECT_EQ(HistoryState::decode(text), s);
}
