// Copying a Qt server request into the routes' own form.
#include "Backend/HttpRequest.h"

#include <QHttpServerRequest>

namespace tavrin {

// A header that is present with an empty value also returns empty; hasHeader tells the two cases
// apart.
QByteArray HttpRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The result holds its own values, so it can outlive the Qt request.
HttpRequest HttpRequest::from(const QHttpServerRequest& request)
{
    HttpRequest result;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: result.method = "GET"; break;
    case QHttpServerRequest::Method::Post: result.method = "POST"; break;
    case QHttpServerRequest::Method::Put: result.method = "PUT"; break;
    case QHttpServerRequest::Method::Delete: result.method = "DELETE"; break;
    case QHttpServerRequest::Method::Head: result.method = "HEAD"; break;
    case QHttpServerRequest::Method::Options: result.method = "OPTIONS"; break;
    case QHttpServerRequest::Method::Patch: result.method = "PATCH"; break;
    // Methods not listed share one name, so a route cannot tell them apart.
    default: result.method = "OTHER"; break;
    }
    // The path comes without the query string and percent-decoded: "/a%20b?x=1" gives "/a b", and
    // x is found in the query field.
    result.path = request.url().path();
    result.query = request.query();
    result.headers = request.headers();
    result.body = request.body();
    result.remoteAddress = request.remoteAddress();
    return result;
}

} // namespace tavrin
