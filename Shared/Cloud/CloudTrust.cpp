// Builds the cloud's TLS configuration; an unreadable CA file adds nothing and is logged.
#include "Shared/Cloud/CloudTrust.h"

#include "Platform/System/Info.h"
#include "Platform/Core/Log.h"

#include <QSslCertificate>

namespace tavrin::CloudTrust {

QSslConfiguration configuration()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QString file = qEnvironmentVariable(caFileVariable);
    if (file.isEmpty())
        file = Info::value(caFileSetting);
    if (!file.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(file, QSsl::Pem);
        if (extra.isEmpty())
            qCWarning(lcCloudTransport).noquote() << Log::line("cloud_trust", {{"ca_file", file}, {"loaded", QStringLiteral("0")}});
        tls.addCaCertificates(extra);
    }
    return tls;
}

} // namespace tavrin::CloudTrust
