// An HTTPS server whose first answers misbehave and whose connections then stay open until the
// client closes them: an answer cut short (a body shorter than its Content-Length, then a TLS
// close_notify, as in an ordinary two-way shutdown, where a broken link would drop the
// connection), or no answer at all. Later answers are whole. It counts the connections the client
// let go of. It runs on threads of its own, so the test's event loop is free.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace tavrin::test {

class HoldingTlsServer {
public:
    enum class Misbehaviour {
        cutOff, // a few bytes of the body, then close_notify
        stall,  // nothing
    };

    // The first `count` answers misbehave; `body` is sent whole after. The certificates are those
    // kept in `certificates` (another server's, so one CA covers both), or made in a directory of
    // its own.
    HoldingTlsServer(Misbehaviour misbehaviour, int count, QByteArray body, const QString& certificates = {});
    ~HoldingTlsServer();
    HoldingTlsServer(const HoldingTlsServer&) = delete;
    HoldingTlsServer& operator=(const HoldingTlsServer&) = delete;

    // "https://127.0.0.1:PORT"
    QUrl base() const;
    // The CA that signed the server's certificate, for TAVRIN_CA_FILE.
    QString caFile() const { return caFile_; }
    // While held, whole answers wait to be written.
    void holdAnswers(bool hold) { holding_ = hold; }
    // Requests read so far.
    int requests() const { return requests_.load(); }
    // Connections of misbehaved answers that the client has closed, and those it still holds.
    int closedByClient() const { return closedByClient_.load(); }
    int heldOpen() const { return misbehaved_.load() - closedByClient_.load(); }

private:
    void accept();
    void serve(int socket);

    QTemporaryDir directory_;
    QString caFile_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    quint16 port_ = 0;
    const Misbehaviour misbehaviour_;
    const int count_;
    const QByteArray body_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> holding_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> misbehaved_{0};
    std::atomic<int> closedByClient_{0};
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace tavrin::test
