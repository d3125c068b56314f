// The shell keeps the code exchange running while its scene is active: the first pass at once,
// then one per 30-second tick and per change notification, none in the background, and a new run
// on the next activation.
#include "support/Doubles/ManualClock.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Mail/MobileMailCollector.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/CodeExchange/VerificationCloudService.h"
#include "Tavrin/Shell/AppShell.h"
#include "support/AppFixture.h"
#include "support/InboxSession.h"
#include "support/PrivateContainer.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

using Phase = ScenePhase::Phase;

// Counts the passes that reach the wire and sends nothing.
class CountingService : public VerificationCloudService {
public:
    using VerificationCloudService::VerificationCloudService;
    int exchanges = 0;
    std::vector<QUuid> runs;

protected:
    QCoro::Task<void> exchange(std::shared_ptr<CloudAPI>, CloudCredentials, QString, QByteArray, bool includeMail,
                               bool collectMail, std::stop_token) override
    {
        EXPECT_TRUE(includeMail && collectMail) << "the app's run";
        ++exchanges;
        if (runs.empty() || runs.back() != collectionRunID())
            runs.push_back(collectionRunID());
        co_return;
    }
};

class ShellCodesTest : public test::AppFixture {};

TEST_F(ShellCodesTest, TheCodeExchangeRunsWhileTheSceneIsActiveAndStopsInTheBackground)
{
    MobileMailCollector collector(MobileMailCollector::Options{&clock, {}});
    VerificationCloudService::Options options;
    options.clock = &clock;
    options.collector = &collector;
    CountingService codes(Uuid::upperText(Uuid::random()), options);

    // A signed-in account; the controller's own cloud is out of reach and plays no part.
    CloudCredentials session = test::sessionFor(QStringLiteral("owner-1"));
    session.recoveryKey = CloudProtocol::newKey();
    test::storeSession(session);
    AppShell shell(nullptr, clock);
    shell.setCodeService(&codes);
    QSignalSpy started(&shell, &AppShell::started);
    shell.start();
    ASSERT_TRUE(started.count() > 0 || started.wait(10'000));
    EXPECT_EQ(codes.exchanges, 0) << "not before the scene is active";

    const auto settle = [] { QCoreApplication::processEvents(); };
    shell.setPhase(Phase::active);
    settle();
    EXPECT_EQ(codes.exchanges, 1) << "the first pass at once";
    clock.advance(VerificationCloudService::tick);
    settle();
    EXPECT_EQ(codes.exchanges, 2);
    NotificationCenter::defaultCenter().post(NotificationName::verificationCloudChanged);
    NotificationCenter::defaultCenter().post(NotificationName::verificationCloudChanged);
    settle();
    EXPECT_EQ(codes.exchanges, 3) << "two notifications, one pass";

    shell.setPhase(Phase::inactive);
    clock.advance(VerificationCloudService::tick * 3);
    NotificationCenter::defaultCenter().post(NotificationName::verificationCloudChanged);
    settle();
    EXPECT_EQ(codes.exchanges, 3);
    shell.setPhase(Phase::background);
    clock.advance(VerificationCloudService::tick * 3);
    settle();
    EXPECT_EQ(codes.exchanges, 3);

    shell.setPhase(Phase::active);
    settle();
    EXPECT_EQ(codes.exchanges, 4);
    ASSERT_EQ(codes.runs.size(), 2u) << "a new run for the new activation";
    EXPECT_NE(codes.runs[0], codes.runs[1]);
}

} // namespace
} // namespace tavrin
