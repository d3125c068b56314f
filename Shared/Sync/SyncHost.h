// What the controller's parts (the loop, its phases, the waits, the connection display and the
// account actions) ask of the controller that composes them: its client, clock and history, the
// run they belong to, the session, and the state the screens show.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Cloud/CloudDevice.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <stop_token>

namespace tavrin {

class CloudAPI;
class ControllerTasks;
class HistoryStore;

class SyncHost {
public:
    // --- What the parts work with -----------------------------------------------------------------

    virtual CloudAPI& api() const = 0;
    virtual Clock& clock() const = 0;
    virtual HistoryStore& store() const = 0;
    virtual bool isKeyboard() const = 0;
    virtual ControllerTasks& tasks() const = 0;
    // Seconds on the steady clock.
    double uptime() const;

    // --- The run ------------------------------------------------------------------------------------

    // Moves on whenever the loop is restarted or stopped; a task started for an older one is over.
    virtual std::int64_t generation() const = 0;
    virtual bool isForeground() const = 0;
    virtual bool isShutDown() const = 0;
    // Throws CancellationError once the run of `epoch` is over or sync is off or suspended, and
    // LifecyclePause in the background. Called after every wait of the loop.
    virtual void valid(std::int64_t epoch, const std::stop_token& stop) const = 0;
    // Starts the loop anew as far as the state allows.
    virtual void restart() = 0;
    // Moves the generation on and stops the loop and the relay without starting anything anew.
    virtual void stopLoop() = 0;

    // --- The session --------------------------------------------------------------------------------

    virtual const CloudCredentials& credentials() const = 0;
    virtual void setCredentials(CloudCredentials value) = 0;

    // --- What the screens show -----------------------------------------------------------------------

    virtual const QList<CloudDevice>& devices() const = 0;
    virtual void setDevices(QList<CloudDevice> value) = 0;
    virtual void setAuthoritativePresence(bool value) = 0;
    virtual bool isConnected() const = 0;
    virtual void setConnected(bool value) = 0;
    virtual const QString& localDeviceID() const = 0;
    virtual bool busy() const = 0;
    virtual void setBusy(bool value) = 0;
    virtual void setStatus(const QString& value) = 0;
    virtual bool isDownloadingHistory() const = 0;
    virtual void setDownloadingHistory(bool value) = 0;
    virtual void setHistoryStatus(std::optional<QString> value) = 0;
    virtual void setMessage(std::optional<QString> value, bool isError = false) = 0;
    virtual void setGeneratedRecoveryKey(std::optional<QString> value) = 0;
    virtual bool autoReceive() const = 0;

    // --- Inputs passed over --------------------------------------------------------------------------

    // Counts one more input that can never succeed; returns the count since the start.
    virtual std::int64_t countSkipped() = 0;
    // Logs and counts an input that can never succeed and is passed over.
    void noteSkipped(const QString& kind, const std::exception_ptr& failure);

    // --- Calls --------------------------------------------------------------------------------------

    // Runs one sync procedure call beside the history watcher.
    QCoro::Task<json> interruptibleRPC(QString action, json data, HistoryStore& history, QString owner,
                                       QSet<QString> queuedText, std::stop_token stop);

protected:
    ~SyncHost() = default;
};

} // namespace tavrin
