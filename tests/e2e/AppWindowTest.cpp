// The real `tavrin` program on its own X server (Xvfb) with its own container and a real
// tavrin-cloud: a text another program copied comes into the list when the window is activated, a
// record from a second device arrives with the one-second reload, a history link handed over by a
// second `tavrin` opens the record, and the running window is saved as PNGs. A second case times
// the start-up to the first frame with 10,000 records.
#include "Platform/Uuid.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "support/AppWindowFixture.h"
#include "support/CloudProcess.h"
#include "support/PrivateContainer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

using test::App;
using test::LineProgram;
using test::run;
using test::waitUntil;
using test::binDir;
using test::storedWithText;

class AppWindowTest : public test::AppWindowFixture {};

TEST_F(AppWindowTest, CopiesSyncedRecordsAndLinksReachTheRunningWindow)
{
    // A second device signs in and switches sync on; the app's container gets the same account
    // session (the server gives one e-mail a code a minute, so the app does not ask for its own).
    const QString email = QStringLiteral("app-window@example.test");
    QTemporaryDir otherHome;
    QProcessEnvironment other = env;
    other.insert(QStringLiteral("TAVRIN_HOME"), otherHome.path());
    other.insert(QStringLiteral("TAVRIN_DEVICE_NAME"), QStringLiteral("第二台设备"));
    LineProgram second(binDir + QStringLiteral("/tavrin_sync_device"), {cloud.restBase().toString(), cloud.relayBase().toString()}, other);
    const QString key = signIn(second, email);
    ASSERT_FALSE(key.isEmpty());
    const QString group = QStringLiteral("/Keychain/shared/") + qEnvironmentVariable("TAVRIN_INFO_SharedKeychainAccessGroup");
    QDir().mkpath(qEnvironmentVariable("TAVRIN_HOME") + group);
    for (const QString& item : QDir(otherHome.path() + group).entryList({QStringLiteral("*.item")}, QDir::Files))
        ASSERT_TRUE(QFile::copy(otherHome.path() + group + u'/' + item, qEnvironmentVariable("TAVRIN_HOME") + group + u'/' + item));

    App app(env);
    ASSERT_TRUE(app.waitForLog(QStringLiteral("first_frame"), 60'000)) << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("history_list reason=refresh"), 60'000)) << app.log().toStdString();
    grab(QStringLiteral("history-empty"));

    // Another program takes the focus and copies; bringing the window back captures the copy.
    LineProgram focus(binDir + QStringLiteral("/tavrin_app_helper"), {QStringLiteral("focus")}, env);
    ASSERT_EQ(focus.reply(), QStringLiteral("focused"));
    LineProgram copier(binDir + QStringLiteral("/tavrin_pasteboard_helper"), {QStringLiteral("copy"), QStringLiteral("另一个程序复制的文字")}, env);
    ASSERT_TRUE(copier.reply().startsWith(QStringLiteral("count ")));
    QElapsedTimer away;
    away.start();
    waitUntil([&] { return away.elapsed() > 1500; }, 5'000);
    EXPECT_EQ(run(binDir + QStringLiteral("/tavrin"), {}, env), QString());
    ASSERT_TRUE(app.waitForLog(QRegularExpression(QStringLiteral("history_list reason=refresh count=1 ")), 30'000)) << app.log().toStdString();
    const auto copied = storedWithText(QStringLiteral("另一个程序复制的文字"));
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(copied->source, QStringLiteral("系统剪贴板"));
    copier.close();
    focus.close();

    // The second device syncs a record; the app stores it and its reload shows it.
    EXPECT_EQ(second.ask(QStringLiteral("foreground 1")), QStringLiteral("ok"));
    EXPECT_EQ(second.ask(QStringLiteral("capture 第二台设备上复制的内容")), QStringLiteral("ok"));
    ASSERT_TRUE(waitUntil([] { return storedWithText(QStringLiteral("第二台设备上复制的内容")).has_value(); }, 120'000))
        << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog(QRegularExpression(QStringLiteral("history_list reason=reload count=2 ")), 30'000))
        << app.log().toStdString();

    // Records of every kind written by another program arrive with the reload as well.
    helper({QStringLiteral("link"), QStringLiteral("https://example.com/tavrin")});
    helper({QStringLiteral("rich"), QStringLiteral("加粗的富文本"), QStringLiteral("<b>加粗的富文本</b>")});
    const QString image = helper({QStringLiteral("image"), QStringLiteral("300")});
    ASSERT_TRUE(image.startsWith(QStringLiteral("id "))) << image.toStdString();
    EXPECT_EQ(helper({QStringLiteral("code"), QStringLiteral("482913"), QStringLiteral("招商银行")}), QStringLiteral("ok"));
    ASSERT_TRUE(app.waitForLog(QRegularExpression(QStringLiteral("history_list reason=reload count=5 ")), 30'000))
        << app.log().toStdString();
    QElapsedTimer settle;
    settle.start();
    waitUntil([&] { return settle.elapsed() > 2500; }, 5'000); // the inbox poll and a frame
    grab(QStringLiteral("history-list"));

    // A history link handed over by a second `tavrin` opens the record in the running window.
    const QString id = image.mid(3);
    EXPECT_EQ(run(binDir + QStringLiteral("/tavrin"), {QStringLiteral("tavrin://history?record=") + id + QStringLiteral("&action=save")}, env),
              QString());
    ASSERT_TRUE(app.waitForLog(QStringLiteral("history_detail record=") + id + QStringLiteral(" opened=true"), 30'000))
        << app.log().toStdString();
    EXPECT_TRUE(app.log().contains(QStringLiteral("history_route record=") + id + QStringLiteral(" action=save")));
    // The detail screen opened for it and ran the link's action: the picture is in Pictures.
    const QString pictures = userHome.path() + QStringLiteral("/Pictures");
    EXPECT_TRUE(waitUntil([&] { return !QDir(pictures).entryList(QDir::Files).isEmpty(); }, 30'000))
        << app.log().toStdString();
    grab(QStringLiteral("detail-from-link"));
    second.ask(QStringLiteral("quit"), 5'000);
}

TEST_F(AppWindowTest, StartsToItsFirstFrameWithTenThousandRecords)
{
    const QString home = qEnvironmentVariable("TAVRIN_HOME");
    LocalHistory::store().transaction([](HistoryState& state) {
        state = HistoryState();
        state.legacyMigrated = true;
        const double now = Date::now().referenceSeconds();
        for (int i = 0; i < 10'000; ++i) {
            const QString text = QStringLiteral("记录 %1：一段足够长的剪贴板文字，用来衡量启动时间。").arg(i);
            Clip clip(text.left(40), text, Clip::Kind::text, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"), QStringLiteral("iphone"));
            clip.fingerprint = ImageImport::textFingerprint(text);
            clip.capturedAt = Date::fromReferenceSeconds(now - i);
            state.records.push_back(clip);
        }
        state.retentionDays = 365;
    });
    App app(env);
    ASSERT_TRUE(app.waitForLog(QStringLiteral("first_frame"), 120'000)) << app.log().toStdString();
    const qint64 wall = app.sinceStart();
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("first_frame elapsed_ms=(\\d+)")).match(app.log());
    ASSERT_TRUE(m.hasMatch());
    EXPECT_TRUE(app.log().contains(QStringLiteral("history_list reason=load count=10000")));
    RecordProperty("first_frame_ms_wall", int(wall));
    RecordProperty("first_frame_ms_in_app", m.captured(1).toInt());
    std::printf("start-up with 10000 records: first frame %lld ms after exec, %d ms after the window began loading\n",
                static_cast<long long>(wall), m.captured(1).toInt());
    grab(QStringLiteral("history-10000"));
    (void)home;
}

} // namespace
} // namespace tavrin
