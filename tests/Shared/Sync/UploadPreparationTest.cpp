// Upload preparation on the real store: content tokens, origins, sealing once and reusing the
// envelope, the transfer limit, parts of 512 KiB and the data each request carries.
#include "SyncTestSupport.h"

#include "Shared/Sync/CloudPayload.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Sync/UploadPreparation.h"

#include <QBuffer>
#include <QImage>

using namespace tavrin;
using namespace tavrin::test;
namespace UP = tavrin::UploadPreparation;

namespace {

QByteArray png(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class UploadPreparationStore : public SyncStoreFixture {
protected:
    UP::Account account(bool temporary = false) const { return {accountOwner, scope, key, temporary}; }
};

TEST(UploadParts, CountsAndCuts)
{
    const std::vector<std::pair<qsizetype, int>> counts{
        {1, 1}, {524'288, 1}, {524'289, 2}, {1'048'576, 2}, {1'048'577, 3}, {67'108'864, 128}};
    for (const auto& [bytes, parts] : counts)
        EXPECT_EQ(UP::partCount(bytes), parts) << bytes;

    const QByteArray sealed = QByteArray(524'288, 'a') + QByteArray(10, 'b');
    EXPECT_EQ(UP::partText(sealed, 0).size(), 524'288);
    EXPECT_EQ(UP::partText(sealed, 1), QString(10, u'b'));
    EXPECT_EQ(messageOf([] { UP::partText(QByteArray("\xff\xfe", 2), 0); }), "密文分块无效");
}

TEST_F(UploadPreparationStore, SealsOnceAndSendsTheSameBytesAfterwards)
{
    PendingCapture chosen = quick("hello");
    const HistoryState snapshot = store->snapshot();
    const UP::Prepared first = UP::prepare(chosen, snapshot, *store, account(), Date::now());
    EXPECT_TRUE(first.freshlySealed);
    EXPECT_EQ(first.fingerprint, ImageImport::textFingerprint("hello"));
    EXPECT_EQ(first.digest, CloudProtocol::contentToken(key, accountOwner, first.fingerprint));
    EXPECT_EQ(first.partCount, 1);
    // The content opens under the record's id and carries the clip.
    const QByteArray opened = first.envelope.open(key, CloudProtocol::aad(accountOwner, chosen.id));
    EXPECT_EQ(CloudProtocol::Payload::fromJson(Json::parse(opened)).item.text, "hello");

    chosen.envelope = first.envelope;
    const UP::Prepared again = UP::prepare(chosen, snapshot, *store, account(), Date::now());
    EXPECT_FALSE(again.freshlySealed);
    EXPECT_EQ(again.sealedText, first.sealedText);

    const json data = UP::partData(chosen, again, snapshot.deviceID, 0);
    EXPECT_EQ(data["id"], Json::toStd(chosen.id));
    EXPECT_EQ(data["device"], Json::toStd(snapshot.deviceID));
    EXPECT_EQ(data["parts"], 1);
    EXPECT_EQ(data["part"], 0);
    EXPECT_EQ(data["data"], first.sealedText.toStdString());
    EXPECT_EQ(data["historyOnly"], false);
    EXPECT_EQ(data["originDevice"], Json::toStd(snapshot.deviceID));
    const auto origin = CloudProtocol::CaptureOriginPayload::fromJson(Json::parse(
        CipherEnvelope::fromJson(data["origin"]).open(key, CloudProtocol::aad(accountOwner, originLabel() + first.digest))));
    EXPECT_EQ(origin.fingerprint, first.fingerprint);
    EXPECT_EQ(data["originAt"], origin.capturedAt);
    EXPECT_EQ(UP::commitData(chosen, again), (json{{"id", Json::toStd(chosen.id)},
                                                   {"digest", Json::toStd(first.digest)},
                                                   {"historyOnly", false}}));
}

TEST_F(UploadPreparationStore, OriginFromTheCacheOrFromTheRecord)
{
    PendingCapture chosen = quick("origin");
    chosen.clip.originCapturedAt = Date::fromUnixMilliseconds(1'700'000'000'123);
    chosen.clip.originDeviceID = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
    chosen.clip.sourceID = QStringLiteral("com.example.notes");
    HistoryState snapshot = store->snapshot();
    const auto own = UP::origin(chosen, snapshot, scope, *chosen.clip.fingerprint, Date::now());
    EXPECT_EQ(own.capturedAt, 1'700'000'000'123);
    EXPECT_EQ(own.deviceId, *chosen.clip.originDeviceID);
    EXPECT_EQ(own.sourceId, "com.example.notes");
    EXPECT_EQ(own.source, chosen.clip.source);

    CloudProtocol::CaptureOriginPayload learned = own;
    learned.capturedAt = 5;
    learned.device = QStringLiteral("Mac");
    snapshot.originCache[scope][*chosen.clip.fingerprint] = learned;
    EXPECT_EQ(UP::origin(chosen, snapshot, scope, *chosen.clip.fingerprint, Date::now()), learned);
    EXPECT_EQ(UP::origin(chosen, snapshot, otherScope, *chosen.clip.fingerprint, Date::now()), own);

    // Nothing recorded: the device is this history's and the time is now, truncated.
    PendingCapture bare = quick("bare");
    bare.clip.originCapturedAt.reset();
    bare.clip.capturedAt.reset();
    const Date now = Date::fromUnixMilliseconds(1'700'000'000'999).addingSeconds(0.0004);
    const auto fresh = UP::origin(bare, snapshot, scope, "f", now);
    EXPECT_EQ(fresh.capturedAt, 1'700'000'000'999);
    EXPECT_EQ(fresh.deviceId, snapshot.deviceID);
    EXPECT_EQ(fresh.sourceId, "");
}

TEST_F(UploadPreparationStore, ATemporaryGrantVouchesOnlyForItsOwnCaptures)
{
    PendingCapture foreign = quick("captured elsewhere");
    foreign.clip.originDeviceID = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
    const HistoryState snapshot = store->snapshot();
    EXPECT_TRUE(UP::prepare(foreign, snapshot, *store, account(true), Date::now()).originFields.empty());
    EXPECT_FALSE(UP::prepare(foreign, snapshot, *store, account(false), Date::now()).originFields.empty());
    const PendingCapture mine = quick("captured here");
    EXPECT_FALSE(UP::prepare(mine, snapshot, *store, account(true), Date::now()).originFields.empty());
}

TEST_F(UploadPreparationStore, AnImageIsKnownByItsStoredFile)
{
    const QByteArray red = png(8, 8, Qt::red);
    const QString name = Uuid::upperText(Uuid::random()) + ".png";
    store->putBlob(red, name);
    PendingCapture chosen = quick("image");
    chosen.clip.kind = Clip::Kind::image;
    chosen.clip.imageFile = name;
    chosen.clip.fingerprint = ImageImport::fingerprint(png(8, 8, Qt::blue));
    EXPECT_EQ(UP::fingerprint(chosen.clip, *store), ImageImport::fingerprint(red));

    chosen.clip.imageFile = "../escape.png";
    EXPECT_EQ(messageOf([&] { UP::fingerprint(chosen.clip, *store); }), "图片标识无效");
}

TEST_F(UploadPreparationStore, TooLargeForTheTransferIsPermanent)
{
    PendingCapture huge = bulk("huge");
    huge.envelope = CipherEnvelope(1, QString(12, u'A'), QString(67'108'864, u'A'));
    const std::string message = messageOf([&] { UP::prepare(huge, store->snapshot(), *store, account(), Date::now()); });
    EXPECT_EQ(message, "此条内容超过云端传输限制，已保留本机记录");
    EXPECT_TRUE(UP::isPermanent(ClipboardFailure::unavailable(QString::fromStdString(message))));
    EXPECT_TRUE(UP::isPermanent(ClipboardFailure::unavailable("图片无法解码")));
    EXPECT_FALSE(UP::isPermanent(ClipboardFailure::unavailable("设备锁定或存储不可用")));
    EXPECT_FALSE(UP::isPermanent(std::runtime_error("network")));
}

TEST_F(UploadPreparationStore, TheKeptFormIsReadOnceAndSentAsItWasSealed)
{
    // An image upload sealed once and kept through the store, which moves it to a file of its own.
    const QString name = Uuid::upperText(Uuid::random()) + ".png";
    store->putBlob(png(64, 64, Qt::green), name);
    PendingCapture chosen = bulk("image");
    chosen.clip.kind = Clip::Kind::image;
    chosen.clip.imageFile = name;
    queue(chosen);
    const UP::Prepared first = UP::prepare(chosen, store->snapshot(), *store, account(), Date::now());
    ASSERT_TRUE(first.freshlySealed);
    store->transaction([&](HistoryState& s) { s.pending[0].envelope = first.envelope; });

    const PendingCapture kept = store->snapshot().pending[0];
    ASSERT_TRUE(kept.envelopeFile);
    const UP::Prepared fromFile = UP::prepare(kept, store->snapshot(), *store, account(), Date::now());
    EXPECT_FALSE(fromFile.freshlySealed);
    EXPECT_EQ(fromFile.sealedText, first.sealedText);
    EXPECT_EQ(fromFile.fingerprint, first.fingerprint);

    // A later cycle with the earlier preparation reads neither the image nor the sealed file again.
    FileProtection::remove(store->blobURL(name));
    FileProtection::remove(store->envelopeDirectory() + "/" + kept.envelopeFile->name + ".enc");
    const UP::Prepared again = UP::prepare(kept, store->snapshot(), *store, account(), Date::now(), &fromFile);
    EXPECT_FALSE(again.freshlySealed);
    EXPECT_EQ(again.sealedText, first.sealedText);
    EXPECT_EQ(again.digest, first.digest);
    EXPECT_FALSE(again.originFields.empty()) << "the origin is sealed anew";

    // Prepared for another entry or another sealed form, it is not taken over: the file is gone,
    // so the upload is sealed again (the image is back).
    store->putBlob(png(64, 64, Qt::green), name);
    PendingCapture resealed = kept;
    resealed.envelopeFile->sha256 = QString(64, u'0');
    const UP::Prepared fresh = UP::prepare(resealed, store->snapshot(), *store, account(), Date::now(), &fromFile);
    EXPECT_TRUE(fresh.freshlySealed);
    EXPECT_NE(fresh.sealedText, first.sealedText);
}
