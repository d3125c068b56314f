// A call that got no HTTP answer: no network, refused, time-out, TLS failure. Its code is the
// URL-loading code the transport logs as url_error; its message is shown to the user as it is.
#pragma once

#include "Shared/Model/ClipboardFailure.h"

class QNetworkReply;

namespace tavrin {

class CloudNetworkError : public ClipboardFailure {
public:
    // The URL-loading codes the transport reports.
    enum Code : int {
        unknown = -1,
        timedOut = -1001,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        connectionLost = -1005,
        notConnectedToInternet = -1009,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
    };

    CloudNetworkError(int code, const QString& message) : ClipboardFailure(message), code_(code) {}

    // The error of a reply that ended without an HTTP answer.
    static CloudNetworkError from(const QNetworkReply& reply);
    static CloudNetworkError timeout();
    // The connection ended before the answer was whole.
    static CloudNetworkError lost();

    int code() const { return code_; }

private:
    int code_;
};

} // namespace tavrin
