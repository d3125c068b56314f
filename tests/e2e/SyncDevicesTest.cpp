// Devices as real processes, each with its own container and keychain, syncing through a real
// tavrin-cloud over HTTPS: content, clipboard and metadata between devices and accounts, a large
// image in parts across a server crash, a quick copy overtaking a stalled upload, the lease
// between two processes of one device, and the pause in the background.
#include "support/CloudClientFixture.h"
#include "support/DeviceProcess.h"
#include "support/PairingTestPeer.h"
#include "support/Sanitizer.h"
#include "support/ThrottledLink.h"

#include "Platform/Core/Uuid.h"
#include "Shared/Cloud/Pairing/PairingWire.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <iostream>
#include <sys/stat.h>

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// [start, end] of every cycle of a process, from its "sync_cycle … elapsed_ms=N" lines.
std::vector<std::pair<qint64, qint64>> cycleSpans(DeviceProcess& device)
{
    static const QRegularExpression elapsed(QStringLiteral("elapsed_ms=(\\d+)"));
    std::vector<std::pair<qint64, qint64>> spans;
    for (const LogLine& l : device.lines(QStringLiteral("sync_cycle "))) {
        const auto m = elapsed.match(l.text);
        spans.emplace_back(l.ms - (m.hasMatch() ? m.captured(1).toLongLong() : 0), l.ms);
    }
    return spans;
}

} // namespace

class SyncDevicesTest : public DeviceAccountTest {};

TEST_P(SyncDevicesTest, ATextReachesTheOtherDevicesClipboardAndStaysInItsAccount)
{
    DeviceProcess a(*cloud, newHome(), "设备甲");
    DeviceProcess b(*cloud, newHome(), "设备乙");
    DeviceProcess other(*cloud, newHome(), "别的账号");
    ASSERT_TRUE(a.started() && b.started() && other.started());
    joinBoth(a, b);
    join(other, newEmail());
    ASSERT_EQ(b.command("autoreceive 1"), "ok");
    ASSERT_TRUE(b.await("status", "status 已连接"));

    ASSERT_EQ(a.command("capture 从甲复制的文字"), "ok");
    EXPECT_TRUE(b.await("has 从甲复制的文字", "yes", 30s));
    EXPECT_TRUE(a.await("pending", "pending 0", 10s));
    // On B's clipboard as B's own copy: an activation's scan does not capture it back.
    EXPECT_TRUE(b.await("clipboard", "clipboard marked 从甲复制的文字", 10s));
    ASSERT_EQ(b.command("scan"), "ok");
    EXPECT_EQ(b.command("pending"), "pending 0");
    EXPECT_EQ(b.command("count 从甲复制的文字"), "count 1");
    // A never had automatic receiving on: the answer reaches its history only.
    ASSERT_EQ(b.command("capture 乙的回答"), "ok");
    EXPECT_TRUE(a.await("has 乙的回答", "yes", 30s));
    EXPECT_EQ(a.command("clipboard"), "clipboard empty");
    EXPECT_EQ(a.command("count 从甲复制的文字"), "count 1");

    // The other account's device, signed in all along, never sees either.
    pump(2s);
    EXPECT_EQ(other.command("has 从甲复制的文字"), "no");
    EXPECT_EQ(other.command("has 乙的回答"), "no");
    EXPECT_EQ(other.command("clipboard"), "clipboard empty");
}

TEST_P(SyncDevicesTest, FavouritesGroupsAndDeletionsTravelBothWays)
{
    DeviceProcess a(*cloud, newHome(), "设备甲");
    DeviceProcess b(*cloud, newHome(), "设备乙");
    DeviceProcess other(*cloud, newHome(), "别的账号");
    ASSERT_TRUE(a.started() && b.started() && other.started());
    joinBoth(a, b);
    join(other, newEmail());

    ASSERT_EQ(a.command("capture 两边都有"), "ok");
    ASSERT_EQ(other.command("capture 两边都有"), "ok");
    ASSERT_TRUE(b.await("has 两边都有", "yes", 30s));

    ASSERT_EQ(a.command("favorite 1 两边都有"), "ok");
    EXPECT_TRUE(b.await("isfavorite 两边都有", "yes", 30s));
    ASSERT_EQ(b.command("group 工作 两边都有"), "ok");
    EXPECT_TRUE(a.await("ingroup 工作 两边都有", "yes", 30s));
    ASSERT_EQ(b.command("favorite 0 两边都有"), "ok");
    EXPECT_TRUE(a.await("isfavorite 两边都有", "no", 30s));
    EXPECT_EQ(a.command("ingroup 工作 两边都有"), "yes");

    ASSERT_EQ(b.command("capture 乙删掉的"), "ok");
    ASSERT_TRUE(a.await("has 乙删掉的", "yes", 30s));
    ASSERT_EQ(b.command("delete 乙删掉的"), "ok");
    EXPECT_TRUE(a.await("has 乙删掉的", "no", 30s));

    // The same content in another account keeps its own marks: none of the first account's metadata.
    pump(2s);
    EXPECT_EQ(other.command("isfavorite 两边都有"), "no");
    EXPECT_EQ(other.command("ingroup 工作 两边都有"), "no");
    EXPECT_EQ(other.command("count 两边都有"), "count 1");
}

// Everything the programs leave in their containers after signing in, sending and receiving
// texts, an image and metadata is the user's alone.
TEST_P(SyncDevicesTest, EveryFolderTheDevicesMakeIsOwnerOnlyAndEveryFileToo)
{
    const QStringList homes{newHome(), newHome()};
    {
        DeviceProcess a(*cloud, homes[0], "设备甲");
        DeviceProcess b(*cloud, homes[1], "设备乙");
        ASSERT_TRUE(a.started() && b.started());
        joinBoth(a, b);
        ASSERT_EQ(b.command("autoreceive 1"), "ok");
        ASSERT_EQ(a.command("capture 只给本人看的文字"), "ok");
        EXPECT_TRUE(b.await("has 只给本人看的文字", "yes", 30s));
        const QStringList image = a.command("image 20000").split(u' ');
        ASSERT_EQ(image.value(0), "ok");
        EXPECT_TRUE(b.await("has " + image.value(1), "yes", 60s));
        ASSERT_EQ(b.command("group 工作 只给本人看的文字"), "ok");
        EXPECT_TRUE(a.await("ingroup 工作 只给本人看的文字", "yes", 30s));
        EXPECT_TRUE(a.await("pending", "pending 0", 10s));
    }

    QStringList loose;
    int folders = 0;
    for (const QString& home : homes) {
        QDirIterator entries(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
            const bool folder = S_ISDIR(st.st_mode);
            folders += folder ? 1 : 0;
            if ((st.st_mode & 0777) != (folder ? 0700u : 0600u) || !(folder || S_ISREG(st.st_mode)))
                loose << QStringLiteral("%1 %2").arg(QString::number(st.st_mode & 07777, 8), path.mid(home.size()));
        }
    }
    EXPECT_GE(folders, 8) << "the walk saw the containers' folders";
    EXPECT_TRUE(loose.isEmpty()) << loose.join(u'\n').toStdString();
}

TEST_P(SyncDevicesTest, ALargeImageGoesOutInPartsThroughAServerCrashAndArrivesIdentical)
{
    if (underAddressSanitizer)
        GTEST_SKIP() << "sealing and sending megabytes in parts takes many minutes under AddressSanitizer; "
                        "the plain build runs this test";
    const QString home = newHome();
    DeviceProcess a(*cloud, home, "设备甲");
    DeviceProcess b(*cloud, newHome(), "设备乙");
    ASSERT_TRUE(a.started() && b.started());
    joinBoth(a, b);
    cloud->keepPorts();

    // Larger than automatic receiving takes (5 MiB sealed), so it travels in parts both ways: some
    // 80 parts of sealed content, which the sending history keeps in a file of its own.
    const QStringList made = a.command("image 27262976", 120s).split(u' ');
    ASSERT_EQ(made.size(), 3) << made.join(u' ').toStdString();
    ASSERT_EQ(made[0], "ok");
    const QString fingerprint = made[1];
    EXPECT_GE(made[2].toLongLong(), 20 * 1024 * 1024) << "stored image bytes";
    // Kept by the account, so the other device fetches it in full past the automatic-receive limit.
    ASSERT_EQ(a.command("favorite 1 " + fingerprint, 120s), "ok");
    const QString sha = a.command("blobsha " + fingerprint);
    ASSERT_TRUE(sha.startsWith("blobsha ") && sha.size() == 8 + 64) << sha.toStdString();

    // A few parts went out: the server dies mid-upload.
    static const QRegularExpression staged(QStringLiteral("part=([3-9]|\\d\\d+) parts=(\\d+)"));
    const auto part = a.awaitLine(QStringLiteral("sync_upload stage=request"), staged, 180s);
    ASSERT_TRUE(part);
    const int parts = staged.match(part->text).captured(2).toInt();
    EXPECT_GT(parts, 10) << "sealed in parts of 512 KiB";
    // Taken before the kill: the device may log its first failure before kill() returns.
    const qint64 killedAt = nowMs();
    cloud->kill();

    // The cycle fails and retries after 1, 2, 4 seconds while the server is away.
    EXPECT_TRUE(a.awaitLine(QStringLiteral("sync_cycle result=failed"), QRegularExpression("retry_seconds=4\\.0"), 60s,
                            killedAt));
    std::vector<double> delays;
    static const QRegularExpression retry(QStringLiteral("retry_seconds=([\\d.]+)"));
    for (const LogLine& l : a.lines(QStringLiteral("sync_cycle result=failed"), killedAt))
        delays.push_back(retry.match(l.text).captured(1).toDouble());
    ASSERT_GE(delays.size(), 3u);
    EXPECT_EQ(delays[0], 1.0);
    EXPECT_EQ(delays[1], 2.0);
    EXPECT_EQ(delays[2], 4.0);
    EXPECT_NE(a.command("status"), "status 已连接");
    ASSERT_TRUE(cloud->start()) << cloud->errorText().toStdString();

    // The upload completes once, and the other device holds the same bytes.
    EXPECT_TRUE(a.await("pending", "pending 0", 120s));
    EXPECT_TRUE(b.await("blobsha " + fingerprint, sha, 120s));
    EXPECT_EQ(b.command("count " + fingerprint), "count 1");
    EXPECT_EQ(a.command("count " + fingerprint), "count 1");
    EXPECT_TRUE(b.await("isfavorite " + fingerprint, "yes", 30s));
    EXPECT_TRUE(a.await("status", "status 已连接", 30s));
}

// A favourite whose content takes several cycles to upload: its metadata reaches the other device
// first, whose repair page then finds no event yet; the commit's change must bring the repair
// back even though the other device's loop has gone idle.
TEST_P(SyncDevicesTest, AFavouriteWhoseContentIsCommittedAfterItsMetadataArrivesStillReachesTheOtherDevice)
{
    if (underAddressSanitizer)
        GTEST_SKIP() << "sealing megabytes takes minutes under AddressSanitizer; the plain build runs this test";
    DeviceProcess a(*cloud, newHome(), "设备甲");
    DeviceProcess b(*cloud, newHome(), "设备乙");
    ASSERT_TRUE(a.started() && b.started());
    joinBoth(a, b);

    // Past the automatic-receive limit once sealed (about 7 MiB, some 15 parts, four a cycle), so
    // only the account's favourite brings it to the other device.
    const QStringList made = a.command("image 4194304", 60s).split(u' ');
    ASSERT_EQ(made.size(), 3) << made.join(u' ').toStdString();
    const QString fingerprint = made[1];
    ASSERT_EQ(a.command("favorite 1 " + fingerprint, 60s), "ok");
    const QString sha = a.command("blobsha " + fingerprint);
    ASSERT_TRUE(a.await("pending", "pending 0", 60s));
    static const QRegularExpression parts(QStringLiteral("parts=(\\d+)$"));
    const auto request = a.awaitLine(QStringLiteral("sync_upload stage=request"), parts, 1s);
    ASSERT_TRUE(request);
    EXPECT_GT(parts.match(request->text).captured(1).toInt(), 4) << "more than one cycle of parts";

    // A repair pass may start only 3 s after the last; well within this the image is there.
    EXPECT_TRUE(b.await("blobsha " + fingerprint, sha, 20s));
    EXPECT_TRUE(b.await("isfavorite " + fingerprint, "yes", 10s));
    EXPECT_TRUE(b.lines(QStringLiteral("sync_cycle result=failed")).empty());
}

TEST_P(SyncDevicesTest, AQuickCopyOvertakesAStalledUpload)
{
    // Calls go to the server straight or through the relay's copy of the procedures: both links.
    ThrottledLink link(cloud->restBase());
    ThrottledLink relayLink(cloud->relayBase());
    DeviceProcess a(newHome(), "设备甲", link.base(), relayLink.base(), cloud->caFile());
    DeviceProcess b(*cloud, newHome(), "设备乙");
    ASSERT_TRUE(a.started() && b.started());
    joinBoth(a, b);

    // Every large request stops on its way to the server.
    link.holdUploads();
    relayLink.holdUploads();
    ASSERT_TRUE(a.command("image 2097152", 60s).startsWith("ok "));
    ASSERT_TRUE(a.awaitLine(QStringLiteral("sync_upload stage=request"), QRegularExpression("parts=([2-9]|\\d\\d+)$"),
                            60s));
    const QDeadlineTimer stalled(30s);
    while (link.heldUploads() + relayLink.heldUploads() == 0 && !stalled.hasExpired())
        pump(50ms);
    ASSERT_GT(link.heldUploads() + relayLink.heldUploads(), 0);
    pump(1s);

    const qint64 copiedAt = nowMs();
    ASSERT_EQ(a.command("capture 插队的文字"), "ok");
    const auto quick = a.awaitLine(QStringLiteral("sync_upload stage=request"), QRegularExpression("parts=1$"), 20s,
                                   copiedAt);
    ASSERT_TRUE(quick);
    RecordProperty("copy_to_quick_request_ms", int(quick->ms - copiedAt));
    // The watcher looks every 0.1 s; the rest is the loaded machine.
    EXPECT_LT(quick->ms - copiedAt, 5000) << "the stalled call was not cut short in time";
    EXPECT_TRUE(b.await("has 插队的文字", "yes", 30s));
    EXPECT_TRUE(a.lines(QStringLiteral("sync_cycle result=failed")).empty());

    link.release();
    relayLink.release();
    EXPECT_TRUE(a.await("pending", "pending 0", 120s));
}

TEST_P(SyncDevicesTest, TwoProcessesOfOneDeviceNeverCycleAtTheSameTime)
{
    const QString home = newHome();
    DeviceProcess app(*cloud, home, "同一台");
    ASSERT_TRUE(app.started());
    join(app, newEmail());
    DeviceProcess keyboard(*cloud, home, "同一台");
    ASSERT_TRUE(keyboard.started());
    ASSERT_EQ(keyboard.command("foreground 1"), "ok");
    pump(2s);

    // The app holds the lease while in the foreground: the other process never gets a cycle.
    EXPECT_GT(cycleSpans(app).size(), 1u);
    EXPECT_TRUE(cycleSpans(keyboard).empty());

    // The lease changes hands a few times; both upload, never at the same time.
    for (int round = 0; round < 3; ++round) {
        DeviceProcess& leaving = round % 2 == 0 ? app : keyboard;
        DeviceProcess& taking = round % 2 == 0 ? keyboard : app;
        const qint64 since = nowMs();
        ASSERT_EQ(leaving.command("foreground 0"), "ok");
        ASSERT_TRUE(taking.awaitLine(QStringLiteral("sync_cycle result=ok"), {}, 20s, since)) << round;
        ASSERT_EQ(taking.command(QStringLiteral("capture 第%1轮").arg(round)), "ok");
        EXPECT_TRUE(taking.await("pending", "pending 0", 20s)) << round;
        ASSERT_EQ(leaving.command("foreground 1"), "ok");
        pump(1s);
    }
    const auto appSpans = cycleSpans(app);
    const auto keyboardSpans = cycleSpans(keyboard);
    ASSERT_FALSE(keyboardSpans.empty());
    for (const auto& [aStart, aEnd] : appSpans) {
        for (const auto& [kStart, kEnd] : keyboardSpans)
            EXPECT_TRUE(aEnd < kStart || kEnd < aStart) << "app " << aStart << "-" << aEnd << " keyboard " << kStart
                                                        << "-" << kEnd;
    }
}

TEST_P(SyncDevicesTest, TheBackgroundPausesTheLoopAndTheForegroundResumesIt)
{
    DeviceProcess a(*cloud, newHome(), "设备甲");
    DeviceProcess b(*cloud, newHome(), "设备乙");
    ASSERT_TRUE(a.started() && b.started());
    joinBoth(a, b);

    ASSERT_EQ(a.command("foreground 0"), "ok");
    const qint64 leftAt = nowMs();
    EXPECT_TRUE(a.awaitLine(QStringLiteral("sync_foreground active=false keyboard=false"), {}, 5s));
    ASSERT_EQ(a.command("capture 后台复制的"), "ok");
    pump(3s);
    // Nothing after the cycle that was running when it left: no cycle, no upload.
    EXPECT_TRUE(a.lines(QStringLiteral("sync_cycle"), leftAt + 1000).empty());
    EXPECT_TRUE(a.lines(QStringLiteral("sync_upload"), leftAt).empty());
    EXPECT_EQ(a.command("pending"), "pending 1");
    EXPECT_EQ(b.command("has 后台复制的"), "no");

    // Back in the foreground: woken at once rather than after its minute in the background.
    const qint64 backAt = nowMs();
    ASSERT_EQ(a.command("foreground 1"), "ok");
    const auto upload = a.awaitLine(QStringLiteral("sync_upload stage=request"), {}, 10s, backAt);
    ASSERT_TRUE(upload);
    EXPECT_LT(upload->ms - backAt, 10000) << "not the minute of the background wait";
    EXPECT_TRUE(b.await("has 后台复制的", "yes", 30s));
    EXPECT_TRUE(a.await("pending", "pending 0", 10s));
}

TEST_P(SyncDevicesTest, APhonePairedWithTheDesktopThroughTheControllerSyncs)
{
    DeviceProcess a(*cloud, newHome(), "设备甲");
    DeviceProcess phone(*cloud, newHome(), "扫码的手机");
    ASSERT_TRUE(a.started() && phone.started());
    const QString email = newEmail();
    const QString key = join(a, email);

    // The desktop of the same account shows its code; it holds the account's key.
    CloudTestClient desktopHttp(*cloud);
    skipCodeCooldown();
    ASSERT_FALSE(desktopHttp.signInNewAccount(*cloud, email).isEmpty());
    PairingTestPeer desktop(desktopHttp, QStringLiteral("desktop"), desktopHttp.bearer());
    ASSERT_TRUE(desktop.create(true).ok());

    // The signed-out phone scans it with the pairing screen open; no loop runs meanwhile.
    ASSERT_EQ(phone.command("foreground 1"), "ok");
    ASSERT_EQ(phone.command("pairing 1"), "ok");
    ASSERT_EQ(phone.command("pair " + QString::fromUtf8(Json::dump(desktop.qr().toJson()))), "ok");
    bool completed = false;
    for (int i = 0; i < 60 && !completed; ++i) {
        // The desktop's part: confirm, then hand its key over.
        if (const auto answer = desktop.state(); answer.ok()) {
            const PairingRecord r = PairingRecord::fromJson(answer.object);
            const auto confirmed = [&](const char* side) {
                const auto it = r.confirmations.find(side);
                return it != r.confirmations.end() && it->second;
            };
            if (r.state == "pending" && r.decision
                && (r.decision->kind == "temporary" || r.decision->kind == "permanent-key")) {
                if (!confirmed("desktop"))
                    desktop.step(QStringLiteral("/pair/confirm"));
                else if (confirmed("phone") && r.decision->source == "desktop" && !r.envelope)
                    desktop.step(QStringLiteral("/pair/key"),
                                 {{"envelope", PairingWire::seal(key, desktop.exchange, desktop.qr(), r,
                                                                 PairingWire::Side::desktop)
                                                   .toJson()}});
            }
        }
        // The phone's screen: answer its question, confirm, poll.
        const QStringList polled = phone.command("pairtick").split(u' ');
        ASSERT_EQ(polled.size(), 4) << polled.join(u' ').toStdString();
        completed = polled[3] == "1";
        if (polled[1] == "choose-source") {
            ASSERT_EQ(phone.command("pairselect desktop"), "ok");
        } else if ((polled[1] == "temporary" || polled[1] == "permanent-key") && polled[2] == "0") {
            ASSERT_EQ(phone.command("pairconfirm"), "ok");
        }
        pump(200ms);
    }
    ASSERT_TRUE(completed);
    const QString adopted = phone.command("paircompleted");
    ASSERT_TRUE(adopted.startsWith("ok ")) << adopted.toStdString();
    EXPECT_EQ(phone.command("pairing 0"), "ok");
    ASSERT_TRUE(phone.await("status", "status 已连接", 30s));

    // Now it syncs with the account: both ways.
    ASSERT_EQ(a.command("capture 配对之后的文字"), "ok");
    EXPECT_TRUE(phone.await("has 配对之后的文字", "yes", 30s));
    ASSERT_EQ(phone.command("capture 手机复制的"), "ok");
    EXPECT_TRUE(a.await("has 手机复制的", "yes", 30s));
}

INSTANTIATE_TEST_SUITE_P(Databases, SyncDevicesTest, ::testing::Values(std::string("sqlite")));
