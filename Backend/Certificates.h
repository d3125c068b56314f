// The local CA and the server certificate for 127.0.0.1/localhost, made on first start in the
// data directory (keys 0600) and loaded afterwards; clients trust the CA file (TAVRIN_CA_FILE).
#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace tavrin {

class Certificates {
public:
    // Loads `directory`/tls/{ca.pem, ca-key.pem, server.pem, server-key.pem}, making whatever is missing.
    // Throws std::runtime_error when they cannot be made or read.
    static Certificates loadOrCreate(const QString& dataDirectory);

    QString caFile() const { return caFile_; }
    QString serverCertificateFile() const { return serverCertificateFile_; }
    const QSslCertificate& caCertificate() const { return ca_; }

    // TLS 1.2+ server configuration with the server certificate and its chain; the REST server and the relay share it.
    QSslConfiguration serverConfiguration() const;

private:
    QString caFile_;
    QString serverCertificateFile_;
    QSslCertificate ca_;
    QSslCertificate server_;
    QSslKey serverKey_;
};

} // namespace tavrin
