// A second program that shares the test's container and keychain and drives a cloud client, so
// tests can change the shared session from another process while their own client works.
//
//   tavrin_cloud_helper REST RELAY login EMAIL CODE   sign in (shared session)         → "owner <id>"
//   tavrin_cloud_helper REST RELAY disable DEVICE     switch sync off                  → "disabled"
//   tavrin_cloud_helper REST RELAY signout DEVICE     switch off and sign out          → "signed-out"
//   tavrin_cloud_helper REST RELAY copy-token         a client given the stored session (as the
//       verification service makes one) prints "ready", waits for "go" on stdin, loads a token
//       → "token" / "cancelled" / "failed <message>"
//   tavrin_cloud_helper REST RELAY watch              a shared client polls "head"; whenever another
//       process changes the session → "cancelled", then "reloaded <owner>", and polls on
//       (first line "ready")
//   tavrin_cloud_helper REST RELAY rotate N          a shared client prints "ready"; N times it waits
//       for "next" on stdin, rotates the shared-session marker and prints "marker <marker>"
#include "Platform/Core/Async.h"
#include "Platform/Core/CancellationError.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "support/TaskProbe.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

using namespace tavrin;

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

template<typename T>
int report(const test::Settled<T>& settled, const QString& success)
{
    if (!settled.error) {
        say(settled.finished() ? success : QStringLiteral("timeout"));
        return settled.finished() ? 0 : 3;
    }
    try {
        std::rethrow_exception(settled.error);
    } catch (const CancellationError&) {
        say(QStringLiteral("cancelled"));
    } catch (const ClipboardFailure& failure) {
        say(QStringLiteral("failed ") + failure.errorDescription());
    } catch (const std::exception& error) {
        say(QStringLiteral("failed ") + QString::fromUtf8(error.what()));
    }
    return 2;
}

QCoro::Task<void> pollHead(CloudAPI& api, bool& ready)
{
    for (;;) {
        co_await api.rpc(QStringLiteral("head"));
        if (!ready) {
            ready = true;
            say(QStringLiteral("ready"));
        }
        co_await sleepFor(std::chrono::milliseconds(50), {}, Clock::system());
    }
}

} // namespace

int run(const QCoreApplication& app)
{
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 64;
    CloudAPI::Options options;
    options.endpoints = CloudEndpoints::at(QUrl(args[1]), QUrl(args[2]));
    const QString command = args[3];
    using namespace std::chrono_literals;

    if (command == QLatin1String("login") && args.size() == 6) {
        CloudAPI api(options);
        const auto settled = test::runUntilFinished(api.login(args[4], args[5]), 30s);
        return report(settled, QStringLiteral("owner ") + api.credentials().owner);
    }
    if ((command == QLatin1String("disable") || command == QLatin1String("signout")) && args.size() == 5) {
        CloudAPI api(options);
        const bool logout = command == QLatin1String("signout");
        const auto settled = test::runUntilFinished(api.disable(args[4], logout), 30s);
        return report(settled, logout ? QStringLiteral("signed-out") : QStringLiteral("disabled"));
    }
    if (command == QLatin1String("copy-token")) {
        const auto stored = SecureKeychain::get(QStringLiteral("cloud-session"), true);
        if (!stored)
            return 65;
        options.initialCredentials = CloudCredentials::fromJson(Json::parse(*stored));
        CloudAPI api(options);
        say(QStringLiteral("ready"));
        std::string line;
        if (!std::getline(std::cin, line) || line != "go")
            return 66;
        return report(test::runUntilFinished(api.token(), 30s), QStringLiteral("token"));
    }
    if (command == QLatin1String("rotate") && args.size() == 5) {
        CloudAPI api(options);
        say(QStringLiteral("ready"));
        for (int i = 0, n = args[4].toInt(); i < n; ++i) {
            std::string line;
            if (!std::getline(std::cin, line) || line != "next")
                return 66;
            api.rotateSharedSession();
            say(QStringLiteral("marker ") + QString::fromUtf8(*SecureKeychain::get(QStringLiteral("cloud-session-generation"), true)));
        }
        return 0;
    }
    if (command == QLatin1String("watch")) {
        // A sign-in rotates the marker before and after it stores the session, so the first
        // reload may still find the old one; the next change brings the new.
        CloudAPI api(options);
        bool ready = false;
        for (;;) {
            const auto settled = test::runUntilFinished(pollHead(api, ready), 60s);
            if (report(settled, QStringLiteral("stopped")) != 2)
                return 3;
            try {
                say(QStringLiteral("reloaded ") + api.reloadSharedSession().owner);
            } catch (const std::exception& error) {
                say(QStringLiteral("failed ") + QString::fromUtf8(error.what()));
                return 4;
            }
        }
    }
    return 64;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int code = run(app);
    // Connections the client let go are deleted later; delete them before the program ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
