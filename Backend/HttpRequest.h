// One HTTP request as the local cloud's routes see it, detached from the Qt server's types.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

class QHttpServerRequest;

namespace tavrin {

struct HttpRequest {
    QByteArray method; // "GET", "POST", …
    QString path;      // URL path, e.g. "/rest/v1/rpc/" and a procedure name
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress remoteAddress;

    // First header with this name, compared case-insensitively; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;

    static HttpRequest from(const QHttpServerRequest& request);
};

} // namespace tavrin
