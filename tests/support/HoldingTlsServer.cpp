// Blocking OpenSSL on plain sockets, one thread per connection: Qt's TLS socket cannot send a
// close_notify without closing the connection too.
#include "HoldingTlsServer.h"

#include "Backend/Certificates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace tavrin::test {

namespace {

constexpr int sliceMs = 50;

// Waits a slice for `socket` to become readable.
bool readable(int socket)
{
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, sliceMs) > 0;
}

} // namespace

HoldingTlsServer::HoldingTlsServer(Misbehaviour misbehaviour, int count, QByteArray body,
                                   const QString& certificates)
    : misbehaviour_(misbehaviour), count_(count), body_(std::move(body))
{
    const Certificates loaded = Certificates::loadOrCreate(certificates.isEmpty() ? directory_.path() : certificates);
    caFile_ = loaded.caFile();
    const QString chain = loaded.serverCertificateFile();
    const QString key = QFileInfo(chain).dir().filePath(QStringLiteral("server-key.pem"));

    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_ || SSL_CTX_use_certificate_chain_file(context_, QFile::encodeName(chain).constData()) != 1
        || SSL_CTX_use_PrivateKey_file(context_, QFile::encodeName(key).constData(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("cannot load the server certificate");

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 64) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept(); });
}

HoldingTlsServer::~HoldingTlsServer()
{
    stopping_ = true;
    acceptor_.join();
    for (std::thread& t : connections_)
        t.join();
    ::close(listener_);
    SSL_CTX_free(context_);
}

QUrl HoldingTlsServer::base() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port_));
}

void HoldingTlsServer::accept()
{
    while (!stopping_) {
        if (!readable(listener_))
            continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        const std::lock_guard lock(mutex_);
        connections_.emplace_back([this, socket] {
            // A write to a connection the client closed fails with EPIPE instead of killing the test.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            serve(socket);
            ::close(socket);
        });
    }
}

void HoldingTlsServer::serve(int socket)
{
    const timeval slice{0, sliceMs * 1000};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_), SSL_free);
    SSL_set_fd(ssl.get(), socket);
    // A read or the handshake that only timed out goes on.
    const auto retry = [&](int result) {
        const int error = SSL_get_error(ssl.get(), result);
        ERR_clear_error();
        return !stopping_ && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE);
    };
    int result = 0;
    while ((result = SSL_accept(ssl.get())) != 1) {
        if (!retry(result))
            return;
    }

    for (;;) {
        // One request: its head and the body its Content-Length names.
        QByteArray buffer;
        qsizetype end = -1;
        qsizetype length = 0;
        while (end < 0 || buffer.size() < end + 4 + length) {
            char chunk[16384];
            const int n = SSL_read(ssl.get(), chunk, int(sizeof chunk));
            if (n <= 0) {
                if (retry(n))
                    continue;
                return;
            }
            buffer.append(chunk, n);
            end = buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                for (const QByteArray& line : buffer.left(end).split('\n')) {
                    if (line.trimmed().toLower().startsWith("content-length:"))
                        length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
                }
            }
        }

        const bool misbehave = ++requests_ <= count_;
        const bool cut = misbehave && misbehaviour_ == Misbehaviour::cutOff;
        while (!misbehave && holding_ && !stopping_)
            std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs));
        if (!misbehave || cut) {
            const QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body_.size()) + "\r\n\r\n" + (cut ? body_.left(5) : body_);
            if (SSL_write(ssl.get(), out.constData(), int(out.size())) != int(out.size()))
                return;
        }
        if (!misbehave)
            continue; // keep-alive: the client may send its next request on this connection
        if (cut)
            SSL_shutdown(ssl.get());
        ++misbehaved_;
        break;
    }

    // The connection stays until the client closes its side.
    while (!stopping_) {
        if (!readable(socket))
            continue;
        char ignored[4096];
        if (::recv(socket, ignored, sizeof ignored, 0) <= 0) {
            ++closedByClient_;
            return;
        }
    }
}

} // namespace tavrin::test
