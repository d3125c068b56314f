// One running instance per user and container: the first `tavrin` process holds a lock and listens
// on a local socket named after the container; a later one hands its URL over that socket and exits, so a
// `tavrin://` link opened from the desktop reaches the app that is already running.
#pragma once

#include "Platform/Files/LockFile.h"

#include <QObject>
#include <QString>

class QLocalServer;

namespace tavrin {

class InstanceChannel : public QObject {
    Q_OBJECT

public:
    // Longest message accepted, in bytes (one URL and its newline).
    static constexpr qsizetype maximumMessageBytes = 4096;
    // How long a connected sender may take to deliver its line.
    static constexpr int messageTimeoutMs = 2000;

    explicit InstanceChannel(QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Becomes the running instance and starts listening (true), or finds one running (false).
    bool claim();
    // From a second process: sends the URL to the running instance; false when none answered.
    static bool forward(const QString& url, int timeoutMs = 3000);

    // In the user's runtime folder, named after the container; the container's own Run folder only
    // when the runtime folder is missing or too deep for a socket address.
    static QString socketPath();
    // Whether a socket can be bound at `path` (sun_path holds 107 bytes and the terminating zero).
    static bool fitsSocketAddress(const QString& path);

signals:
    // A line another process sent; unchecked text, the receiver decides what it means.
    void received(const QString& message);

private:
    void accept();

    LockFile lock_;
    QLocalServer* server_ = nullptr;
};

} // namespace tavrin
