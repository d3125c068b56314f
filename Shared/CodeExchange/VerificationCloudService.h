// Keeps one process's code inbox, the account's mailbox list and this device's mail workers in
// step with the account's verification stream on the server, one pass at a time.
//
// An actor-like object on the event-loop thread, like CloudAPI: passes interleave with other
// calls only at co_await, and `busy`/`repeatRequested` keep two passes of one instance apart.
// A pass never throws to its caller; its failure becomes the inbox's status text.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Cloud/CloudEndpoints.h"
#include "Shared/CodeExchange/VerificationCodeExchange.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace tavrin {

class MobileMailCollector;

class VerificationCloudService : public QObject {
public:
    struct Options {
        // The cloud the programs are pointed at unless a test gives the service its own server.
        CloudEndpoints endpoints = CloudEndpoints::configured();
        Clock* clock = nullptr;                 // the system clock when null
        MobileMailCollector* collector = nullptr; // MobileMailCollector::shared() when null
    };

    static constexpr std::chrono::seconds tick{30};
    static constexpr std::chrono::seconds requestTimeout{8};
    static constexpr std::chrono::seconds resourceTimeout{18};
    static inline const QString deviceAccount = QStringLiteral("verification-device-id-v1");

    // The app's instance: no fixed device identifier, the configured endpoints.
    static VerificationCloudService& shared();

    // `deviceID` none: this device's identifier is read from the app's keychain on every pass.
    explicit VerificationCloudService(std::optional<QString> deviceID, QObject* parent = nullptr);
    VerificationCloudService(std::optional<QString> deviceID, Options options, QObject* parent = nullptr);
    ~VerificationCloudService() override;

    // Passes until `stop` is requested: one at once, one after every verificationCloudChanged of
    // this process and one every 30 s, wake-ups during a pass collapsing into one more. On the way
    // out the mail workers of this run are stopped unless a newer run has configured them.
    QCoro::Task<void> run(bool includeMail, std::stop_token stop);
    // One pass (more when asked for during it). True when it succeeded and no code of this device
    // waits for upload.
    QCoro::Task<bool> synchronize(bool includeMail, bool collectMail, std::stop_token stop = {});

    // For tests and the benchmark.
    std::uint64_t cursor() const { return codes_.cursor(); }
    const std::shared_ptr<CloudAPI>& api() const { return api_; }
    const QUuid& collectionRunID() const { return collectionRunID_; }
    bool busy() const { return busy_; }

protected:
    // The wire work of one pass: the code steps, the mailbox list when `includeMail`, the
    // collectors when `collectMail`, then the status text. Throws to end the pass.
    virtual QCoro::Task<void> exchange(std::shared_ptr<CloudAPI> api, CloudCredentials credentials, QString device,
                                       QByteArray key, bool includeMail, bool collectMail, std::stop_token stop);
    // Opens the mailbox logins addressed to this device, re-seals one mailbox to newly listed
    // collectors and hands the logins to the mail workers.
    virtual QCoro::Task<void> configureCollectors(std::shared_ptr<CloudAPI> api, CloudCredentials credentials,
                                                  QString device, json response, std::stop_token stop);

    // The device identifier of this pass; ClipboardFailure when there is no usable one.
    QString passDevice() const;
    std::shared_ptr<CloudAPI> makeClient(const CloudCredentials& credentials) const;
    static QString scopeOf(const CloudCredentials& credentials);

    MobileMailCollector& collector() const { return *collector_; }
    Clock& clock() const { return *clock_; }

private:
    // One pass; true when no code waits for upload afterwards.
    QCoro::Task<bool> pass(bool includeMail, bool collectMail, std::stop_token stop);

    Options options_;
    Clock* clock_;
    MobileMailCollector* collector_;

    std::shared_ptr<CloudAPI> api_;
    std::optional<QString> scope_;
    bool busy_ = false;
    bool repeatRequested_ = false;
    // The stream position and the registered scope.
    VerificationCodeExchange codes_;
    QUuid collectionRunID_ = QUuid::createUuid();
    const std::optional<QString> deviceID_;
    // Requested when the service goes; every run and pass also stops on it.
    std::stop_source lifetime_;
};

} // namespace tavrin
