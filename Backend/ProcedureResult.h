// The answer of a remote procedure: an HTTP status and a JSON object body.
#pragma once

#include "Platform/Json.h"

namespace tavrin {

struct ProcedureResult {
    int status = 200;
    json body = json::object();

    static ProcedureResult ok(json body) { return {200, std::move(body)}; }
    // {"error": code} with a non-2xx status.
    static ProcedureResult error(int status, const char* code) { return {status, json{{"error", code}}}; }
    bool succeeded() const { return status >= 200 && status < 300; }
};

} // namespace tavrin
