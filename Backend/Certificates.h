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
    // Loads `directory`/tls/{ca.pem, ca-key.pem, server.pem, server-key.pem}. Without a CA all four
    // are made together and appear at once; a server certificate that is missing, expired or not
    // made by this CA for its key is made again. The caller holds the data directory's lock.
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
