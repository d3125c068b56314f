// Runs tavrin-cloud as a real process on ephemeral loopback ports for tests and reads where it listens.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <optional>

namespace tavrin::test {

class CloudProcess {
public:
    struct Options {
        // Data directory; a fresh temporary one when empty.
        QString dataDirectory;
        // "postgresql://…" or empty for SQLite in the data directory. On PostgreSQL the process
        // gets a private database of its own on that server, made here and dropped with the object.
        QString database;
        // Further command-line switches (e.g. "--relay-polling").
        QStringList extraArguments;
        // Use `database` as it is, shared with other processes, instead of a private one made on its server.
        bool sharedDatabase = false;
        // Extra environment of the program, "NAME=value" each.
        QStringList environment;
        // The environment to add that to instead of this process's own.
        std::optional<QProcessEnvironment> baseEnvironment;
        // A program to run instead of tavrin-cloud with the same arguments (scripts/run hands them on).
        QString program;
    };

    CloudProcess();
    explicit CloudProcess(Options options);
    ~CloudProcess();
    CloudProcess(const CloudProcess&) = delete;
    CloudProcess& operator=(const CloudProcess&) = delete;

    // Starts the program and waits (bounded) for its "listening" line; false with errorText() otherwise.
    bool start(int timeoutMs = 20'000);
    // Terminates it and waits; the data directory is kept, so start() again resumes the same data.
    void stop();
    // Kills it at once, as a crash would; the data directory is kept as the crash left it.
    void kill();
    // Makes later starts listen on the ports it listens on now, so clients made earlier reach it
    // again after a restart.
    void keepPorts();
    bool running() const;
    qint64 processId() const;
    // Waits for the program to end by itself (after a signal, say): its exit code, or nothing
    // when it was still running after `timeoutMs` or ended by a signal.
    std::optional<int> waitForExit(int timeoutMs = 15'000);
    QString errorText() const { return error_; }

    QUrl restBase() const { return rest_; }     // "https://127.0.0.1:PORT"
    QUrl relayBase() const { return relay_; }   // empty when the program runs no relay
    QString caFile() const { return ca_; }
    QString outbox() const { return outbox_; }
    QString dataDirectory() const { return options_.dataDirectory; }
    // What Database::open takes for this server's own storage: its PostgreSQL URL or SQLite file.
    QString databaseLocation() const;
    QString logText() const { return log_; }
    // The program's resident memory in bytes while it runs (0 when unknown).
    qint64 residentBytes() const;

    // The newest code delivered to `email` (polled for up to timeoutMs).
    std::optional<QString> latestCode(const QString& email, int timeoutMs = 5'000) const;

    QString programPath() const;

private:
    void collectOutput();
    void createPrivateDatabase();
    void dropPrivateDatabase();

    Options options_;
    std::unique_ptr<QTemporaryDir> temporary_;
    std::unique_ptr<QProcess> process_;
    QUrl rest_;
    QUrl relay_;
    QString ca_;
    QString outbox_;
    QString error_;
    mutable QString log_;
    QByteArray pendingStdout_;
    // The server's URL this process's private database was made on, and that database's name.
    QString adminDatabase_;
    QString privateDatabase_;
    bool databaseMissing_ = false;
};

} // namespace tavrin::test
