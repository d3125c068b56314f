// Body checks shared by every route that hands a call to Procedures.
#include "Backend/ProcedureRoute.h"

#include "Backend/Procedures.h"
#include "Backend/RequestBody.h"

namespace tavrin::ProcedureRoute {

HttpAnswer answer(Procedures& procedures, const QString& procedure, const HttpRequest& request, const Caller& caller)
{
    json body;
    try {
        body = RequestBody::object(request.body);
    } catch (const RequestError& e) {
        return HttpAnswer::error(e.status(), e.code());
    }
    return HttpAnswer::from(procedures.call(procedure, body, caller));
}

} // namespace tavrin::ProcedureRoute
