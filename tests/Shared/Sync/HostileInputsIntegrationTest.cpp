// Inputs that can never succeed, sent by a buggy or hostile device of the same account or left in
// this device's own queue: each is passed over, and a good text sent afterwards still arrives.
#include "support/ControllerDevices.h"

#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/History/SharedMetadataPending.h"

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

json garbageEnvelope()
{
    return json{{"v", 1},
                {"nonce", Base64::encode(Crypto::randomBytes(12)).toStdString()},
                {"ciphertext", Base64::encode(Crypto::randomBytes(48)).toStdString()}};
}

} // namespace

class HostileInputsIntegrationTest : public ControllerDevicesTest {};

TEST_P(HostileInputsIntegrationTest, AnInputThatCanNeverSucceedIsPassedAndReceivingGoesOn)
{
    struct Case {
        const char* name;
        std::function<void(RawDevice&, Device&)> plant;
    };
    const std::vector<Case> cases{
        {"a metadata row whose envelope does not open",
         [](RawDevice& r, Device&) {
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
             data["originAt"] = data["originAt"].get<std::int64_t>() + 1;
             settle(r.api->rpc(QStringLiteral("publish"), data));
         }},
        {"a queued metadata write that fails its own checks",
         [](RawDevice&, Device& d) {
             CloudProtocol::SharedMetadataPayload payload;
             payload.kind = QStringLiteral("no-such-kind");
             const QString owner = d.controller->credentials().scopedOwner();
             d.history->transaction([&](HistoryState& s) {
                 s.metadataPending.push_back(CloudProtocol::SharedMetadataPending::make(owner, 0, payload));
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
        ASSERT_TRUE(runUntil([&] { return log.count(QStringLiteral("result=ok")) >= cycles + 3; }, 30s));
        EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
        EXPECT_EQ(log.count(QStringLiteral("sync_skipped")), skipped);
        EXPECT_TRUE(d.history->snapshot().metadataPending.empty());
    }
}

TEST_P(HostileInputsIntegrationTest, ARecordWhoseImageBlobIsUnusableLeavesTheQueueOnce)
{
    struct Case {
        const char* name;
        std::function<void(HistoryStore&, const QString& blob)> spoil;
    };
    const std::vector<Case> cases{
        {"not an image", [](HistoryStore& h, const QString& blob) { h.putBlob("not an image", blob); }},
        {"missing", [](HistoryStore&, const QString&) {}},
        {"garbled on disk",
         [](HistoryStore& h, const QString& blob) {
             QFile file(h.blobURL(blob));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("garbled bytes, not a sealed file");
         }},
        {"sealed under another key",
         [](HistoryStore& h, const QString& blob) {
             QFile file(h.blobURL(blob));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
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
        broken.fingerprint = QString::fromLatin1(Crypto::sha256(blob.toUtf8()).toHex());
        a.history->transaction([&](HistoryState& s) {
            s.records.push_back(broken);
            s.pending.push_back(PendingCapture::make(owner, broken));
        });
        LogCapture log;
        QStringList notices;
        const auto counting = QObject::connect(a.controller.get(), &CloudController::messageChanged, [&] {
            // The other device's arrival is announced there too.
            if (a.controller->message() && !a.controller->message()->startsWith(QStringLiteral("新设备已连接")))
                notices.append(*a.controller->message());
        });
        const QString after = QStringLiteral("坏图之后：") + QString::fromLatin1(c.name);
        a.history->capture(textRecord(after));
        EXPECT_TRUE(runUntil([&] { return recordWithText(b.history->snapshot(), after).has_value(); }, 30s));
        EXPECT_TRUE(runUntil([&] { return a.history->snapshot().pending.empty(); }, 20s));
        const int cycles = log.count(QStringLiteral("result=ok"));
        ASSERT_TRUE(runUntil([&] { return log.count(QStringLiteral("result=ok")) >= cycles + 3; }, 20s));
        EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
        EXPECT_EQ(notices.size(), 1) << notices.join(u'|').toStdString();
        const HistoryState state = a.history->snapshot();
        EXPECT_TRUE(std::any_of(state.records.begin(), state.records.end(), [&](const Clip& r) { return r.id == broken.id; }));
        QObject::disconnect(counting);
        a.controller->setMessage(std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, HostileInputsIntegrationTest, ::testing::Values(std::string("sqlite")));
