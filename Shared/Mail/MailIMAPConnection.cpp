// The IMAP transport on QSslSocket: the socket's signals only wake the one waiting operation;
// the buffer and the command counter belong to the task that drives the connection. The mailbox
// operations send MailIMAPSession's commands through it.
#include "Shared/Mail/MailIMAPConnection.h"

#include "Platform/Core/Async.h"
#include "Platform/Core/Log.h"
#include "Shared/Mail/MailIMAPResponseReader.h"
#include "Shared/Mail/MailIMAPSession.h"
#include "Shared/Mail/MailProviders.h"
#include "Shared/Model/ClipboardFailure.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <coroutine>
#include <optional>

namespace tavrin {

// The socket and the one waiting operation. Signals only resume the waiter; a cancel aborts the
// socket and marks the link so every pending and later operation fails.
class MailIMAPConnection::Link : public QObject {
public:
    explicit Link(QObject* parent = nullptr) : QObject(parent), socket(new QSslSocket(this))
    {
        connect(socket, &QSslSocket::readyRead, this, &Link::wake);
        connect(socket, &QSslSocket::disconnected, this, &Link::wake);
        connect(socket, &QSslSocket::encrypted, this, &Link::wake);
        connect(socket, &QSslSocket::bytesWritten, this, &Link::wake);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &Link::wake);
        connect(socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (!failure)
                failure = error;
            wake();
        });
    }

    void cancel()
    {
        cancelled = true;
        socket->abort();
        wake();
    }

    void wake()
    {
        if (auto handle = std::exchange(waiter, {}))
            handle.resume();
    }

    // The failure that ends every operation on this link, if any.
    void throwIfBroken() const
    {
        if (cancelled)
            throw MailConnectionError("connection cancelled");
        if (failure) {
            if (*failure == QAbstractSocket::RemoteHostClosedError)
                throw ClipboardFailure(QStringLiteral("邮箱连接已结束"));
            throw MailConnectionError(socket->errorString().toStdString());
        }
        if (socket->state() == QAbstractSocket::UnconnectedState && started)
            throw ClipboardFailure(QStringLiteral("邮箱连接已结束"));
    }

    struct Suspend {
        Link* link;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { link->waiter = handle; }
        void await_resume() const noexcept {}
    };

    // Waits for the next socket event; a stop throws CancellationError.
    QCoro::Task<void> next(std::stop_token stop)
    {
        std::stop_callback onStop(stop, [this] { wake(); });
        if (!stop.stop_requested())
            co_await Suspend{this};
        if (stop.stop_requested())
            throw CancellationError{};
    }

    // The write of all bytes, and the read of one chunk, with no time limit of their own.
    QCoro::Task<void> send(QByteArray bytes, std::stop_token stop);
    QCoro::Task<void> read(QByteArray* chunk, std::stop_token stop);

    QSslSocket* socket;
    std::coroutine_handle<> waiter;
    std::optional<QAbstractSocket::SocketError> failure;
    bool cancelled = false;
    bool started = false;
};

void MailIMAPConnection::Handle::cancel() const
{
    if (auto* link = static_cast<Link*>(link_.data()))
        link->cancel();
}

QString MailIMAPConnection::domain(const QString& email)
{
    const QStringList pieces = email.split(u'@', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

std::optional<MailIMAPConnection::Server> MailIMAPConnection::configuredServer()
{
    const QString named = qEnvironmentVariable(serverVariable);
    if (named.isEmpty())
        return std::nullopt;
    // Said once per program: every mailbox password then goes to this server, or it is not used.
    const auto report = [&](bool used, const char* why) {
        qCWarning(lcMail).noquote() << Log::line("imap_server", {{"configured", named}, {"used", Log::flag(used)},
                                                                {used ? "trust" : "reason", QString::fromLatin1(why)}});
    };
    const qsizetype colon = named.lastIndexOf(u':');
    bool numeric = false;
    const uint number = colon > 0 ? named.mid(colon + 1).toUInt(&numeric) : 0;
    if (!numeric || number == 0 || number > 65535) {
        report(false, "port");
        return std::nullopt;
    }
    Server server{named.left(colon), quint16(number), {}};
    if (const QString caFile = qEnvironmentVariable(caFileVariable); !caFile.isEmpty()) {
        server.authorities = QSslCertificate::fromPath(caFile, QSsl::Pem);
        // Falling back to the system's roots would trust what the user did not name.
        if (server.authorities.isEmpty()) {
            report(false, "ca_file");
            return std::nullopt;
        }
    }
    report(true, server.authorities.isEmpty() ? "system" : "ca_file");
    return server;
}

MailIMAPConnection::MailIMAPConnection(const QString& email, Clock& clock, std::optional<Server> server)
    : clock_(clock), link_(nullptr)
{
    const QString domainName = domain(email);
    const auto host = MailProviders::imapHost(domainName);
    if (!host)
        throw ClipboardFailure("邮箱服务暂不支持");
    netease_ = MailProviders::isNetEase(domainName);

    link_ = new Link;
    QSslSocket* socket = link_->socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    if (server && !server->authorities.isEmpty())
        tls.setCaCertificates(server->authorities);
    socket->setSslConfiguration(tls);
    // Qt would otherwise buffer whatever the server sends; our own buffer has its limit.
    socket->setReadBufferSize(readSize);
    link_->started = true;
    if (server)
        socket->connectToHostEncrypted(server->host, server->port);
    else
        socket->connectToHostEncrypted(*host, port);
}

MailIMAPConnection::~MailIMAPConnection()
{
    // Signals of the socket may be on the stack below us; let the event loop free it.
    link_->disconnect();
    link_->socket->disconnect();
    link_->socket->abort();
    link_->cancelled = true;
    link_->deleteLater();
}

MailIMAPConnection::Handle MailIMAPConnection::handle() const
{
    return Handle(link_);
}

void MailIMAPConnection::closeAfterFailure()
{
    link_->cancel();
}

QCoro::Task<void> MailIMAPConnection::bounded(const Operation& operation, std::stop_token stop)
{
    Link* link = link_;
    std::stop_callback onStop(stop, [link] { link->cancel(); });
    if (stop.stop_requested())
        throw CancellationError{};
    Clock& clock = clock_;
    bool timedOut = false;
    try {
        co_await race(
            stop, [&operation](std::stop_token token) { return operation(token); },
            [&clock, &timedOut](std::stop_token token) -> QCoro::Task<void> {
                co_await sleepFor(ioTimeout, token, clock);
                timedOut = true;
                throw ClipboardFailure(QStringLiteral("邮箱请求超时"));
            });
    } catch (...) {
        // The stop may have ended the race before our own callback ran; cancel here as well.
        if (timedOut || stop.stop_requested())
            link->cancel();
        throw;
    }
}

QCoro::Task<void> MailIMAPConnection::Link::send(QByteArray bytes, std::stop_token stop)
{
    throwIfBroken();
    socket->write(bytes);
    while (true) {
        throwIfBroken();
        if (socket->isEncrypted() && socket->bytesToWrite() == 0 && socket->encryptedBytesToWrite() == 0)
            co_return;
        co_await next(stop);
    }
}

QCoro::Task<void> MailIMAPConnection::Link::read(QByteArray* chunk, std::stop_token stop)
{
    while (true) {
        if (socket->bytesAvailable() > 0) {
            *chunk = socket->read(readSize);
            if (!chunk->isEmpty())
                co_return;
        }
        throwIfBroken();
        co_await next(stop);
    }
}

QCoro::Task<void> MailIMAPConnection::write(QString text, std::stop_token stop)
{
    const QByteArray bytes = text.toUtf8();
    Link* link = link_;
    co_await bounded([link, &bytes](std::stop_token token) { return link->send(bytes, token); }, stop);
}

QCoro::Task<void> MailIMAPConnection::receive(std::stop_token stop)
{
    Link* link = link_;
    QByteArray chunk;
    co_await bounded([link, &chunk](std::stop_token token) { return link->read(&chunk, token); }, stop);
    buffer_.append(chunk);
    if (buffer_.size() > bufferLimit) {
        closeAfterFailure();
        throw ClipboardFailure("邮箱响应过大");
    }
}

QCoro::Task<QString> MailIMAPConnection::line(std::stop_token stop)
{
    while (true) {
        std::optional<QString> text;
        try {
            text = MailIMAPResponseReader::takeLine(buffer_);
        } catch (...) {
            closeAfterFailure();
            throw;
        }
        if (text)
            co_return *text;
        co_await receive(stop);
    }
}

QCoro::Task<MailIMAPConnection::Reply> MailIMAPConnection::command(QString text, std::stop_token stop)
{
    co_return co_await exchange(std::move(text), std::nullopt, stop);
}

QCoro::Task<MailIMAPConnection::Reply> MailIMAPConnection::exchange(QString text, std::optional<SearchKeep> search,
                                                                    std::stop_token stop)
{
    ++sequence_;
    const QString tag = QStringLiteral("tv") + QString::number(sequence_);
    co_await write(tag + u' ' + text + QStringLiteral("\r\n"), stop);
    MailIMAPResponseReader reader(tag);
    if (search)
        reader.readSearch(search->after, search->keep);
    while (true) {
        bool complete = false;
        try {
            complete = reader.read(buffer_);
        } catch (const ClipboardFailure& failure) {
            // A refusal leaves the session usable; every other answer ends the connection.
            if (failure.errorDescription() != QStringLiteral("邮箱命令被拒绝"))
                closeAfterFailure();
            throw;
        }
        if (complete)
            co_return Reply{std::move(reader.lines), std::move(reader.literals), reader.searchUIDs()};
        co_await receive(stop);
    }
}

QCoro::Task<void> MailIMAPConnection::login(QString email, QString secret, std::stop_token stop)
{
    const QString greeting = co_await line(stop);
    MailIMAPSession::checkGreeting(greeting);
    co_await command(MailIMAPSession::login(email, secret), stop);
    if (netease_)
        co_await command(MailIMAPSession::identification(), stop);
}

QCoro::Task<QString> MailIMAPConnection::selectInbox(std::stop_token stop)
{
    const Reply reply = co_await command(MailIMAPSession::examineInbox(), stop);
    co_return MailIMAPSession::validity(reply);
}

QCoro::Task<QList<quint32>> MailIMAPConnection::newUIDs(quint32 after, std::stop_token stop)
{
    // The answer is read as a stream of UIDs, so a mailbox with many new messages stays readable.
    const Reply reply = co_await exchange(MailIMAPSession::search(after, clock_.now()), SearchKeep{after, searchLimit}, stop);
    co_return reply.searched;
}

QCoro::Task<MailIMAPConnection::Message> MailIMAPConnection::message(quint32 uid, std::stop_token stop)
{
    const Reply reply = co_await command(MailIMAPSession::fetch(uid), stop);
    co_return MailIMAPSession::message(reply);
}

} // namespace tavrin
