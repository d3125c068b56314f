// The receiving end's checks: event descriptions, capture origins, the download list, pieces and
// their limits, and opening sealed content.
#include "SyncTestSupport.h"

#include "Shared/Model/Wire/CaptureOriginPayload.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Sync/EventDownload.h"

using namespace tavrin;
using namespace tavrin::test;
namespace ED = tavrin::EventDownload;

namespace {

// The origin test also uses this id as the capturing device, where it has to be a UUID to pass the
// check.
const std::string deviceID = "aaaaaaaa-0000-0000-0000-000000000001";

// A small valid event description for tests to edit. The cursor travels as text and parts as a
// number; mixing up either type is refused.
json description()
{
    return json{{"id", "bbbbbbbb-0000-0000-0000-000000000002"}, {"device", deviceID}, {"cursor", "17"}, {"parts", 3}};
}

} // namespace

// Reads a full description, then one with an empty inline text, then a row of bad ones, each
// differing from a valid one in a single field.
TEST(EventDescription, ReadsTheFieldsItNeeds)
{
    json d = description();
    d["inline"] = "sealed";
    d["historyOnly"] = true;
    const ED::Event e = ED::Event::read(d);
    EXPECT_EQ(e.cursor, 17u);
    EXPECT_EQ(e.parts, 3);
    EXPECT_EQ(e.inlineText, "sealed");
    EXPECT_TRUE(e.historyOnly);
    // The description has no backfill mark, and a missing mark reads as false.
    EXPECT_FALSE(e.backfill);

    d["inline"] = "";
    // Empty inline text counts as no inline content at all, not as content of length zero.
    EXPECT_FALSE(ED::Event::read(d).inlineText);

    // The parts rows sit just outside the allowed range of 1 to 128. The cursor is unsigned, so
    // "-17" is refused even though it is text.
    const std::vector<std::pair<const char*, std::function<void(json&)>>> bad{
        {"parts 0", [](json& x) { x["parts"] = 0; }},
        {"parts 129", [](json& x) { x["parts"] = 129; }},
        {"parts as text", [](json& x) { x["parts"] = "3"; }},
        {"id not a UUID", [](json& x) { x["id"] = "event-1"; }},
        {"device missing", [](json& x) { x.erase("device"); }},
        {"cursor numeric", [](json& x) { x["cursor"] = 17; }},
        {"cursor negative", [](json& x) { x["cursor"] = "-17"; }},
    };
    for (const auto& [name, edit] : bad) {
        json x = description();
        edit(x);
        EXPECT_EQ(messageOf([&] { ED::Event::read(x); }), "同步事件无效") << name;
    }
}

// An origin record holds a sealed payload and, beside it, open copies of the time and the device.
// Opening must succeed only if the two agree, the digest matches the sealed fingerprint, and the
// sealed fields are within their limits.
TEST(EventOrigins, OpenedAndCheckedAgainstTheRecordAndTheAccount)
{
    const QByteArray key = Crypto::randomBytes(32);
    CloudProtocol::CaptureOriginPayload origin{1, "fp", 1'700'000'000'000, Json::fromStd(deviceID), "Mac", "备忘录", ""};
    // Builds a record that agrees with itself for any origin. The digest comes from the
    // fingerprint and is also part of the associated data, so changing it afterwards would stop
    // the seal from opening.
    const auto record = [&](const CloudProtocol::CaptureOriginPayload& o) {
        const QString digest = CloudProtocol::contentToken(key, accountOwner, o.fingerprint);
        const CipherEnvelope e = CipherEnvelope::seal(Json::dump(o.toJson()), key,
                                                      CloudProtocol::aad(accountOwner, originLabel() + digest));
        return json{{"digest", Json::toStd(digest)}, {"envelope", e.toJson()}, {"capturedAt", o.capturedAt},
                    {"device", Json::toStd(o.deviceId)}};
    };
    EXPECT_EQ(ED::openOrigin(record(origin), key, accountOwner), origin);

    using Origin = CloudProtocol::CaptureOriginPayload;
    // editOrigin acts before sealing, so the open copies follow the change and only the rule on
    // that field can fail. editRecord acts after sealing and makes the open part disagree or go
    // missing.
    struct Case {
        const char* name;
        std::function<void(Origin&)> editOrigin;
        std::function<void(json&)> editRecord;
        std::string message;
    };
    // Missing parts of the record give one message; everything that can be opened but does not
    // hold true gives the other. The length rows go one past 256 and 4,096.
    const std::vector<Case> cases{
        {"no digest", nullptr, [](json& r) { r.erase("digest"); }, "来源信息无效"},
        {"no envelope", nullptr, [](json& r) { r.erase("envelope"); }, "来源信息无效"},
        {"time differs", nullptr, [](json& r) { r["capturedAt"] = 1; }, "来源校验失败"},
        {"time missing", nullptr, [](json& r) { r.erase("capturedAt"); }, "来源校验失败"},
        {"device differs", nullptr, [](json& r) { r["device"] = "other"; }, "来源校验失败"},
        {"version 2", [](Origin& o) { o.version = 2; }, nullptr, "来源校验失败"},
        {"time 0", [](Origin& o) { o.capturedAt = 0; }, nullptr, "来源校验失败"},
        {"device not a UUID", [](Origin& o) { o.deviceId = "mac"; }, nullptr, "来源校验失败"},
        {"name too long", [](Origin& o) { o.device = QString(257, u'a'); }, nullptr, "来源校验失败"},
        {"source too long", [](Origin& o) { o.source = QString(4097, u'a'); }, nullptr, "来源校验失败"},
    };
    for (const Case& c : cases) {
        Origin o = origin;
        // Calling an empty std::function would throw, and most rows leave one of the two edits
        // out.
        if (c.editOrigin)
            c.editOrigin(o);
        json r = record(o);
        if (c.editRecord)
            c.editRecord(r);
        EXPECT_EQ(messageOf([&] { ED::openOrigin(r, key, accountOwner); }), c.message) << c.name;
    }
    // A digest that names other content: the seal opens, the check does not pass.
    CloudProtocol::CaptureOriginPayload wrongDigest = origin;
    // The record is built while the fingerprint is still right, so its digest belongs to the
    // original content.
    json r = record(wrongDigest);
    wrongDigest.fingerprint = "other";
    const QString digest = Json::fromStd(r["digest"].get<std::string>());
    // Sealed again under the old digest, so the associated data fits and the envelope opens. Only
    // recomputing the digest from the fingerprint "other" can reveal the mismatch.
    r["envelope"] = CipherEnvelope::seal(Json::dump(wrongDigest.toJson()), key,
                                         CloudProtocol::aad(accountOwner, originLabel() + digest))
                        .toJson();
    EXPECT_EQ(messageOf([&] { ED::openOrigin(r, key, accountOwner); }), "来源校验失败");
    // Another account's key never opens it.
    EXPECT_ANY_THROW(ED::openOrigin(record(origin), Crypto::randomBytes(32), accountOwner));
}

// The list holds the chosen event, if there is one, plus at most one backfill event.
TEST(EventDownloadList, ChosenEventAndTheLowestBackfill)
{
    const json chosen{{"id", "c"}, {"cursor", "9"}};
    const json b1{{"id", "b1"}, {"cursor", "5"}, {"parts", 3}, {"_metadataBackfill", true}};
    const json b2{{"id", "b2"}, {"cursor", "4"}, {"parts", 1}, {"_metadataBackfill", true}};
    const json sameAsChosen{{"id", "c"}, {"cursor", "1"}, {"parts", 1}, {"_metadataBackfill", true}};
    const auto ids = [](const std::vector<json>& list) {
        std::vector<std::string> out;
        for (const json& e : list)
            out.push_back(e["id"]);
        return out;
    };
    // b2 is picked over b1 because its cursor 4 is lower than 5, although it comes second in the
    // input. The chosen event stays in front.
    EXPECT_EQ(ids(ED::downloadList(chosen, {b1, b2}, false)), (std::vector<std::string>{"c", "b2"}));
    EXPECT_EQ(ids(ED::downloadList(std::nullopt, {b1}, false)), (std::vector<std::string>{"b1"}));
    // The keyboard takes only single-piece backfill events.
    EXPECT_EQ(ids(ED::downloadList(chosen, {b1}, true)), (std::vector<std::string>{"c"}));
    // The backfill entry with cursor 1 is the lowest and has the chosen event's id. It takes that
    // event's place, so the same event is not downloaded twice.
    const auto replaced = ED::downloadList(chosen, {sameAsChosen, b1}, false);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0], sameAsChosen);
}

TEST(EventPieces, LimitsOfOnePieceAndOfAllTogether)
{
    // 524,288 characters is the most one piece may hold; one more gives the same message as data
    // that is missing or not text.
    EXPECT_EQ(ED::pieceData(json{{"data", std::string(524'288, 'a')}}).size(), 524'288);
    for (const json& bad : {json{{"data", std::string(524'289, 'a')}}, json::object(), json{{"data", 5}}})
        EXPECT_EQ(messageOf([&] { ED::pieceData(bad); }), "图片密文分块缺失");
    EXPECT_EQ(ED::piecesLimit(false, false), 5'242'880);
    EXPECT_EQ(ED::piecesLimit(false, true), 5'242'880);
    // Only this combination gets the large limit of 128 × 1,048,576; the other three stay at 5 ×
    // 1,048,576, which is exactly ten full pieces of 524,288.
    EXPECT_EQ(ED::piecesLimit(true, false), 134'217'728);
    EXPECT_EQ(ED::piecesLimit(true, true), 5'242'880);
}

// The event id is part of the associated data, so content sealed for one event cannot be opened as
// another's, even with the right key and owner.
TEST(EventContent, OpensUnderTheEventIdOnly)
{
    const QByteArray key = Crypto::randomBytes(32);
    const QString text = QString::fromUtf8(
        CipherEnvelope::seal("payload", key, CloudProtocol::aad(accountOwner, "event-1")).toBytes());
    EXPECT_EQ(ED::openContent(text, key, accountOwner, "event-1"), "payload");
    EXPECT_ANY_THROW(ED::openContent(text, key, accountOwner, "event-2"));
    // Valid JSON that lacks the sealed content must fail as well, not open as something empty.
    EXPECT_ANY_THROW(ED::openContent("{\"v\":1}", key, accountOwner, "event-1"));
}
