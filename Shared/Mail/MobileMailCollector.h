// Reads the user's mailboxes on this device: one worker per mailbox, each holding its mailbox's
// run lock against the other program on this device and the server's collection lease against
// the user's other devices, turning new mail into codes in the shared inbox.
#pragma once

#include "Platform/Core/Clock.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Mail/MailCollectionPermit.h"
#include "Shared/Mail/MailIMAPConnection.h"
#include "Shared/Mail/VerificationCaller.h"
#include "Shared/Mail/MailCollectionAuthorization.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tavrin {

class MobileMailCollector {
public:
    struct Options {
        Clock* clock = &Clock::system();
        // The IMAP server for an address instead of the provider's (a test server and its CA).
        std::function<std::optional<MailIMAPConnection::Server>(const QString& email)> server;

        // The program's own: the server MailIMAPConnection::configuredServer() names, if any.
        static Options configured();
    };

    static constexpr std::chrono::milliseconds runLockRetry{1000};
    static constexpr std::chrono::milliseconds permitWait{250};
    static constexpr std::chrono::milliseconds pollPause{2000};
    static constexpr std::chrono::milliseconds failurePause{5000};
    static constexpr std::chrono::milliseconds backOff{30000};
    static constexpr std::chrono::milliseconds leasePause{5000};

    // The program's collector.
    static MobileMailCollector& shared();

    MobileMailCollector();
    explicit MobileMailCollector(Options options);
    // Stops every worker; their tasks have unwound (run locks released) when this returns.
    ~MobileMailCollector();
    MobileMailCollector(const MobileMailCollector&) = delete;
    MobileMailCollector& operator=(const MobileMailCollector&) = delete;

    // Runs one worker for each of `accounts`: a change of session stops them all first, an unchanged
    // authorisation keeps its worker (and the client it started with), a changed one restarts it.
    void update(std::shared_ptr<VerificationCaller> api, const CloudCredentials& credentials, const QString& device,
                const std::vector<MailCollectionAuthorization>& accounts, const QUuid& runID);
    // Stops every worker when `runID` is the current run's.
    void stop(const QUuid& runID);
    // The fence of the mailbox's lease while its worker holds one.
    std::optional<qint64> fence(const QString& mailbox) const;

    QString scope() const { return scope_; }
    std::optional<QUuid> currentRunID() const { return currentRunID_; }
    // Mailboxes with a worker, and a number that changes each time a mailbox's worker is replaced.
    std::vector<QString> mailboxes() const;
    std::optional<quint64> workerGeneration(const QString& mailbox) const;

private:
    struct WorkerState;
    struct Worker {
        MailCollectionAuthorization authorization;
        std::shared_ptr<MailCollectionPermit> permit;
        std::shared_ptr<std::stop_source> stop;
        quint64 generation = 0;
    };
    struct Context {
        std::shared_ptr<VerificationCaller> api;
        CloudCredentials credentials;
        QString device;
        MailCollectionAuthorization account;
        std::shared_ptr<MailCollectionPermit> permit;
        std::shared_ptr<WorkerState> state;
    };

    void stopAll();
    void end(Worker& worker);
    static QCoro::Task<void> collect(Context context, std::stop_token stop);
    static QCoro::Task<void> session(Context& context, std::stop_token stop);
    static QCoro::Task<void> heartbeat(Context context, Clock* clock, std::stop_token stop);

    Options options_;
    Clock& clock_;
    QString scope_;
    std::optional<QUuid> currentRunID_;
    std::map<QString, Worker> workers_;
    quint64 generations_ = 0;
    // Tasks still unwinding, counted so the destructor can wait for them.
    std::shared_ptr<int> live_ = std::make_shared<int>(0);
};

} // namespace tavrin
