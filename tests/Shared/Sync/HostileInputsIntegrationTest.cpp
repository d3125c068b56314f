// Inputs that can never succeed, sent by a buggy or hostile device of the same account or left in
// this device's own queue: each is passed over, and a good text sent afterwards still arrives.
#include "support/ControllerDevices.h"

#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/History/SharedMetadataPending.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Sync/CloudPayload.h"
#include "support/SamplePicture.h"

#include <QElapsedTimer>

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

// Both fields are valid base64, unlike the "@@@@" envelope below, but the bytes are random and
// were never sealed, so no key of the account opens the result.
json garbageEnvelope()
{
    return json{{"v", 1},
                {"nonce", Base64::encode(Crypto::randomBytes(12)).toStdString()},
                {"ciphertext", Base64::encode(Crypto::randomBytes(48)).toStdString()}};
}

// What a hostile device makes of one record: the sealed text it uploads in place of the right one.
struct Sealing {
    QByteArray key;     // the account's content key
    QString aad;        // the record's associated data
    QByteArray payload; // the record's payload, as a well-behaved device seals it
    QString owner;

    // Always seals with the rightful key and associated data. A form that wants either of them
    // wrong has to call CipherEnvelope::seal itself.
    QByteArray seal(const QByteArray& plaintext) const { return CipherEnvelope::seal(plaintext, key, aad).toBytes(); }
    // The payload with `change` made to its JSON, sealed rightly.
    QByteArray sealChanged(const std::function<void(json&)>& change) const
    {
        // Works on a fresh parse of the stored payload, so the change made for one upload cannot
        // show up in another.
        json document = Json::parse(payload);
        change(document);
        return seal(Json::dump(document));
    }
};

// Sends `sealed` as the content of the record `data` names: in one "publish" or in parts.
void upload(CloudAPI& api, json data, const QByteArray& sealed)
{
    // The name of the call depends on this count: one part is a complete "publish", while several
    // are each a "stage" and take effect together through the "commit" below.
    const int parts = UploadPreparation::partCount(sealed.size());
    data["parts"] = parts;
    for (int k = 0; k < parts; ++k) {
        data["part"] = k;
        // Part k starts at k * partBytes, and mid() cuts the last one short at the end of the
        // data. The index is widened before the multiplication so that the offset is computed in
        // qsizetype.
        const QByteArray part = sealed.mid(qsizetype(k) * UploadPreparation::partBytes, UploadPreparation::partBytes);
        data["data"] = part.toStdString();
        settle(api.rpc(QString::fromLatin1(parts == 1 ? "publish" : "stage"), data));
    }
    if (parts > 1) {
        // The digest is the one `data` already carried. It is not computed again from `sealed`, so
        // the caller must pass the `data` of the record it is replacing.
        settle(api.rpc(QStringLiteral("commit"), json{{"id", data["id"]},
                                                      {"digest", data["digest"]},
                                                      {"historyOnly", data["historyOnly"]}}));
    }
}

} // namespace

// Adds nothing to its base. The name of its own gives the TEST_P cases a suite that can be
// instantiated with its own database parameter at the end.
class HostileInputsIntegrationTest : public ControllerDevicesTest {};

// Records that a device of the account sealed wrongly can never be opened: each is passed over in
// its first cycle, logged and counted, the text sent after it arrives at once, and no cycle fails.
TEST_P(HostileInputsIntegrationTest, AMalformedRecordIsPassedAndTheTextAfterItArrivesAtOnce)
{
    // The name is also built into the bad and the good text of its round, so it must be unique:
    // with a repeated name the wait for the good text would be met by the one from the earlier
    // round. It is read as Latin-1, so it has to stay plain ASCII.
    struct Form {
        const char* name;
        const char* reason; // in the line that tells of the pass
        std::function<QByteArray(const Sealing&)> sealed;
    };
    // What this returns is uploaded as the envelope itself, with no sealing round it.
    const auto bytesOf = [](const json& value) { return QByteArray::fromStdString(value.dump()); };
    const std::vector<Form> forms{
        {"sealed text that is no JSON", "invalid JSON", [](const Sealing&) { return QByteArray("not an envelope {"); }},
        {"envelope fields that are no base64", "加密内容格式无效",
         [&](const Sealing&) { return bytesOf(json{{"v", 1}, {"nonce", "@@@@"}, {"ciphertext", "%%%%"}}); }},
        {"envelope fields of the wrong types", "is not a string",
         [&](const Sealing&) { return bytesOf(json{{"v", "1"}, {"nonce", 12}, {"ciphertext", json::array()}}); }},
        {"envelope of an unknown version", "加密内容格式无效",
         [](const Sealing& s) {
             json envelope = Json::parse(s.seal(s.payload));
             // Changed after sealing: nonce and ciphertext still belong together under the right
             // key, so the version is the only ground for refusal.
             envelope["v"] = 2;
             return QByteArray::fromStdString(envelope.dump());
         }},
        {"sealed under another key", "authentication failure",
         [](const Sealing& s) { return CipherEnvelope::seal(s.payload, Crypto::randomBytes(32), s.aad).toBytes(); }},
        {"a tag that does not match", "authentication failure",
         [](const Sealing& s) {
             json envelope = Json::parse(s.seal(s.payload));
             QByteArray ciphertext = *Base64::decode(Json::fromStd(envelope["ciphertext"].get<std::string>()));
             // Flips the lowest bit of the last byte, for instance 0x5A to 0x5B. The length stays
             // the same and the bytes are encoded again properly, so the form of the envelope is
             // still right and only authentication can notice.
             ciphertext[ciphertext.size() - 1] = char(ciphertext.back() ^ 0x01);
             envelope["ciphertext"] = Base64::encode(ciphertext).toStdString();
             return QByteArray::fromStdString(envelope.dump());
         }},
        {"sealed for another record", "authentication failure",
         [](const Sealing& s) {
             // Key, payload and owner are right. Only the record id within the associated data
             // differs from the id it is uploaded under, which is enough to make authentication
             // fail.
             const QString other = CloudProtocol::aad(s.owner, Uuid::lowerText(Uuid::random()));
             return CipherEnvelope::seal(s.payload, s.key, other).toBytes();
         }},
        {"payload that is no JSON", "invalid JSON", [](const Sealing& s) { return s.seal("not a payload ["); }},
        {"payload fields of the wrong types", "is not an integer",
         [](const Sealing& s) {
             return s.sealChanged([](json& p) {
                 // Two fields are wrong here, but the reason expected is the one about the
                 // integer, which is the version's.
                 p["version"] = "1";
                 p["item"]["text"] = 5;
             });
         }},
        {"payload of another version", "云端内容版本或字段无效",
         [](const Sealing& s) { return s.sealChanged([](json& p) { p["version"] = 2; }); }},
        {"payload nested a hundred thousand deep", "nested deeper",
         [](const Sealing& s) { return s.seal(QByteArray(100'000, '[') + QByteArray(100'000, ']')); }},
        {"text longer than a record holds, sent in parts", "云端内容版本或字段无效",
         [](const Sealing& s) {
             // One byte over the limit: each 'a' is a single byte in UTF-8, so the character count
             // is also the byte count.
             const std::string text(std::size_t(CaptureService::maxTextBytes) + 1, 'a');
             return s.sealChanged([&](json& p) { p["item"]["text"] = text; });
         }},
        {"image that is no picture", "图片无法读取",
         [](const Sealing& s) {
             return s.sealChanged([](json& p) {
                 p["item"]["kind"] = "image";
                 // Valid base64 of bytes that are no picture, so the decoding succeeds and the
                 // reading of the picture is what fails.
                 p["png"] = Base64::encode("no picture").toStdString();
             });
         }},
        {"text that carries a picture", "文本记录包含意外图片",
         [](const Sealing& s) {
             // The kind is left as text and the picture is a real one, so the record is refused
             // because a picture is there, not because it is bad.
             return s.sealChanged([](json& p) { p["png"] = Base64::encode(samplePicture(32, 32)).toStdString(); });
         }},
        {"rich text that is no base64", "富文本表示无效",
         [](const Sealing& s) {
             return s.sealChanged([](json& p) {
                 // The key is a format the capture service itself uses. Only the value under it is
                 // broken.
                 p["formats"][CaptureService::htmlFormat.toStdString()] = "%%%%";
             });
         }},
    };

    // One clock, one device and one log serve all the forms, so the counts checked in the loop are
    // running totals and never start again at zero.
    ManualClock clock{Date::now()};
    Device d = device("d", CloudCredentials(), &clock);
    join(d, newEmail());
    // This device shares the account of d, and its credentials supply the real recovery key. That
    // lets the forms get past every check except the one they are meant to break.
    RawDevice r = raw(d, "hostile");
    const CloudCredentials& account = r.credentials();
    LogCapture log;
    qint64 slowest = 0;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const QString bad = QStringLiteral("坏记录：") + QString::fromLatin1(form.name);
        const json data = r.publishData(bad);
        const QString id = Json::fromStd(data["id"].get<std::string>());
        const Clip record = textRecord(bad);
        // Everything here fits the id that publishData chose. Sealed without any change it would
        // be a proper record, so each form fails only through what it alters.
        const Sealing sealing{CloudProtocol::key(*account.recoveryKey), CloudProtocol::aad(account.owner, id),
                              CloudProtocol::payload(record, *r.history, false), account.owner};
        // Has to come before the good text is published: the test is about a bad record that
        // stands ahead of a good one.
        upload(*r.api, data, form.sealed(sealing));

        const QString good = QStringLiteral("坏记录之后：") + QString::fromLatin1(form.name);
        QElapsedTimer sent;
        // Started before the request, so the time measured covers the publishing as well as the
        // receiving.
        sent.start();
        settle(r.api->rpc(QStringLiteral("publish"), r.publishData(good)));
        EXPECT_TRUE(pumpUntil(clock, [&] { return recordWithText(d.history->snapshot(), good).has_value(); }, 30s))
            << d.controller->status().toStdString();
        // QElapsedTimer measures real time, so virtual time that is skipped on the manual clock
        // does not count towards these ten seconds.
        EXPECT_LT(sent.elapsed(), 10'000);
        slowest = std::max(slowest, sent.elapsed());
        // The bad record, listed first, is taken in a cycle of its own, before or after the good one.
        const int passed = int(&form - forms.data()) + 1;
        const QString told = QStringLiteral("sync_skipped kind=event");
        EXPECT_TRUE(pumpUntil(clock, [&] { return log.count(told) >= passed; }, 30s))
            << d.controller->status().toStdString();
        // Each form adds one such line, so the last line belongs to the form of this round. The
        // check for an empty list matters because the wait above does not end the test when it
        // times out, and back() needs an element.
        const QStringList lines = log.lines().filter(told);
        EXPECT_TRUE(!lines.isEmpty() && lines.back().contains(QString::fromUtf8(form.reason)))
            << lines.join(u'\n').toStdString();
        // Matters most for forms whose text is itself sound, such as the text that carries a
        // picture: the record must be dropped whole, not stored without its bad part.
        EXPECT_FALSE(recordWithText(d.history->snapshot(), bad));
        EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
    }
    // Passed for good: no cycle fails on them later, none is passed twice.
    pumpFor(clock, 35s);
    EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
    // Within the loop "at least" was enough for the wait. Here the number must be exact, so a
    // record that was passed a second time shows up as a surplus.
    EXPECT_EQ(log.count(QStringLiteral("sync_skipped kind=event")), int(forms.size()));
    EXPECT_EQ(d.controller->skippedInputs(), std::int64_t(forms.size()));
    EXPECT_EQ(d.controller->status(), QStringLiteral("已连接"));
    // Goes into the test report only and decides nothing about passing or failing.
    RecordProperty("slowest_text_after_a_bad_record_ms", int(slowest));
}

TEST_P(HostileInputsIntegrationTest, AnInputThatCanNeverSucceedIsPassedAndReceivingGoesOn)
{
    // The action is given both devices because the bad input may come from the server, planted
    // through the raw device, or from the receiving device's own queue.
    struct Case {
        const char* name;
        std::function<void(RawDevice&, Device&)> plant;
    };
    const std::vector<Case> cases{
        {"a metadata row whose envelope does not open",
         [](RawDevice& r, Device&) {
             // The fields outside the envelope are filled in plainly. Only the envelope is random,
             // so it is the opening of the row that fails.
             const json put{{"entity", "groups"},       {"operation", Uuid::lowerText(Uuid::random()).toStdString()},
                            {"base", "0"},              {"device", r.deviceID().toStdString()},
                            {"envelope", garbageEnvelope()}, {"favorite", false},
                            {"deleted", false},         {"groupIds", json::array()},
                            {"reason", ""}};
             settle(r.api->metadataRPC(QStringLiteral("put"), put));
         }},
        {"an origin whose capture time disagrees with its sealed one",
         [](RawDevice& r, Device&) {
             json data = r.publishData(QStringLiteral("来源被改过的文字"));
             // publishData has already sealed the content, so the time inside keeps its old value
             // and the one outside is now one higher, say 1000 within and 1001 without.
             data["originAt"] = data["originAt"].get<std::int64_t>() + 1;
             settle(r.api->rpc(QStringLiteral("publish"), data));
         }},
        {"a queued metadata write that fails its own checks",
         [](RawDevice&, Device& d) {
             CloudProtocol::SharedMetadataPayload payload;
             payload.kind = QStringLiteral("no-such-kind");
             // The entry has to carry the scope of the joined account, because it is meant to be
             // taken up as this account's own write and then fail.
             const QString owner = d.controller->credentials().scopedOwner();
             // Written straight into the stored state, so the bad kind reaches the queue without
             // passing through the controller.
             d.history->transaction([&](HistoryState& s) {
                 s.metadataPending.push_back(CloudProtocol::SharedMetadataPending::make(owner, 0, payload));
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a device and an account of its own, so its skip count starts afresh. The
        // number is the distance of c from the start of the vector, which gives d-0, d-1 and d-2;
        // this works only because c is a reference and not a copy.
        Device d = device(QStringLiteral("d-") + QString::number(&c - cases.data()));
        join(d, newEmail());
        RawDevice r = raw(d, QStringLiteral("r-") + QString::number(&c - cases.data()));
        c.plant(r, d);
        LogCapture log;
        const QString good = QStringLiteral("坏输入之后的文字 ") + QString::fromLatin1(c.name);
        settle(r.api->rpc(QStringLiteral("publish"), r.publishData(good)));
        EXPECT_TRUE(runUntil([&] { return recordWithText(d.history->snapshot(), good).has_value(); }, 30s))
            << d.controller->status().toStdString();
        EXPECT_GE(d.controller->skippedInputs(), 1);
        EXPECT_GE(log.count(QStringLiteral("sync_skipped")), 1);
        // Passed for good: later cycles neither fail on it nor skip it again.
        const int skipped = log.count(QStringLiteral("sync_skipped"));
        const int cycles = log.count(QStringLiteral("result=ok"));
        // Fatal on purpose: if no further cycles ran, the comparisons below would hold without
        // having shown anything.
        ASSERT_TRUE(runUntil([&] { return log.count(QStringLiteral("result=ok")) >= cycles + 3; }, 30s));
        EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
        EXPECT_EQ(log.count(QStringLiteral("sync_skipped")), skipped);
        // Tells most in the third case, where the entry that cannot be sent must be removed and
        // not kept for another try.
        EXPECT_TRUE(d.history->snapshot().metadataPending.empty());
    }
}

TEST_P(HostileInputsIntegrationTest, ARecordWhoseImageBlobIsUnusableLeavesTheQueueOnce)
{
    // The action runs before the record is queued, so the blob is already in its bad state when
    // the sender comes to it. Doing nothing is a case too: the name then refers to no file.
    struct Case {
        const char* name;
        std::function<void(HistoryStore&, const QString& blob)> spoil;
    };
    const std::vector<Case> cases{
        {"not an image", [](HistoryStore& h, const QString& blob) { h.putBlob("not an image", blob); }},
        {"missing", [](HistoryStore&, const QString&) {}},
        {"garbled on disk",
         [](HistoryStore& h, const QString& blob) {
             // Writes round the store, directly to the path where it keeps the blob.
             QFile file(h.blobURL(blob));
             // A fatal assertion leaves only the function it stands in, so a failure here ends the
             // lambda while the test itself goes on.
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("garbled bytes, not a sealed file");
         }},
        {"sealed under another key",
         [](HistoryStore& h, const QString& blob) {
             QFile file(h.blobURL(blob));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // Unlike the garbled bytes above, this parses as an envelope and gets as far as the
             // key.
             file.write(QByteArray::fromStdString(garbageEnvelope().dump()));
         }},
    };
    Device a = device("a");
    Device b = device("b");
    pair(a, b);
    const QString owner = a.controller->credentials().scopedOwner();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString blob = Uuid::upperText(Uuid::random()) + QStringLiteral(".png");
        c.spoil(*a.history, blob);
        Clip broken(QStringLiteral("坏图"), QString(), Clip::Kind::image, QStringLiteral("照片"), QStringLiteral("刚刚"),
                    QStringLiteral("iphone"), false, blob);
        // Derived from the blob's name, since the contents may be unreadable or absent. The random
        // name makes it differ from case to case, so the broken records do not look like copies of
        // one another.
        broken.fingerprint = QString::fromLatin1(Crypto::sha256(blob.toUtf8()).toHex());
        // Record and queue entry are stored in one transaction. They part ways later: the entry
        // must leave the queue, while the record stays in the history.
        a.history->transaction([&](HistoryState& s) {
            s.records.push_back(broken);
            s.pending.push_back(PendingCapture::make(owner, broken));
        });
        LogCapture log;
        QStringList notices;
        // The lambda holds `notices` by reference, and that list ends with this round of the loop.
        // The connection must therefore be cut before the round is over, or a later message would
        // write to a dead list.
        const auto counting = QObject::connect(a.controller.get(), &CloudController::messageChanged, [&] {
            // The other device's arrival is announced there too.
            if (a.controller->message() && !a.controller->message()->startsWith(QStringLiteral("新设备已连接")))
                notices.append(*a.controller->message());
        });
        const QString after = QStringLiteral("坏图之后：") + QString::fromLatin1(c.name);
        a.history->capture(textRecord(after));
        // The broken entry was queued first, so this text gets through only if the entry ahead of
        // it does not hold up the queue.
        EXPECT_TRUE(runUntil([&] { return recordWithText(b.history->snapshot(), after).has_value(); }, 30s));
        EXPECT_TRUE(runUntil([&] { return a.history->snapshot().pending.empty(); }, 20s));
        const int cycles = log.count(QStringLiteral("result=ok"));
        ASSERT_TRUE(runUntil([&] { return log.count(QStringLiteral("result=ok")) >= cycles + 3; }, 20s));
        EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
        // Exactly one: none would mean the picture was given up silently, and more would mean the
        // same entry was reported again in the later cycles.
        EXPECT_EQ(notices.size(), 1) << notices.join(u'|').toStdString();
        const HistoryState state = a.history->snapshot();
        EXPECT_TRUE(std::any_of(state.records.begin(), state.records.end(), [&](const Clip& r) { return r.id == broken.id; }));
        QObject::disconnect(counting);
        // Clears the notice of this case so that the next one starts without a message.
        a.controller->setMessage(std::nullopt);
    }
}

// Runs each TEST_P above once, with "sqlite" as its parameter. A parameterised suite that is never
// instantiated runs none of its tests.
INSTANTIATE_TEST_SUITE_P(Databases, HostileInputsIntegrationTest, ::testing::Values(std::string("sqlite")));
