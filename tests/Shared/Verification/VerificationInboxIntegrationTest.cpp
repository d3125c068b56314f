// The code inbox shared by real processes: captures, deletions, applies and clears from four
// programs at once, and a mail worker of one account racing an account switch in another.
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/InboxSession.h"
#include "support/PrivateContainer.h"
#include "support/ScopedEnvironment.h"

#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>
#include <memory>

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

using Store = VerificationInboxStore;

// Starts every helper at once and waits for all; each must exit 0.
std::vector<QString> runTogether(const std::vector<QStringList>& argumentLists)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList& arguments : argumentLists) {
        auto process = std::make_unique<QProcess>();
        process->setProgram(QStringLiteral(TAVRIN_TEST_BIN_DIR "/inbox_worker"));
        process->setArguments(arguments);
        process->start();
        processes.push_back(std::move(process));
    }
    std::vector<QString> outputs;
    for (auto& process : processes) {
        EXPECT_TRUE(process->waitForFinished(240'000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
        outputs.push_back(QString::fromUtf8(process->readAllStandardOutput()));
    }
    return outputs;
}

class InboxProcessesTest : public ::testing::Test {
protected:
    test::TemporaryHome home;
};

TEST_F(InboxProcessesTest, FourProgramsCaptureDeleteAndApplyWithNothingLostOrDoubled)
{
    test::signIn(QStringLiteral("user-a"));
    Store::read();
    const auto outputs = runTogether({{"mix", "p1", "20"}, {"mix", "p2", "20"}, {"mix", "p3", "20"}, {"mix", "p4", "20"}});

    QSet<QString> expected, deleted;
    for (const QString& output : outputs) {
        for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(u' ');
            ASSERT_EQ(parts.size(), 2) << line.toStdString();
            (parts[0] == u"deleted" ? deleted : expected).insert(parts[1]);
        }
    }
    EXPECT_EQ(expected.size(), 4 * 20 + 4 * 20 - deleted.size());
    const Store::State state = Store::read();
    QSet<QString> stored;
    for (const VerificationCode& record : state.records)
        EXPECT_FALSE(stored.contains(record.id)) << "doubled " << record.id.toStdString();
    for (const VerificationCode& record : state.records)
        stored.insert(record.id);
    EXPECT_EQ(stored, expected);
    for (const QString& id : deleted) {
        EXPECT_TRUE(state.deletedIDs.contains(id));
        EXPECT_TRUE(state.pendingDeletes.contains(id));
    }
}

TEST_F(InboxProcessesTest, ClearsAmongCapturesKeepTheInboxWhole)
{
    test::signIn(QStringLiteral("user-a"));
    Store::read();
    runTogether({{"clears", "p1", "15"}, {"clears", "p2", "15"}, {"clears", "p3", "15"}, {"mix", "p4", "15"}});
    const Store::State state = Store::read();
    QSet<QString> seen;
    for (const VerificationCode& record : state.records) {
        EXPECT_FALSE(seen.contains(record.id));
        seen.insert(record.id);
        EXPECT_GT(record.receivedAt.truncatedUnixMilliseconds(), state.hiddenBefore) << "a clear hides older codes";
    }
    EXPECT_GT(state.hiddenBefore, 0);
    ASSERT_TRUE(state.clear);
}

TEST_F(InboxProcessesTest, AWorkerOfTheOldAccountNeverWritesIntoTheNewAccountsInbox)
{
    const CloudCredentials a = test::signIn(QStringLiteral("user-a"));
    Store::read();
    const auto outputs = runTogether({{"capture-as", a.scopedOwner(), "150"},
                                      {"switch", QStringLiteral("user-a"), QStringLiteral("user-b"), "60"}});
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_TRUE(outputs[0].startsWith(u"stored ")) << outputs[0].toStdString();
    EXPECT_EQ(outputs[1].trimmed(), QStringLiteral("violations 0"));
    // Under its own account the same worker stores every code (into an inbox emptied first).
    test::signIn(QStringLiteral("user-c"));
    Store::read();
    test::signIn(QStringLiteral("user-a"));
    const auto alone = runTogether({{"capture-as", a.scopedOwner(), "3"}});
    EXPECT_EQ(alone[0].trimmed(), QStringLiteral("stored 3 cancelled 0"));
    EXPECT_EQ(Store::read().records.size(), 3u);
}

} // namespace
} // namespace tavrin
