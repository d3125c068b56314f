// One HTTP answer of the local cloud: always a JSON body with Content-Type application/json.
#pragma once

#include "Backend/ProcedureResult.h"
#include "Platform/Json/Json.h"

#include <QByteArray>
#include <QList>
#include <QPair>

class QHttpServerResponder;

namespace tavrin {

struct HttpAnswer {
    int status = 200;
    QByteArray body = "{}";
    // Extra headers (Set-Cookie, …); Content-Type is always added by write().
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpAnswer json(int status, const tavrin::json& body);
    static HttpAnswer error(int status, const char* code);
    static HttpAnswer from(const ProcedureResult& result);

    void write(QHttpServerResponder& responder) const;
};

} // namespace tavrin
