// Devices of one account against a real tavrin-cloud: each with its own history and controller,
// signed in with the code from the server's outbox; and a raw client of the same account that
// seals and sends whatever a test hands it, as a buggy or hostile device could.
#pragma once

#include "support/CloudClientFixture.h"
#include "support/Doubles/ManualClock.h"

#include "Platform/Core/Uuid.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Sync/CloudController.h"
#include "Shared/Sync/UploadPreparation.h"

#include <QDir>

namespace tavrin::test {

inline Clip textRecord(const QString& text)
{
    Clip clip(text, text, Clip::Kind::text, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"),
              QStringLiteral("iphone"));
    clip.fingerprint = ImageImport::textFingerprint(text);
    clip.capturedAt = Date::now();
    return clip;
}

// A copy, so that no pointer outlives the snapshot it points into.
inline std::optional<Clip> recordWithText(const HistoryState& state, const QString& text)
{
    for (const Clip& r : state.records) {
        if (r.text == text)
            return r;
    }
    return std::nullopt;
}

// Moves a loop's virtual clock on by `step` at every turn of the real event loop, so its waits pass
// quickly while the cloud answers in real time.
inline bool pumpUntil(ManualClock& clock, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20),
                      Clock::Duration step = std::chrono::milliseconds(100))
{
    return runUntil(
        [&] {
            if (done())
                return true;
            clock.advance(step);
            return false;
        },
        limit);
}

// Lets `span` of virtual time pass in steps, the network answering meanwhile.
inline void pumpFor(ManualClock& clock, Clock::Duration span)
{
    const Clock::TimePoint end = clock.steadyNow() + span;
    pumpUntil(clock, [&] { return clock.steadyNow() >= end; }, std::chrono::seconds(60));
}

class ControllerDevicesTest : public CloudClientTest {
protected:
    struct Device {
        std::unique_ptr<HistoryStore> history;
        std::unique_ptr<CloudController> controller;
    };

    // A client of the account with a scratch history it seals uploads with.
    struct RawDevice {
        std::unique_ptr<CloudAPI> api;
        std::unique_ptr<HistoryStore> history;

        QString deviceID() const { return history->snapshot().deviceID; }
        const CloudCredentials& credentials() const { return api->credentials(); }

        // The "publish" data of a text, sealed as a well-behaved device seals it.
        json publishData(const QString& text) const
        {
            const CloudCredentials& c = credentials();
            const PendingCapture capture = PendingCapture::make(c.scopedOwner(), textRecord(text));
            const UploadPreparation::Account account{c.owner, c.scopedOwner(), CloudProtocol::key(*c.recoveryKey),
                                                     false};
            const auto prepared = UploadPreparation::prepare(capture, history->snapshot(), *history, account, Date::now());
            return UploadPreparation::partData(capture, prepared, deviceID(), 0);
        }
    };

    CloudAPI::Options ownCredentials()
    {
        CloudAPI::Options options;
        options.initialCredentials = CloudCredentials();
        options.persistCredentials = [](const CloudCredentials&) {};
        return options;
    }

    // `initial` replaces the stored session (none: signed out); nothing is persisted. The loop's
    // waits run on `clock` when one is given.
    Device device(const QString& name, std::optional<CloudCredentials> initial = CloudCredentials(),
                  Clock* clock = nullptr)
    {
        Device d;
        d.history = HistoryStore::open(QDir(home->path()).filePath(name + QStringLiteral("/History-v1")));
        CloudController::Environment environment;
        environment.clock = clock;
        CloudAPI::Options options = ownCredentials();
        options.initialCredentials = std::move(initial);
        environment.api = makeClient(std::move(options));
        HistoryStore* history = d.history.get();
        environment.store = [history]() -> HistoryStore& { return *history; };
        d.controller = std::make_unique<CloudController>(false, std::move(environment));
        settle(d.controller->bootstrap());
        return d;
    }

    // The latest code mailed to `email`, once the server has written it.
    QString codeFor(const QString& email)
    {
        const auto code = cloud->latestCode(email, 20'000);
        EXPECT_TRUE(code.has_value()) << email.toStdString();
        return code.value_or(QString());
    }

    // Signs the controller in; with `enable`, switches sync on and returns the key it made.
    QString signInDevice(Device& d, const QString& email, bool enable = false)
    {
        skipCodeCooldown();
        settle(d.controller->sendCode(email));
        settle(d.controller->login(email, codeFor(email)));
        if (!enable)
            return {};
        settle(d.controller->enable(std::nullopt));
        return d.controller->generatedRecoveryKey().value_or(QString());
    }

    // Signs the device in to the account and switches sync on; the first device makes the key.
    void join(Device& d, const QString& email, std::optional<QString> key = std::nullopt)
    {
        skipCodeCooldown();
        settle(d.controller->sendCode(email));
        const auto code = cloud->latestCode(email);
        ASSERT_TRUE(code);
        settle(d.controller->login(email, *code));
        settle(d.controller->enable(key));
        d.controller->setForeground(true);
        ASSERT_TRUE(runUntil([&] { return d.controller->status() == QStringLiteral("已连接"); }, std::chrono::seconds(20)))
            << d.controller->status().toStdString();
    }

    void pair(Device& a, Device& b)
    {
        const QString email = newEmail();
        join(a, email);
        ASSERT_TRUE(a.controller->generatedRecoveryKey());
        join(b, email, a.controller->generatedRecoveryKey());
    }

    // A raw client signed in to the account of `d`, holding its recovery key.
    RawDevice raw(Device& d, const QString& name)
    {
        RawDevice r;
        r.history = HistoryStore::open(QDir(home->path()).filePath(name + QStringLiteral("/History-v1")));
        r.api = makeClient(ownCredentials());
        skipCodeCooldown();
        signIn(*r.api, *d.controller->email());
        settle(r.api->enable(d.controller->credentials().recoveryKey));
        return r;
    }
};

} // namespace tavrin::test
