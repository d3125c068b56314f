// The mailbox-list step of a pass, run by the app only: the local outbox goes out as
// "mail-write" requests, and the server's list comes back as the summaries the mailbox screen shows.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/CodeExchange/VerificationPass.h"

#include <QCoro/QCoroTask>

#include <cstdint>

namespace tavrin::VerificationMailboxUpload {

// Sends the outbox of the pass's owner against `response`, the pass's read answer, and returns
// the latest read answer; the reads after a write continue from `cursor`. A failed write stops the
// outbox and becomes its error text; a list that cannot be read throws.
QCoro::Task<json> upload(VerificationPass pass, json response, std::uint64_t cursor);

} // namespace tavrin::VerificationMailboxUpload
