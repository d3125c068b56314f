// The shared HTTP side of a procedure call: the body read through RequestBody, then Procedures::call.
// The REST routes and the relay's relayed procedures both answer through it, so both give identical answers.
#pragma once

#include "Backend/Caller.h"
#include "Backend/HttpAnswer.h"
#include "Backend/HttpRequest.h"

#include <functional>

namespace tavrin {

class Procedures;

namespace ProcedureRoute {

// Answers a POST of `procedure` for an already authenticated caller: 413 for an oversized body,
// 400 {"error":"INVALID_REQUEST"} for a body that is not one JSON object, else the procedure's result.
HttpAnswer answer(Procedures& procedures, const QString& procedure, const HttpRequest& request, const Caller& caller);
// The same answer given to `answer`, at once or, for a publish run off the event loop, later.
void answerLater(Procedures& procedures, const QString& procedure, const HttpRequest& request, const Caller& caller,
                 std::function<void(HttpAnswer)> answer);

} // namespace ProcedureRoute
} // namespace tavrin
