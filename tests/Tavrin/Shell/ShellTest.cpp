// The shell, its scene phase, its toast and the code inbox rows: the read-failure state and its
// recovery, saving only while allowed, refresh capture, the one-second reload gate, the window to
// phase mapping with its focus debounce, the three-second toast, countdowns and code copies, and
// links handed over from a second process.
#include "Platform/System/InstanceChannel.h"
#include "support/Doubles/ManualClock.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Tavrin/Codes/VerificationInboxView.h"
#include "Tavrin/History/HistoryView.h"
#include "TavrinKit/AccountToast.h"
#include "Tavrin/Shell/AppShell.h"
#include "Tavrin/History/ClipList.h"
#include "Tavrin/Shell/ScenePhase.h"
#include "support/AppFixture.h"
#include "support/CloudClientFixture.h"
#include "support/EventLoopWait.h"
#include "support/PrivateContainer.h"
#include "support/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <thread>

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

using test::record;
using Phase = ScenePhase::Phase;

class ShellTest : public test::AppFixture {};

TEST_F(ShellTest, AnUnreadableStoreStartsEmptyDisabledAndWritesNothingUntilARefreshWorks)
{
    test::putRecords({record(QStringLiteral("Kept"))});
    // A store that fails to read: a directory where the history file should be.
    const QString path = LocalHistory::store().historyPath();
    const QString aside = path + QStringLiteral(".aside");
    ASSERT_TRUE(QFile::rename(path, aside));
    ASSERT_TRUE(QDir().mkpath(path));
    AppShell shell(nullptr, clock);
    EXPECT_TRUE(shell.clips().records().empty());
    EXPECT_FALSE(shell.canSave());
    EXPECT_TRUE(shell.alertShown());
    EXPECT_EQ(shell.storageError(), QStringLiteral("暂时无法读取本地记录。请重新打开 App；现有数据未被覆盖。"));
    EXPECT_EQ(shell.alertTitle(), QStringLiteral("本地记录"));
    shell.dismissAlert();
    EXPECT_FALSE(shell.alertShown());

    // A failing refresh shows its own failure and keeps saving off.
    shell.refresh();
    EXPECT_TRUE(shell.alertShown());
    EXPECT_FALSE(shell.canSave());
    // Edits while saving is off stay in memory.
    shell.clips().edit({record(QStringLiteral("Unsaved"))});

    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(QFile::rename(aside, path));
    shell.dismissAlert();
    shell.refresh();
    EXPECT_TRUE(shell.canSave());
    EXPECT_FALSE(shell.alertShown());
    ASSERT_EQ(shell.clips().records().size(), 1u);
    EXPECT_EQ(shell.clips().records()[0].title, QStringLiteral("Kept"));
    EXPECT_EQ(test::storedRecords().size(), 1u);
}

TEST_F(ShellTest, RefreshCapturesTheClipboardAndPhasesDriveTheController)
{
    AppShell shell(nullptr, clock);
    shell.setPhase(Phase::inactive); // the first phase seen triggers nothing
    EXPECT_FALSE(shell.cloud().isForeground());
    pasteboard.setItems({{{Pasteboard::plainTextType, QByteArray("从别处复制的文字")}}});
    shell.setPhase(Phase::active);
    EXPECT_TRUE(shell.cloud().isForeground());
    ASSERT_EQ(shell.clips().records().size(), 1u);
    EXPECT_EQ(shell.clips().records()[0].text, QStringLiteral("从别处复制的文字"));
    EXPECT_EQ(shell.clips().records()[0].source, QStringLiteral("系统剪贴板"));

    // Background: out of the foreground, and the decrypted previews go.
    const QString previews = LocalHistory::directory();
    QFile marker(previews + QStringLiteral("/x.png"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    shell.setPhase(Phase::background);
    EXPECT_FALSE(shell.cloud().isForeground());
    EXPECT_FALSE(QFileInfo::exists(previews));

    // Coming back to the window after working elsewhere captures again, without a phase change.
    shell.setPhase(Phase::active);
    pasteboard.setItems({{{Pasteboard::plainTextType, QByteArray("第二段")}}});
    shell.reactivate();
    EXPECT_EQ(shell.clips().records()[0].text, QStringLiteral("第二段"));

    // A copy elsewhere while the window is shown, focused or not: captured once the burst is over,
    // and listed from the store's notice of the write.
    pasteboard.setItems({{{Pasteboard::plainTextType, QByteArray("窗口开着时复制的")}}});
    shell.clipboardChanged();
    clock.advance(AppShell::clipboardDebounce / 2);
    shell.clipboardChanged();
    clock.advance(AppShell::clipboardDebounce / 2);
    test::runEventLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(shell.clips().records()[0].text, QStringLiteral("第二段"));
    clock.advance(AppShell::clipboardDebounce);
    EXPECT_TRUE(test::runEventLoopUntil(
        [&] { return shell.clips().records()[0].text == QStringLiteral("窗口开着时复制的"); }, std::chrono::seconds(10)));
    EXPECT_EQ(test::storedRecords().size(), 3u);
    // Hidden: nothing is read until the window is back.
    shell.setPhase(Phase::background);
    pasteboard.setItems({{{Pasteboard::plainTextType, QByteArray("隐藏时复制的")}}});
    shell.clipboardChanged();
    clock.advance(AppShell::clipboardDebounce * 2);
    test::runEventLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(shell.clips().records()[0].text, QStringLiteral("窗口开着时复制的"));
    shell.setPhase(Phase::active);

    // Not connected: no one-second reload.
    EXPECT_FALSE(shell.reloading());
}

// What this process stores while the window is shown (the sync loop's received record, a capture)
// is listed without waiting for a reload or an activation; a run of writes is read once.
TEST_F(ShellTest, ARecordThisProcessStoresIsListedAtOnce)
{
    test::putRecords({record(QStringLiteral("早先的"))});
    AppShell shell(nullptr, clock);
    shell.setPhase(Phase::active);
    ASSERT_EQ(shell.clips().records().size(), 1u);
    QSignalSpy changes(&shell.clips(), &ClipList::changed);
    for (const QString& title : {QStringLiteral("另一台设备复制的"), QStringLiteral("紧接着的第二条")})
        LocalHistory::store().capture(record(title));
    EXPECT_TRUE(test::runEventLoopUntil([&] { return shell.clips().records().size() == 3u; }, std::chrono::seconds(10)));
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(shell.clips().records()[0].title, QStringLiteral("紧接着的第二条"));
    // Nothing more written: nothing more read or shown.
    test::runEventLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(changes.size(), 1);
}

TEST_F(ShellTest, AFailedSaveKeepsTheEditShowsItsMessageAndTheNextEditSavesAgain)
{
    test::putRecords({record(QStringLiteral("A")), record(QStringLiteral("B"))});
    AppShell shell(nullptr, clock);
    // The history file turned into a directory: every transaction fails.
    const QString path = LocalHistory::store().historyPath();
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".aside")));
    ASSERT_TRUE(QDir().mkpath(path));
    std::vector<Clip> next = shell.clips().records();
    next[0].favorite = true;
    shell.clips().edit(next);
    EXPECT_EQ(shell.storageError(), QStringLiteral("本地保存失败，本次新内容尚未持久保存，请检查可用空间。"));
    EXPECT_TRUE(shell.clips().records()[0].favorite);
    EXPECT_TRUE(shell.canSave());
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(QFile::rename(path + QStringLiteral(".aside"), path));
    EXPECT_FALSE(test::storedRecords()[0].favorite);

    next[1].favorite = true;
    shell.clips().edit(next);
    EXPECT_TRUE(test::storedRecords()[1].favorite);
}

TEST_F(ShellTest, WindowStateMapsToPhasesAndFocusReturnsAreDebounced)
{
    ScenePhase phase(clock);
    QSignalSpy phases(&phase, &ScenePhase::phaseChanged);
    QSignalSpy returns(&phase, &ScenePhase::reactivated);
    EXPECT_EQ(phase.phase(), Phase::inactive);
    phase.setWindowState(true, false);
    phase.setFocused(true);
    EXPECT_EQ(phase.phase(), Phase::active);

    // Focus away briefly and back: nothing.
    phase.setFocused(false);
    clock.advance(std::chrono::milliseconds(300));
    phase.setFocused(true);
    EXPECT_EQ(returns.size(), 0);
    EXPECT_EQ(phase.phase(), Phase::active);

    // Away longer than the debounce: one return, the phase untouched throughout.
    phase.setFocused(false);
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(phase.phase(), Phase::active);
    phase.setFocused(true);
    EXPECT_EQ(returns.size(), 1);

    // Minimised and restored: background, then active once, with no extra return for the focus.
    phase.setFocused(false);
    phase.setWindowState(true, true);
    EXPECT_EQ(phase.phase(), Phase::background);
    clock.advance(std::chrono::seconds(5));
    phase.setWindowState(true, false);
    phase.setFocused(true);
    EXPECT_EQ(phase.phase(), Phase::active);
    EXPECT_EQ(returns.size(), 1);
    phase.setWindowState(false, false);
    EXPECT_EQ(phase.phase(), Phase::background);
    EXPECT_EQ(phases.size(), 4);
}

TEST_F(ShellTest, ToastsLastThreeSecondsFromTheirOwnAppearance)
{
    AccountToastPresenter presenter(clock);
    QSignalSpy announced(&presenter, &AccountToastPresenter::announced);
    presenter.show(QStringLiteral("已保存"));
    EXPECT_EQ(presenter.symbol(), QStringLiteral("checkmark.circle"));
    clock.advance(std::chrono::seconds(2));
    // Same text, new toast: announced again and three seconds from now.
    presenter.show(QStringLiteral("已保存"), true);
    EXPECT_EQ(presenter.symbol(), QStringLiteral("exclamationmark.circle"));
    clock.advance(std::chrono::milliseconds(2900));
    EXPECT_TRUE(presenter.shown());
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(presenter.shown());
    EXPECT_EQ(announced.size(), 2);

    // The same toast set again does not restart the timer.
    presenter.setToast(AccountToast(QStringLiteral("一")));
    const AccountToast same = *presenter.toast();
    clock.advance(std::chrono::seconds(2));
    presenter.setToast(same);
    clock.advance(std::chrono::milliseconds(1100));
    EXPECT_FALSE(presenter.shown());

    // Cleared early: gone at once, nothing written later. Off screen: kept, and timed again on return.
    presenter.show(QStringLiteral("二"));
    presenter.clear();
    EXPECT_FALSE(presenter.shown());
    presenter.show(QStringLiteral("三"));
    presenter.disappear();
    clock.advance(std::chrono::seconds(10));
    EXPECT_TRUE(presenter.shown());
    presenter.appear();
    EXPECT_EQ(announced.size(), 6);
    clock.advance(std::chrono::seconds(3));
    EXPECT_FALSE(presenter.shown());
}

TEST_F(ShellTest, CodeRowsCountDownCopyPlainAndDeleteOrClearAtOnce)
{
    AccountToastPresenter toast(clock);
    VerificationInboxView inbox(toast, clock);
    EXPECT_EQ(VerificationInboxView::countdownText(clock.now().addingSeconds(2.1), clock.now()), QStringLiteral("3 秒"));
    EXPECT_EQ(VerificationInboxView::countdownText(clock.now().addingSeconds(-4), clock.now()), QStringLiteral("0 秒"));
    EXPECT_EQ(VerificationInboxView::countdownText(clock.now(), clock.now()), QStringLiteral("0 秒"));

    const VerificationCode mail = test::code(QStringLiteral("9012"), QStringLiteral("邮局"), clock.now(), QStringLiteral("D1"),
                                             QStringLiteral("email"));
    VerificationInboxStore::capture(mail, std::nullopt, std::nullopt, clock.now());
    clock.advance(std::chrono::seconds(1));
    const VerificationCode sms = test::code(QStringLiteral("3456"), QStringLiteral("银行"), clock.now());
    VerificationInboxStore::capture(sms, std::nullopt, std::nullopt, clock.now());
    auto state = VerificationInboxStore::read(clock.now());

    inbox.render(QString(), std::nullopt, QString(), state, false);
    ASSERT_EQ(inbox.rows().size(), 2);
    const QVariantMap newest = inbox.rows()[0].toMap();
    EXPECT_EQ(newest[QStringLiteral("code")].toString(), QStringLiteral("3456"));
    EXPECT_EQ(newest[QStringLiteral("symbol")].toString(), QStringLiteral("message"));
    EXPECT_EQ(inbox.rows()[1].toMap()[QStringLiteral("symbol")].toString(), QStringLiteral("envelope"));
    EXPECT_EQ(newest[QStringLiteral("accessibilityLabel")].toString(), QStringLiteral("银行，验证码 3456，点击复制"));
    EXPECT_EQ(inbox.countdown(sms.id), QStringLiteral("300 秒"));

    // The placeholder names the device filter only; the search text does not change it.
    inbox.render(QStringLiteral("nothing"), std::nullopt, QString(), state, false);
    EXPECT_TRUE(inbox.rows().isEmpty());
    EXPECT_EQ(inbox.placeholderDescription(), QStringLiteral("添加邮箱或设置短信自动化后，验证码会显示在这里。"));
    EXPECT_TRUE(inbox.canClear());
    inbox.render(QString(), QStringLiteral("device:D2"), QString(), state, false);
    EXPECT_EQ(inbox.placeholderDescription(), QStringLiteral("当前设备筛选下没有有效验证码。"));
    inbox.render(QString(), QStringLiteral("device:D1"), QString(), state, false);
    EXPECT_EQ(inbox.rows().size(), 1);

    // Copy: a plain string without the marker, which the next scan does not take in.
    inbox.render(QString(), std::nullopt, QString(), state, true);
    inbox.copy(sms.id);
    EXPECT_EQ(toast.message(), QStringLiteral("验证码已复制"));
    EXPECT_EQ(pasteboard.string(), QStringLiteral("3456"));
    EXPECT_FALSE(pasteboard.data(Pasteboard::markerType).has_value());
    const std::size_t before = test::storedRecords().size();
    CaptureService::pasteboard(QStringLiteral("系统剪贴板"));
    EXPECT_EQ(test::storedRecords().size(), before);

    // Expired while shown: 0 seconds, and a tap leaves the clipboard alone.
    clock.advance(std::chrono::seconds(400));
    EXPECT_EQ(inbox.countdown(sms.id), QStringLiteral("0 秒"));
    const std::int64_t count = pasteboard.changeCount();
    inbox.copy(sms.id);
    EXPECT_EQ(toast.message(), QStringLiteral("验证码已过期"));
    EXPECT_TRUE(toast.isError());
    EXPECT_EQ(pasteboard.changeCount(), count);

    // Delete and clear happen at the first tap.
    const VerificationCode fresh = test::code(QStringLiteral("7788"), QStringLiteral("网店"), clock.now());
    VerificationInboxStore::capture(fresh, std::nullopt, std::nullopt, clock.now());
    inbox.render(QString(), std::nullopt, QString(), VerificationInboxStore::read(clock.now()), false);
    inbox.remove(fresh.id);
    EXPECT_EQ(toast.message(), QStringLiteral("验证码已删除"));
    EXPECT_TRUE(VerificationInboxStore::read(clock.now()).records.empty());
    inbox.clearAll();
    EXPECT_EQ(toast.message(), QStringLiteral("验证码已清除，正在同步"));
}

// Forwards a link from another thread, as a second process would; what the running one received.
QString handOver(InstanceChannel& running, const QString& url)
{
    QSignalSpy received(&running, &InstanceChannel::received);
    bool delivered = false;
    std::thread sender([&] { delivered = InstanceChannel::forward(url, 10'000); });
    received.wait(10'000);
    sender.join();
    EXPECT_TRUE(delivered);
    return received.size() == 1 ? received[0][0].toString() : QString();
}

TEST_F(ShellTest, ASecondInstanceHandsItsLinkToTheRunningOne)
{
    InstanceChannel running;
    ASSERT_TRUE(running.claim());
    InstanceChannel second;
    EXPECT_FALSE(second.claim());
    EXPECT_EQ(handOver(running, QStringLiteral("tavrin://history?record=X")), QStringLiteral("tavrin://history?record=X"));

    // Too long or with a line break: refused before anything is sent.
    EXPECT_FALSE(InstanceChannel::forward(QString(5000, u'a')));
    EXPECT_FALSE(InstanceChannel::forward(QStringLiteral("a\nb")));
}

TEST_F(ShellTest, LinksReachTheRunningInstanceFromADeepContainer)
{
    // A container folder far deeper than a socket address can hold.
    QTemporaryDir parent;
    const QString deep = parent.path() + u'/' + QString(90, u'x');
    ASSERT_TRUE(QDir().mkpath(deep));
    test::ScopedEnvironment home("TAVRIN_HOME", QFile::encodeName(deep));
    EXPECT_TRUE(InstanceChannel::fitsSocketAddress(InstanceChannel::socketPath())) << InstanceChannel::socketPath().toStdString();
    InstanceChannel running;
    ASSERT_TRUE(running.claim());
    EXPECT_EQ(handOver(running, QStringLiteral("tavrin://history?record=Y")), QStringLiteral("tavrin://history?record=Y"));

    // Another container gets a channel of its own.
    {
        QTemporaryDir other;
        test::ScopedEnvironment otherHome("TAVRIN_HOME", QFile::encodeName(other.path()));
        EXPECT_NE(InstanceChannel::socketPath(), [&] {
            test::ScopedEnvironment back("TAVRIN_HOME", QFile::encodeName(deep));
            return InstanceChannel::socketPath();
        }());
    }

    // With no runtime folder that fits either, the instance still runs and says why links cannot
    // reach it.
    test::ScopedEnvironment runtime("XDG_RUNTIME_DIR", QFile::encodeName(deep));
    QTemporaryDir deeper;
    const QString deepest = deeper.path() + u'/' + QString(90, u'y');
    ASSERT_TRUE(QDir().mkpath(deepest));
    test::ScopedEnvironment deepHome("TAVRIN_HOME", QFile::encodeName(deepest));
    test::LogCapture log;
    InstanceChannel alone;
    EXPECT_TRUE(alone.claim());
    EXPECT_EQ(log.count(QStringLiteral("instance_channel_unavailable path=")), 1) << log.lines().join(u'\n').toStdString();
}

} // namespace
} // namespace tavrin
