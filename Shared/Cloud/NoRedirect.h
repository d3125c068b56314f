// Keeps the cloud client's HTTP session from following redirects: every 3xx answer reaches the
// caller as the final response, which the transport then reports with its status code.
#pragma once

class QNetworkAccessManager;

namespace tavrin::NoRedirect {

// From now on the manager follows no redirect, for any method or target.
void apply(QNetworkAccessManager& manager);

} // namespace tavrin::NoRedirect
