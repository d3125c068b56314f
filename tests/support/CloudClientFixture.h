// A fixture for the cloud client against a fresh tavrin-cloud: a container of its own per test
// (keychain and shared defaults), clients pointed at the test server, sign-in with the code from
// the server's outbox, and the transport's log lines as they are written.
#pragma once

#include "CloudBackendFixture.h"
#include "ScopedEnvironment.h"
#include "TaskProbe.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/ClipboardFailure.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace tavrin::test {

// Collects every log message written while it exists.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QStringList& lines() const { return lines_; }
    // Lines containing `text`.
    int count(const QString& text) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static LogCapture* active_;
    QtMessageHandler previous_;
    QStringList lines_;
};

class CloudClientTest : public CloudBackendTest {
protected:
    void SetUp() override;

    // A client of the test server following the shared session (or given `initial` credentials).
    std::unique_ptr<CloudAPI> makeClient(CloudAPI::Options options = CloudAPI::Options());
    // sendCode, the code from the outbox, login; returns the new credentials.
    CloudCredentials signIn(CloudAPI& api, const QString& email);
    static QString newEmail();
    // Lets the next code for an address be sent at once: the server allows one a minute.
    void skipCodeCooldown();

    std::unique_ptr<TemporaryHome> home;
    std::unique_ptr<ScopedEnvironment> accessGroup;
    std::unique_ptr<ScopedEnvironment> caFile;
};

// Runs the event loop until `done()` holds or `limit` has passed; returns done().
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The value of a task that must succeed, failing the test with its message otherwise.
template<typename T>
T settle(QCoro::Task<T>&& task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto settled = runUntilFinished(std::move(task), limit);
    if (settled.error) {
        try {
            std::rethrow_exception(settled.error);
        } catch (const ClipboardFailure& failure) {
            ADD_FAILURE() << "failed: " << failure.errorDescription().toStdString();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "failed: " << error.what();
        }
        throw std::runtime_error("task failed");
    }
    if (!settled.value) {
        ADD_FAILURE() << "task did not finish in time";
        throw std::runtime_error("task did not finish");
    }
    if constexpr (!std::is_void_v<T>)
        return std::move(*settled.value);
}

// The message of a settled task that failed with ClipboardFailure; empty (and a test failure) otherwise.
template<typename T>
QString messageOf(const Settled<T>& settled)
{
    if (!settled.error) {
        ADD_FAILURE() << (settled.value ? "succeeded" : "did not finish");
        return {};
    }
    try {
        std::rethrow_exception(settled.error);
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a ClipboardFailure: " << error.what();
    }
    return {};
}

template<typename T>
QString failureOf(QCoro::Task<T>&& task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return messageOf(runUntilFinished(std::move(task), limit));
}

// The client does the same against either storage of the server, so its suites run on SQLite.
#define TAVRIN_CLOUD_CLIENT_SUITE(Suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(std::string("sqlite")), ::tavrin::test::backendName)

} // namespace tavrin::test
