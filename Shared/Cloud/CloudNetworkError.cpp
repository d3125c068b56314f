// Qt's reply errors told as the URL-loading codes and texts the screens show.
#include "Shared/Cloud/CloudNetworkError.h"

#include <QNetworkReply>

namespace tavrin {

CloudNetworkError CloudNetworkError::timeout()
{
    return {timedOut, QStringLiteral("请求超时。")};
}

CloudNetworkError CloudNetworkError::lost()
{
    return {connectionLost, QStringLiteral("网络连接已中断。")};
}

CloudNetworkError CloudNetworkError::from(const QNetworkReply& reply)
{
    switch (reply.error()) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer time-out; our own aborts never get here
        return timeout();
    case QNetworkReply::HostNotFoundError:
        return {cannotFindHost, QStringLiteral("未能找到使用指定主机名的服务器。")};
    case QNetworkReply::ConnectionRefusedError:
        return {cannotConnectToHost, QStringLiteral("未能连接到服务器。")};
    case QNetworkReply::RemoteHostClosedError:
        return lost();
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return {notConnectedToInternet, QStringLiteral("似乎已断开与互联网的连接。")};
    case QNetworkReply::SslHandshakeFailedError:
        return {serverCertificateUntrusted, QStringLiteral("此服务器的证书无效。您可能正在连接到一个伪装的服务器，这会威胁到您的机密信息的安全。")};
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return {cannotConnectToHost, QStringLiteral("未能连接到服务器。")};
    default:
        return {unknown, QStringLiteral("发生了未知错误。")};
    }
}

} // namespace tavrin
