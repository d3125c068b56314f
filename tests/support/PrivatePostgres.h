// A PostgreSQL cluster of one test's own in a temporary directory, which the test may stop and
// start again under a running tavrin-cloud (a shared server would take other tests down with it).
#pragma once

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <pwd.h>
#include <unistd.h>

namespace tavrin::test {

// Sets up a throwaway PostgreSQL cluster by running the server's own command-line tools. The
// constructor picks the binaries and a port, then creates the cluster, starts it and adds the
// database; ready() is true only if each step succeeded. stop() and start() keep the data
// directory and port, so url() stays valid across a restart.
class PrivatePostgres {
public:
    PrivatePostgres()
    {
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (versions.isEmpty())
            return;
        // The last directory in name order is used: of 14 and 16, 16.
        bin_ = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(versions.last());
        if (::getuid() == 0) {
            // The server refuses to run as root.
            user_ = ::getpwnam("postgres") ? QStringLiteral("postgres") : QStringLiteral("nobody");
            // QTemporaryDir makes a directory only its owner can enter, so the server's user must
            // own it to create the cluster inside.
            QProcess::execute(QStringLiteral("chown"), {user_, dir_.path()});
        }
        {
            // Port 0 lets the system choose a free port. The block ends the probe, which releases
            // the port before the server binds it.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port_ = probe.serverPort();
        }
        // Each step needs the one before, and && stops at the first failure: createdb connects to
        // the running server.
        ready_ = run(QStringLiteral("initdb"), {QStringLiteral("-D"), data(), QStringLiteral("-U"), QStringLiteral("tavrin"),
                                                QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8")})
            && start()
            && run(QStringLiteral("createdb"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                QString::number(port_), QStringLiteral("-U"), QStringLiteral("tavrin"),
                                                QStringLiteral("tavrin_test")});
    }

    // Immediate mode skips the shutdown checkpoint, as the data is about to go. This body runs
    // before dir_ is destroyed, and -w waits, so the server has stopped before its files are
    // removed.
    ~PrivatePostgres() { run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")}); }

    bool ready() const { return ready_; }
    QString url() const { return QStringLiteral("postgresql://tavrin@127.0.0.1:%1/tavrin_test").arg(port_); }

    bool start()
    {
        // -w waits until the server is up, for at most 30 seconds, within the 60 that run()
        // allows. -k keeps the Unix socket in the temporary directory.
        return run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), data(), QStringLiteral("-l"), dir_.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                    QStringLiteral("-t"), QStringLiteral("30"), QStringLiteral("-o"),
                    QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off").arg(port_).arg(dir_.path()),
                    QStringLiteral("start")});
    }
    // Fast mode disconnects clients instead of waiting for them to leave, so a connected
    // tavrin-cloud does not hold up the stop.
    bool stop() { return run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")}); }

private:
    QString data() const { return dir_.filePath(QStringLiteral("data")); }

    bool run(const QString& program, const QStringList& arguments)
    {
        if (bin_.isEmpty())
            return false;
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (user_.isEmpty())
            process.start(bin_ + program, arguments);
        else
            process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), user_, QStringLiteral("--"), bin_ + program} + arguments);
        // A program that fails to start or runs past 60 seconds counts as failed. The exit code
        // means something only after a normal exit, so that is checked first.
        return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QTemporaryDir dir_;
    QString bin_;
    QString user_;
    quint16 port_ = 0;
    bool ready_ = false;
};

} // namespace tavrin::test
