// Body checks shared by every route that hands a call to Procedures.
#include "Backend/ProcedureRoute.h"

#include "Backend/Procedures.h"

namespace tavrin::ProcedureRoute {

HttpAnswer answer(Procedures& procedures, const QString& procedure, const HttpRequest& request, const Caller& caller)
{
    if (request.body.size() > maxRequestBytes)
        return HttpAnswer::error(413, "INVALID_REQUEST");
    json body;
    try {
        body = Json::parse(request.body);
    } catch (const DecodeError&) {
        return HttpAnswer::error(400, "INVALID_REQUEST");
    }
    if (!body.is_object())
        return HttpAnswer::error(400, "INVALID_REQUEST");
    return HttpAnswer::from(procedures.call(procedure, body, caller));
}

} // namespace tavrin::ProcedureRoute
