// Two devices of one account, each with its own history and cloud client, syncing through a real
// tavrin-cloud over HTTPS: content and metadata both ways, the retry after the server went away,
// records that can never be sent, and the controller's state along the way.
#include "support/ControllerFixture.h"

#include "Platform/Uuid.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Wire/SharedMetadataPayload.h"
#include "Shared/Sync/CloudController.h"

#include <QDir>

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

Clip textRecord(const QString& text)
{
    Clip clip(text, text, Clip::Kind::text, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"),
              QStringLiteral("iphone"));
    clip.fingerprint = ImageImport::textFingerprint(text);
    clip.capturedAt = Date::now();
    return clip;
}

// A copy, so that no pointer outlives the snapshot it points into.
std::optional<Clip> recordWithText(const HistoryState& state, const QString& text)
{
    for (const Clip& r : state.records) {
        if (r.text == text)
            return r;
    }
    return std::nullopt;
}

} // namespace

class CloudControllerIntegrationTest : public ControllerTest {
protected:

    // Signs the device in to the account and switches sync on; the first device makes the key.
    void join(Device& d, const QString& email, std::optional<QString> key = std::nullopt)
    {
        skipCodeCooldown();
        settle(d.controller->sendCode(email));
        const auto code = cloud->latestCode(email);
        ASSERT_TRUE(code);
        settle(d.controller->login(email, *code));
        settle(d.controller->enable(key));
        d.controller->setForeground(true);
        ASSERT_TRUE(runUntil([&] { return d.controller->status() == QStringLiteral("已连接"); }, 20s))
            << d.controller->status().toStdString();
    }

    void pair(Device& a, Device& b)
    {
        const QString email = newEmail();
        join(a, email);
        ASSERT_TRUE(a.controller->generatedRecoveryKey());
        join(b, email, a.controller->generatedRecoveryKey());
    }
};

TEST_P(CloudControllerIntegrationTest, ATextCopiedOnOneDeviceReachesTheOther)
{
    Device a = device("a");
    Device b = device("b");
    pair(a, b);
    EXPECT_TRUE(a.controller->isConnected());
    EXPECT_EQ(a.controller->localDeviceID(), a.history->snapshot().deviceID);

    a.history->capture(textRecord(QStringLiteral("来自 A 的文字")));
    ASSERT_TRUE(runUntil([&] { return recordWithText(b.history->snapshot(), QStringLiteral("来自 A 的文字")).has_value(); }, 20s));
    // Acknowledged: it left A's queue, and A does not take its own copy back as a second record.
    ASSERT_TRUE(runUntil([&] { return a.history->snapshot().pending.empty(); }, 10s));
    int copies = 0;
    for (const Clip& r : a.history->snapshot().records)
        copies += r.text == QStringLiteral("来自 A 的文字");
    EXPECT_EQ(copies, 1);

    b.history->capture(textRecord(QStringLiteral("B 的回复")));
    EXPECT_TRUE(runUntil([&] { return recordWithText(a.history->snapshot(), QStringLiteral("B 的回复")).has_value(); }, 20s));
}

TEST_P(CloudControllerIntegrationTest, FavouritesTravelBothWays)
{
    Device a = device("a");
    Device b = device("b");
    pair(a, b);
    a.history->capture(textRecord(QStringLiteral("收藏我")));
    ASSERT_TRUE(runUntil([&] { return recordWithText(b.history->snapshot(), QStringLiteral("收藏我")).has_value(); }, 20s));

    // Favourite it on B: the change reaches A.
    std::vector<Clip> before = b.history->snapshot().records;
    std::vector<Clip> edited = before;
    for (Clip& r : edited)
        r.favorite = r.text == QStringLiteral("收藏我") ? true : r.favorite;
    b.history->update(edited, before);
    ASSERT_TRUE(runUntil(
        [&] {
            const auto r = recordWithText(a.history->snapshot(), QStringLiteral("收藏我"));
            return r && r->favorite;
        },
        30s));

    // Unfavourite it on A: B follows.
    before = a.history->snapshot().records;
    edited = before;
    for (Clip& r : edited)
        r.favorite = r.text == QStringLiteral("收藏我") ? false : r.favorite;
    a.history->update(edited, before);
    EXPECT_TRUE(runUntil(
        [&] {
            const auto r = recordWithText(b.history->snapshot(), QStringLiteral("收藏我"));
            return r && !r->favorite;
        },
        30s));
}

TEST_P(CloudControllerIntegrationTest, AServerThatWentAwayIsRetriedWithADoublingDelay)
{
    Device a = device("a");
    Device b = device("b");
    pair(a, b);
    LogCapture log;
    cloud->keepPorts();
    cloud->stop();
    a.history->capture(textRecord(QStringLiteral("断线时复制")));
    ASSERT_TRUE(runUntil([&] { return log.count(QStringLiteral("retry_seconds=2.000000")) >= 1; }, 20s));
    EXPECT_GE(log.count(QStringLiteral("retry_seconds=1.000000")), 1);
    EXPECT_NE(a.controller->status(), QStringLiteral("已连接"));
    restart();
    ASSERT_TRUE(runUntil([&] { return recordWithText(b.history->snapshot(), QStringLiteral("断线时复制")).has_value(); }, 30s));
    EXPECT_TRUE(runUntil([&] { return a.controller->status() == QStringLiteral("已连接"); }, 10s));
    int copies = 0;
    for (const Clip& r : b.history->snapshot().records)
        copies += r.text == QStringLiteral("断线时复制");
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(a.history->snapshot().pending.empty());
}

TEST_P(CloudControllerIntegrationTest, ARecordThatCanNeverBeSentLeavesTheQueueOnceAndSyncGoesOn)
{
    Device a = device("a");
    Device b = device("b");
    pair(a, b);
    // An image whose stored file does not decode.
    const QString blob = Uuid::upperText(Uuid::random()) + QStringLiteral(".png");
    a.history->putBlob("not an image", blob);
    Clip broken(QStringLiteral("坏图"), QString(), Clip::Kind::image, QStringLiteral("照片"), QStringLiteral("刚刚"),
                QStringLiteral("iphone"), false, blob);
    broken.fingerprint = QString(64, u'a');
    const QString owner = a.controller->credentials().scopedOwner();
    a.history->transaction([&](HistoryState& s) {
        s.records.push_back(broken);
        s.pending.push_back(PendingCapture::make(owner, broken));
    });
    LogCapture log;
    int notices = 0;
    QObject::connect(a.controller.get(), &CloudController::messageChanged, [&] {
        notices += a.controller->message() == QStringLiteral("图片无法解码");
    });
    a.history->capture(textRecord(QStringLiteral("坏图之后")));
    ASSERT_TRUE(runUntil([&] { return recordWithText(b.history->snapshot(), QStringLiteral("坏图之后")).has_value(); }, 20s));
    ASSERT_TRUE(runUntil([&] { return a.history->snapshot().pending.empty(); }, 20s));
    // Further cycles neither fail on it nor report it again.
    const auto cycles = [&] { return log.count(QStringLiteral("result=ok")); };
    const int before = cycles();
    ASSERT_TRUE(runUntil([&] { return cycles() >= before + 3; }, 20s));
    EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
    EXPECT_EQ(notices, 1);
    const HistoryState after = a.history->snapshot();
    EXPECT_TRUE(after.pending.empty());
    EXPECT_TRUE(std::any_of(after.records.begin(), after.records.end(), [&](const Clip& r) { return r.id == broken.id; }));
}

TEST_P(CloudControllerIntegrationTest, SwitchingSyncOffStopsTheLoopAndUnbindsTheHistory)
{
    Device a = device("a");
    join(a, newEmail());
    settle(a.controller->disable(false));
    EXPECT_EQ(a.controller->status(), QStringLiteral("同步已关闭"));
    EXPECT_FALSE(a.controller->isConnected());
    EXPECT_FALSE(a.controller->hasLoop());
    EXPECT_FALSE(a.history->snapshot().activeOwner);
    EXPECT_FALSE(a.controller->busy());
}

INSTANTIATE_TEST_SUITE_P(Databases, CloudControllerIntegrationTest, ::testing::Values(std::string("sqlite")));
