// A tiny HTTPS server for tests that plays whatever answer a test scripts, including the ones a
// real backend never gives (huge bodies, stalls, redirects), under a CA of its own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslServer>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin::test {

class ScriptedHttpsServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray& name) const;
    };
    struct Answer {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
        QByteArray body;
        // Never answer: the connection stays open and silent.
        bool stall = false;
        // Close the connection without an answer, as a broken link does.
        bool drop = false;
        // The Content-Length sent instead of the body's own, for an answer cut off mid-body.
        std::optional<qsizetype> declaredLength;
    };
    using Script = std::function<Answer(const Request&)>;

    // Certificates made in a directory of its own, or those kept in `certificates` (another
    // server's, so one CA covers both).
    explicit ScriptedHttpsServer(const QString& certificates = {});
    ~ScriptedHttpsServer();

    void setScript(Script script) { script_ = std::move(script); }
    // "https://127.0.0.1:PORT"
    QUrl base() const;
    // The CA that signed the server's certificate, for TAVRIN_CA_FILE.
    QString caFile() const { return caFile_; }
    const QList<Request>& requests() const { return requests_; }
    QString certificateDirectory() const { return certificates_; }

private:
    void serve(QSslSocket* socket);

    QTemporaryDir directory_;
    QString certificates_;
    QString caFile_;
    QSslServer server_;
    Script script_;
    QList<Request> requests_;
};

} // namespace tavrin::test
