// The lock decides who runs, not the socket: a socket file left by a crashed instance is simply
// replaced by the next one to hold the lock.
#include "Platform/System/InstanceChannel.h"

#include "Platform/Core/Log.h"
#include "Platform/Files/SharedContainer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <sys/un.h>

namespace tavrin {

namespace {

QString runDirectory()
{
    return SharedContainer::directory(QStringLiteral("Run"));
}

} // namespace

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {}

InstanceChannel::~InstanceChannel()
{
    if (server_)
        server_->close();
}

QString InstanceChannel::socketPath()
{
    // A socket path longer than sun_path cannot be bound, and a container may sit deep down; the
    // user's runtime folder (0700) with a name taken from the container always fits and still keeps
    // one channel per container.
    const QString container = QDir(SharedContainer::root()).canonicalPath();
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(container), QCryptographicHash::Sha256).toHex().left(24);
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString inRuntime = runtime + QStringLiteral("/tavrin-") + QString::fromLatin1(digest) + QStringLiteral(".socket");
    if (!runtime.isEmpty() && fitsSocketAddress(inRuntime))
        return inRuntime;
    return runDirectory() + QStringLiteral("/app.socket");
}

bool InstanceChannel::fitsSocketAddress(const QString& path)
{
    return std::size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
}

bool InstanceChannel::claim()
{
    if (server_)
        return true;
    LockFile lock;
    if (lock.open(runDirectory() + QStringLiteral("/app.lock")) != 0)
        return true; // no lock to be had: run alone rather than not at all
    if (lock.tryLock(LockFile::Mode::exclusive) != 0)
        return false;
    lock_ = std::move(lock);
    const QString path = socketPath();
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::accept);
    if (!server_->listen(path)) {
        // Still the one instance, but links from later processes cannot reach it.
        qCWarning(lcStorage).noquote() << Log::line("instance_channel_unavailable",
                                                    {{"path", path}, {"reason", server_->errorString()}});
    }
    return true;
}

void InstanceChannel::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setReadBufferSize(maximumMessageBytes + 1);
        QPointer<QLocalSocket> guard(socket);
        QTimer::singleShot(messageTimeoutMs, socket, [guard] {
            if (guard)
                guard->abort();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->canReadLine()) {
                const QByteArray line = socket->readLine(maximumMessageBytes + 1);
                socket->abort();
                if (line.endsWith('\n'))
                    emit received(QString::fromUtf8(line.chopped(1)));
                return;
            }
            if (socket->bytesAvailable() > maximumMessageBytes)
                socket->abort();
        });
    }
}

bool InstanceChannel::forward(const QString& url, int timeoutMs)
{
    QByteArray line = url.toUtf8();
    if (line.size() + 1 > maximumMessageBytes || line.contains('\n'))
        return false;
    line.append('\n');
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(line);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The receiver closes once it has the line.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

} // namespace tavrin
