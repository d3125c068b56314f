// One TLS connection to a mail provider's IMAP server: bounded reads and writes, the line reader,
// tagged commands with their literals, and the mailbox operations a mail worker performs.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/Date.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>

namespace tavrin {

// A failure the socket reported (refused, reset, TLS, cancelled); its text is the socket's.
class MailConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MailIMAPConnection {
public:
    // Where to connect instead of the provider's server, trusting only the given authorities.
    // Verification stays on: tests and local relays name their own CA here.
    struct Server {
        QString host;
        quint16 port = 993;
        QList<QSslCertificate> authorities;
    };

    struct Reply {
        // Every line but the tagged completion, without CR LF.
        QStringList lines;
        QList<QByteArray> literals;
        // The UIDs kept of a streamed SEARCH answer, ascending.
        QList<quint32> searched;
    };

    struct Message {
        QByteArray body;
        Date receivedAt;
    };

    // Cancels the connection from outside its task; harmless once the connection is gone.
    class Handle {
    public:
        Handle() = default;
        void cancel() const;

    private:
        friend class MailIMAPConnection;
        explicit Handle(QObject* link) : link_(link) {}
        QPointer<QObject> link_;
    };

    static constexpr char serverVariable[] = "TAVRIN_IMAP_SERVER";
    static constexpr char caFileVariable[] = "TAVRIN_IMAP_CA_FILE";

    // The one server TAVRIN_IMAP_SERVER names ("host:port", a local or test server) for every
    // address, trusting the CA of TAVRIN_IMAP_CA_FILE; none when unset or unreadable (logged).
    static std::optional<Server> configuredServer();

    static constexpr int port = 993;
    static constexpr std::chrono::seconds ioTimeout{8};
    static constexpr qsizetype readSize = 65536;
    static constexpr qsizetype bufferLimit = 196608;
    static constexpr int searchLimit = 50;

    // Chooses the server from the address and starts connecting. Throws ClipboardFailure
    // "邮箱服务暂不支持" for an unsupported domain.
    explicit MailIMAPConnection(const QString& email, Clock& clock = Clock::system(),
                                std::optional<Server> server = std::nullopt);
    ~MailIMAPConnection();
    MailIMAPConnection(const MailIMAPConnection&) = delete;
    MailIMAPConnection& operator=(const MailIMAPConnection&) = delete;

    // The domain of an address: the text after its last "@" ("" without any piece).
    static QString domain(const QString& email);

    bool netease() const { return netease_; }
    Handle handle() const;

    // Transport and command layer. Every read and write has its own time-out; a stop cancels
    // the connection and throws CancellationError (or the connection's error, whichever is first).
    QCoro::Task<void> write(QString text, std::stop_token stop);
    QCoro::Task<void> receive(std::stop_token stop);
    QCoro::Task<QString> line(std::stop_token stop);
    QCoro::Task<Reply> command(QString text, std::stop_token stop);

    // Mailbox operations, in the order a worker calls them; what they send and how their answers
    // read is MailIMAPSession's.
    QCoro::Task<void> login(QString email, QString secret, std::stop_token stop);
    QCoro::Task<QString> selectInbox(std::stop_token stop);
    QCoro::Task<QList<quint32>> newUIDs(quint32 after, std::stop_token stop);
    QCoro::Task<Message> message(quint32 uid, std::stop_token stop);

private:
    class Link;

    using Operation = std::function<QCoro::Task<void>(std::stop_token)>;
    struct SearchKeep {
        quint32 after = 0;
        qsizetype keep = 0;
    };
    // `command`, reading SEARCH data as a stream when `search` says what to keep of it.
    QCoro::Task<Reply> exchange(QString text, std::optional<SearchKeep> search, std::stop_token stop);
    // Runs one read or write under the time-out; a stop of `stop` cancels the connection.
    QCoro::Task<void> bounded(const Operation& operation, std::stop_token stop);
    void closeAfterFailure();

    Clock& clock_;
    Link* link_;
    QByteArray buffer_;
    qint64 sequence_ = 0;
    bool netease_ = false;
};

} // namespace tavrin
