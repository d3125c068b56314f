// JSON answers written through the Qt server's responder.
#include "Backend/HttpAnswer.h"

#include <QHttpServerResponder>

namespace tavrin {

HttpAnswer HttpAnswer::json(int status, const tavrin::json& body)
{
    HttpAnswer answer;
    answer.status = status;
    // An array, string or null body is replaced by {}, so clients can rely on parsing an object.
    answer.body = Json::dump(body.is_object() ? body : tavrin::json::object());
    return answer;
}

HttpAnswer HttpAnswer::error(int status, const char* code)
{
    return json(status, tavrin::json{{"error", code}});
}

HttpAnswer HttpAnswer::from(const ProcedureResult& result)
{
    return json(result.status, result.body);
}

void HttpAnswer::write(QHttpServerResponder& responder) const
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
    responder.writeHeader("Content-Type", "application/json");
    // Counts bytes, not characters, which is what HTTP requires for UTF-8 text.
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    // The headers are a list, so one name may occur twice, as with two Set-Cookie lines. They must
    // all precede writeBody.
    for (const auto& [key, value] : headers)
        responder.writeHeader(key, value);
    responder.writeBody(body);
}

} // namespace tavrin
