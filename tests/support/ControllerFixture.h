// A fixture for the account screens' view models: sync controllers with a history of their own in
// the test's container and a cloud client of the test server, signed in through the controller
// with the code from the server's outbox.
#pragma once

#include "support/CloudClientFixture.h"

#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Sync/CloudController.h"

#include <QDir>

namespace tavrin::test {

class ControllerTest : public CloudClientTest {
protected:
    struct Device {
        std::unique_ptr<HistoryStore> history;
        std::unique_ptr<CloudController> controller;
    };

    // `initial` replaces the stored session (none: signed out); nothing is persisted.
    Device device(const QString& name, std::optional<CloudCredentials> initial = CloudCredentials())
    {
        Device d;
        d.history = HistoryStore::open(QDir(home->path()).filePath(name + QStringLiteral("/History-v1")));
        CloudAPI::Options options;
        options.initialCredentials = std::move(initial);
        options.persistCredentials = [](const CloudCredentials&) {};
        CloudController::Environment environment;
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
};

} // namespace tavrin::test
