// The answer of a remote procedure: an HTTP status and a JSON object body.
#pragma once

#include "Platform/Json/Json.h"

namespace tavrin {

struct ProcedureResult {
    // Listings stop before this many bytes, so an answer stays below the client's 2 MiB limit;
    // what is left out comes with the next call.
    static constexpr qint64 listingBudgetBytes = 1800 * 1024;

    int status = 200;
    json body = json::object();

    static ProcedureResult ok(json body) { return {200, std::move(body)}; }
    // {"error": code} with a non-2xx status.
    static ProcedureResult error(int status, const char* code) { return {status, json{{"error", code}}}; }
    bool succeeded() const { return status >= 200 && status < 300; }
};

} // namespace tavrin
