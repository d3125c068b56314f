// tavrin-cloud as an operator meets it: command-line checks before anything is made, one server
// per data directory, first starts racing on an empty one, certificates repaired, and signals
// that stop it with the database closed cleanly.
#include "support/CloudProcess.h"
#include "support/CloudTestClient.h"
#include "support/RelayTestClient.h"

#include "Platform/Files/FileProtection.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

namespace tavrin::test {
namespace {

// Hands back the path of the server binary under test, which every direct QProcess start in these
// tests uses.
QString program()
{
    // TAVRIN_TEST_BIN_DIR must expand to a string literal, because it is joined to the file name
    // at compile time.
    return QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin-cloud");
}

// An exitCode of -1 means there was no normal exit: the process crashed, never started or ran out
// of time. It can't be mistaken for the 0 or 2 the tests expect.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the program ends by itself, so it suits only command lines that don't leave a
// server running. One that keeps serving is killed after 30 seconds and reported through err.
Outcome runToEnd(const QStringList& arguments)
{
    QProcess process;
    process.start(program(), arguments);
    Outcome outcome;
    // This is also false when the program could not be started, so a missing binary ends up here
    // too.
    if (!process.waitForFinished(30'000)) {
        process.kill();
        // Waits for the killed process to be collected, so the QProcess isn't destroyed while its
        // child still runs.
        process.waitForFinished();
        outcome.err = QStringLiteral("did not end");
        return outcome;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -1.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// A request over TLS that trusts only the CA file on disk: it fails when the server's
// certificate was not made by that CA.
bool answersWithCertificateFrom(const QUrl& rest, const QString& caFile)
{
    CloudTestClient client(rest, caFile);
    const auto response = client.fetchAnonymousToken();
    // Any other status gives false, so a caller can't tell a failed handshake from an error
    // answer.
    return response.status == 200;
}

TEST(ServerLifecycleIntegrationTest, BadArgumentsAreRefusedBeforeAnythingIsMade)
{
    struct Case {
        QStringList arguments;
        QString message;
    };
    // Each message is a fragment looked for in standard error, so it may stop before the end of
    // the full text. The numbers sit just outside the limits: 65536 is one above the highest port,
    // and 0 hours is one below the minimum.
    const std::vector<Case> cases = {
        {{"--port", "abc"}, R"(invalid --port "abc": give a port number from 0 to 65535 (0 picks a free port))"},
        {{"--port", "65536"}, R"(invalid --port "65536")"},
        {{"--relay-port", "-1"}, R"(invalid --relay-port "-1")"},
        {{"--port", "9000", "--relay-port", "9000"}, "--port and --relay-port are both 9000"},
        {{"--retention-hours", "0"}, R"(invalid --retention-hours "0": give a whole number of hours, at least 1)"},
        {{"--retention-hours", "1.5"}, R"(invalid --retention-hours "1.5")"},
        {{"--rpc-base", "ftp://example.test/rpc"}, R"(invalid --rpc-base "ftp://example.test/rpc")"},
        {{"--database", "postgresql://user:hunter2@/db"}, "invalid --database: give postgresql://"},
        {{"--database", ""}, R"(invalid --database "")"},
        {{"--data"}, "Missing value after '--data'"},
        {{"--bogus"}, "Unknown option 'bogus'"},
        {{"stray"}, R"(unexpected argument "stray")"},
    };
    for (const Case& c : cases) {
        QTemporaryDir parent;
        // Only a name inside the temporary directory. The test doesn't create it, so if it exists
        // afterwards the program made it.
        const QString data = parent.filePath(QStringLiteral("cloud"));
        QStringList arguments = c.arguments;
        // The comparison is on whole arguments, so "--database" doesn't count as "--data". The
        // case with a bare "--data" must run as it stands: appending the option and a path would
        // give it the value it is meant to lack.
        if (!arguments.contains(QLatin1String("--data")))
            arguments << QStringLiteral("--data") << data;
        const Outcome outcome = runToEnd(arguments);
        const std::string what = c.arguments.join(QLatin1Char(' ')).toStdString();
        // Status 2 marks a bad command line; a start refused over a data directory in use ends
        // with 1 in the tests below.
        EXPECT_EQ(outcome.exitCode, 2) << what << "\n" << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(c.message)) << what << "\n" << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(QLatin1String("--help"))) << what << ": points at the usage";
        EXPECT_FALSE(outcome.err.contains(QLatin1String("hunter2"))) << what << ": a password is never repeated";
        EXPECT_FALSE(QFileInfo::exists(data)) << what << ": nothing is created for a refused command line";
        EXPECT_TRUE(outcome.out.isEmpty()) << what;
    }
}

TEST(ServerLifecycleIntegrationTest, VersionAndHelpAnswerWithoutStarting)
{
    const Outcome version = runToEnd({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    // The pattern takes exactly three numbers and a line end, so "tavrin-cloud 1.2.3" passes and
    // "tavrin-cloud 1.2" doesn't.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tavrin-cloud \\d+\\.\\d+\\.\\d+\n$")).match(version.out).hasMatch())
        << version.out.toStdString();
    const Outcome help = runToEnd({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--data", "--database", "--host", "--port", "--relay-port", "--version"})
        EXPECT_TRUE(help.out.contains(QLatin1String(option))) << option;
}

TEST(ServerLifecycleIntegrationTest, LocalhostIsAcceptedAndServedOnLoopback)
{
    CloudProcess::Options options;
    options.extraArguments = {QStringLiteral("--host"), QStringLiteral("localhost")};
    CloudProcess cloud(options);
    ASSERT_TRUE(cloud.start()) << cloud.errorText().toStdString();
    // The name may resolve to either address family, so both loopback addresses are accepted.
    EXPECT_TRUE(cloud.restBase().host() == QLatin1String("127.0.0.1") || cloud.restBase().host() == QLatin1String("::1"))
        << cloud.restBase().toString().toStdString();
    EXPECT_TRUE(answersWithCertificateFrom(cloud.restBase(), cloud.caFile()));
}

TEST(ServerLifecycleIntegrationTest, ASecondServerOnOneDataDirectoryIsRefused)
{
    CloudProcess first;
    ASSERT_TRUE(first.start()) << first.errorText().toStdString();
    CloudProcess::Options options;
    options.dataDirectory = first.dataDirectory();
    CloudProcess second(options);
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.waitForExit(), 1);
    const std::string log = second.logText().toStdString();
    // The refusal has to name the process holding the directory, so the id is compared with that
    // of the first server.
    EXPECT_NE(log.find("another tavrin-cloud (process " + std::to_string(first.processId()) + ") is already using the data directory "
                       + first.dataDirectory().toStdString()),
              std::string::npos)
        << log;
    // The refused start must leave the running server and its certificate files untouched.
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(answersWithCertificateFrom(first.restBase(), first.caFile()));

    // Once the first has stopped, the directory is free again.
    first.stop();
    // The same object starts again on the same directory, so a claim left behind by either earlier
    // run would show here.
    ASSERT_TRUE(second.start()) << second.errorText().toStdString();
    EXPECT_TRUE(answersWithCertificateFrom(second.restBase(), second.caFile()));
}

TEST(ServerLifecycleIntegrationTest, SimultaneousFirstStartsLeaveOneServerWithAMatchingCertificate)
{
    constexpr int trials = 3;
    constexpr int racers = 4;
    // The outcome of a race depends on timing, so it is run several times, each on a directory
    // that doesn't exist yet.
    for (int trial = 0; trial < trials; ++trial) {
        QTemporaryDir parent;
        const QString data = parent.filePath(QStringLiteral("cloud"));
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < racers; ++i) {
            auto process = std::make_unique<QProcess>();
            // start() doesn't wait for the program, so the four overlap. Port 0 lets each pick
            // free ports, which leaves the data directory as the thing they compete for.
            process->start(program(), {QStringLiteral("--data"), data, QStringLiteral("--port"), QStringLiteral("0"),
                                       QStringLiteral("--relay-port"), QStringLiteral("0")});
            processes.push_back(std::move(process));
        }
        // Each either prints its banner (and keeps serving) or ends with the refusal.
        QProcess* server = nullptr;
        QString banner;
        int refused = 0;
        for (auto& process : processes) {
            const QDeadlineTimer deadline(30'000);
            // No event loop runs here, so the process state and its output are only brought up to
            // date inside the wait call. The loop ends on a full line, on exit or at the deadline.
            while (!deadline.hasExpired() && process->state() != QProcess::NotRunning && !process->canReadLine())
                process->waitForReadyRead(100);
            // canReadLine looks at standard output, the default channel, so a refusal written to
            // standard error isn't taken for a banner.
            if (process->canReadLine()) {
                EXPECT_EQ(server, nullptr) << "trial " << trial << ": two servers started";
                server = process.get();
                banner = QString::fromUtf8(process->readLine());
            } else {
                // The state is tested first because waitForFinished returns false for a process
                // that has already ended.
                ASSERT_TRUE(process->state() == QProcess::NotRunning || process->waitForFinished(30'000));
                EXPECT_EQ(process->exitCode(), 1);
                const QString err = QString::fromUtf8(process->readAllStandardError());
                EXPECT_TRUE(err.contains(QLatin1String("is already using the data directory"))) << err.toStdString();
                ++refused;
            }
        }
        ASSERT_NE(server, nullptr) << "trial " << trial;
        EXPECT_EQ(refused, racers - 1);
        QUrl rest;
        // The banner is a line of space-separated fields. The prefix "rest=" is five characters
        // long, so mid(5) leaves the URL alone.
        for (const QString& field : banner.trimmed().split(QLatin1Char(' ')))
            if (field.startsWith(QLatin1String("rest=")))
                rest = QUrl(field.mid(5));
        // Fails if a losing process replaced the CA file after the winner had made or loaded its
        // certificate.
        EXPECT_TRUE(answersWithCertificateFrom(rest, QDir(data).filePath(QStringLiteral("tls/ca.pem")))) << "trial " << trial;
        for (auto& process : processes) {
            process->terminate();
            process->waitForFinished(15'000);
        }
    }
}

TEST(ServerLifecycleIntegrationTest, DamagedCertificatesAreMadeAgainAndATrustedCaIsKept)
{
    // Owns the data directory of a second, unrelated server, whose files must outlast that server
    // because the damage functions copy from them.
    QTemporaryDir elsewhere;
    {
        CloudProcess::Options options;
        options.dataDirectory = elsewhere.filePath(QStringLiteral("other"));
        CloudProcess other(options);
        ASSERT_TRUE(other.start()) << other.errorText().toStdString();
    }
    const QDir otherTls(elsewhere.filePath(QStringLiteral("other/tls")));

    // damage runs on the tls directory while the server is stopped. caKept says whether ca.pem
    // must be byte for byte the same after the next start.
    struct Case {
        const char* what;
        std::function<void(const QDir& tls)> damage;
        bool caKept;
    };
    const std::vector<Case> cases = {
        {"server certificate missing", [](const QDir& tls) { QFile::remove(tls.filePath(QStringLiteral("server.pem"))); }, true},
        {"server key missing", [](const QDir& tls) { QFile::remove(tls.filePath(QStringLiteral("server-key.pem"))); }, true},
        {"server pair of another CA",
         [&](const QDir& tls) {
             // The copied certificate and key match each other, so comparing just those two would
             // find nothing wrong; only the check against ca.pem does. Each file is removed first
             // because QFile::copy won't overwrite.
             for (const char* name : {"server.pem", "server-key.pem"}) {
                 QFile::remove(tls.filePath(QLatin1String(name)));
                 QFile::copy(otherTls.filePath(QLatin1String(name)), tls.filePath(QLatin1String(name)));
             }
         },
         true},
        {"server key of another pair",
         [&](const QDir& tls) {
             // Here the certificate still comes from the right CA and only the key differs, the
             // reverse of the case above.
             QFile::remove(tls.filePath(QStringLiteral("server-key.pem")));
             QFile::copy(otherTls.filePath(QStringLiteral("server-key.pem")), tls.filePath(QStringLiteral("server-key.pem")));
         },
         true},
        {"server certificate unreadable",
         [](const QDir& tls) { FileProtection::writeAtomically(tls.filePath(QStringLiteral("server.pem")), "garbage"); }, true},
        {"CA missing after an interrupted first start",
         [](const QDir& tls) {
             QFile::remove(tls.filePath(QStringLiteral("ca.pem")));
             // Creates an empty directory beside tls, such as an interrupted start could leave.
             // The last check in the loop expects the next start to clear it away.
             QDir(tls.filePath(QStringLiteral("../tls.new-abc123"))).mkpath(QStringLiteral("."));
         },
         false},
    };
    for (const Case& c : cases) {
        CloudProcess cloud;
        ASSERT_TRUE(cloud.start()) << cloud.errorText().toStdString();
        cloud.stop();
        const QDir tls(QDir(cloud.dataDirectory()).filePath(QStringLiteral("tls")));
        // Read before the damage, since one case deletes this very file.
        const QByteArray caBefore = FileProtection::readAll(tls.filePath(QStringLiteral("ca.pem")));
        c.damage(tls);
        ASSERT_TRUE(cloud.start()) << c.what << ": " << cloud.errorText().toStdString();
        EXPECT_TRUE(answersWithCertificateFrom(cloud.restBase(), cloud.caFile())) << c.what;
        // Compares two truth values: with caKept true the bytes must be equal, and with false they
        // must differ, which proves that a new CA was made.
        EXPECT_EQ(FileProtection::readAll(tls.filePath(QStringLiteral("ca.pem"))) == caBefore, c.caKept) << c.what;
        EXPECT_TRUE(QDir(cloud.dataDirectory()).entryList({QStringLiteral("tls.new-*")}, QDir::Dirs).isEmpty()) << c.what;
    }
}

TEST(ServerLifecycleIntegrationTest, ACaKeyThatDoesNotMatchItsCertificateIsNotReplaced)
{
    QTemporaryDir elsewhere;
    // Declared outside the block because its dataDirectory is needed again after the other server
    // is gone.
    CloudProcess::Options options;
    options.dataDirectory = elsewhere.filePath(QStringLiteral("other"));
    {
        CloudProcess other(options);
        ASSERT_TRUE(other.start()) << other.errorText().toStdString();
    }
    CloudProcess cloud;
    ASSERT_TRUE(cloud.start()) << cloud.errorText().toStdString();
    cloud.stop();
    const QDir tls(QDir(cloud.dataDirectory()).filePath(QStringLiteral("tls")));
    const QByteArray ca = FileProtection::readAll(tls.filePath(QStringLiteral("ca.pem")));
    // The foreign key is well formed, so the start can't fail on reading it, only on comparing it
    // with ca.pem.
    FileProtection::writeAtomically(tls.filePath(QStringLiteral("ca-key.pem")),
                                    FileProtection::readAll(QDir(options.dataDirectory).filePath(QStringLiteral("tls/ca-key.pem"))));
    // Unlike a damaged server pair, this isn't repaired: a new CA would cut off clients that trust
    // the present one, so the start must fail.
    EXPECT_FALSE(cloud.start());
    EXPECT_TRUE(cloud.errorText().contains(QLatin1String("does not belong to"))) << cloud.errorText().toStdString();
    EXPECT_EQ(FileProtection::readAll(tls.filePath(QStringLiteral("ca.pem"))), ca) << "the CA clients trust stays";
}

TEST(ServerLifecycleIntegrationTest, SignalsStopTheServerAfterClosingTheDatabase)
{
    // Each signal gets a fresh server, and the name is kept beside the number because the log line
    // spells it out.
    for (const auto& [number, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
        CloudProcess cloud;
        ASSERT_TRUE(cloud.start()) << cloud.errorText().toStdString();
        // Written rows and a live relay socket at the moment the signal comes.
        CloudTestClient client(cloud);
        ASSERT_FALSE(client.signInNewAccount(cloud, QStringLiteral("stop@example.test")).isEmpty()) << name;
        RelayTestClient relay(cloud.relayBase(), client.sslConfiguration());
        ASSERT_TRUE(relay.openAccount(client.bearer(), QStringLiteral("6D1B7D55-0D6E-4E55-9A4E-0D55B1C1F00D"))) << name;
        const QString wal = QDir(cloud.dataDirectory()).filePath(QStringLiteral("cloud.sqlite-wal"));
        // Shows that the file is there beforehand, without which its absence after the stop would
        // prove nothing.
        EXPECT_TRUE(QFileInfo::exists(wal)) << name << ": SQLite runs in WAL mode while serving";

        // Sent directly because QProcess::terminate can only send SIGTERM.
        ASSERT_EQ(::kill(pid_t(cloud.processId()), number), 0);
        // A signal left to its default action would end the process abnormally, so status 0 shows
        // that the server handled it.
        EXPECT_EQ(cloud.waitForExit(), 0) << name << "\n" << cloud.logText().toStdString();
        // Empty parts are skipped so that the newline ending the log doesn't make the last entry
        // empty.
        const QStringList lines = cloud.logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty()) << name;
        // For SIGINT the line ends in "stopped signal=SIGINT database=closed". Being last, it also
        // shows that nothing was logged after the database closed.
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("stopped signal=%1 database=closed").arg(QLatin1String(name))))
            << name << "\n" << cloud.logText().toStdString();
        // SQLite removes the WAL file when the last connection closes cleanly; after an abrupt end
        // it would remain and be replayed at the next open.
        EXPECT_FALSE(QFileInfo::exists(wal)) << name << ": nothing is left for recovery";
        EXPECT_TRUE(relay.waitClosed()) << name;
    }
}

} // namespace
} // namespace tavrin::test
