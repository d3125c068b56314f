// tavrin-cloud while its database is unavailable under a connected relay client: the SQLite file
// locked by another process, PostgreSQL stopped and started. Calls fail with INTERNAL_ERROR, the
// sockets and the server live on, and everything works again once the database is back.
#include "support/CloudBackendFixture.h"
#include "support/PrivatePostgres.h"
#include "support/RelayTestClient.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace tavrin::test {
namespace {

class DatabaseOutageIntegrationTest : public CloudBackendTest {
protected:
    void configure(CloudProcess::Options& options) override
    {
        if (GetParam() != "postgresql")
            return;
        postgres = std::make_unique<PrivatePostgres>();
        ASSERT_TRUE(postgres->ready()) << "a private PostgreSQL cluster";
        options.database = postgres->url();
    }

    // Takes the database away: another process holds the SQLite file exclusively, or PostgreSQL stops.
    void takeDatabaseAway()
    {
        if (postgres) {
            ASSERT_TRUE(postgres->stop());
            return;
        }
        locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(QDir(cloud->dataDirectory()).filePath(QStringLiteral("cloud.sqlite")));
        locker.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        ASSERT_TRUE(locker.open());
        QSqlQuery q(locker);
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN EXCLUSIVE"))) << q.lastError().text().toStdString();
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS outage_probe (x INTEGER)"))) << q.lastError().text().toStdString();
    }

    void bringDatabaseBack()
    {
        if (postgres) {
            ASSERT_TRUE(postgres->start());
            return;
        }
        QSqlQuery(locker).exec(QStringLiteral("ROLLBACK"));
        locker.close();
        locker = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    }

    static bool pongArrives(RelayTestClient& relay, int timeoutMs)
    {
        relay.sendText(QStringLiteral("ping"));
        for (std::optional<QString> frame = relay.next(timeoutMs); frame; frame = relay.next(timeoutMs))
            if (*frame == QLatin1String("pong"))
                return true;
        return false;
    }

    std::unique_ptr<PrivatePostgres> postgres;
    QSqlDatabase locker;
};

TEST_P(DatabaseOutageIntegrationTest, TheServerAndItsSocketsOutliveTheDatabase)
{
    auto a = account();
    auto b = account();
    const QString device = QString::fromStdString(upperUuid());
    RelayTestClient relay(cloud->relayBase(), a->sslConfiguration());
    ASSERT_TRUE(relay.openAccount(a->bearer(), device)) << relay.errorText().toStdString();
    ASSERT_TRUE(relay.nextJson());
    RelayTestClient other(cloud->relayBase(), b->sslConfiguration());
    ASSERT_TRUE(other.openAccount(b->bearer(), QString::fromStdString(upperUuid())));
    ASSERT_TRUE(other.nextJson());

    takeDatabaseAway();
    // The SQLite driver waits out its busy time-out first: generous bounds.
    EXPECT_TRUE(pongArrives(relay, 30'000)) << relay.history().join('\n').toStdString();
    ASSERT_TRUE(cloud->running()) << "a failed ping handler ended the server:\n" << cloud->logText().toStdString();
    // A write: on SQLite only writers wait for the holder of the file.
    const auto failed = a->devices(json{{"id", device.toStdString()}, {"envelope", envelope()}});
    EXPECT_EQ(failed.status, 500) << failed.body.toStdString();
    EXPECT_EQ(failed.error(), "INTERNAL_ERROR");
    relay.sendJson(json{{"type", "profile"}, {"envelope", envelope()}});
    EXPECT_TRUE(pongArrives(other, 30'000)) << "the other owner's socket lives on";
    ASSERT_TRUE(cloud->running()) << cloud->logText().toStdString();

    bringDatabaseBack();
    EXPECT_TRUE(pongArrives(relay, 10'000));
    EXPECT_EQ(a->sync("head").status, 200) << "served again once the database is back";
    ASSERT_EQ(b->sync("publish", publishBody(uuid(), upperUuid(), sealed(64), digestOf("after the outage"))).status, 200);
    EXPECT_TRUE(other.waitForChange("sync", 10'000)) << "changes reach the sockets that were open all along";
}

TAVRIN_CLOUD_BACKENDS(DatabaseOutageIntegrationTest);

} // namespace
} // namespace tavrin::test
