// Body checks shared by every route that hands a call to Procedures.
#include "Backend/ProcedureRoute.h"

#include "Backend/Procedures.h"
#include "Backend/RequestBody.h"

#include <optional>

namespace tavrin::ProcedureRoute {

namespace {

// The request's body, or the refusal of it.
std::optional<json> body(const HttpRequest& request, HttpAnswer& refusal)
{
    try {
        return RequestBody::object(request.body);
    } catch (const RequestError& e) {
        // Written only on this path, so callers may read the refusal only when the returned
        // optional is empty.
        refusal = HttpAnswer::error(e.status(), e.code());
        return std::nullopt;
    }
}

} // namespace

HttpAnswer answer(Procedures& procedures, const QString& procedure, const HttpRequest& request, const Caller& caller)
{
    HttpAnswer refusal;
    const auto object = body(request, refusal);
    if (!object)
        return refusal;
    // Reached only with a parsed object; statuses such as 403 or 404 come from the procedure's
    // result, not from this layer.
    return HttpAnswer::from(procedures.call(procedure, *object, caller));
}

void answerLater(Procedures& procedures, const QString& procedure, const HttpRequest& request, const Caller& caller,
                 std::function<void(HttpAnswer)> answer)
{
    HttpAnswer refusal;
    const auto object = body(request, refusal);
    if (!object) {
        // A refused body is answered before this function returns, so the callback must be ready
        // to run inside the call.
        answer(std::move(refusal));
        return;
    }
    // The callback is moved into the lambda because the answer may come after this function has
    // returned.
    procedures.callLater(procedure, *object, caller,
                         [answer = std::move(answer)](ProcedureResult result) { answer(HttpAnswer::from(result)); });
}

} // namespace tavrin::ProcedureRoute
