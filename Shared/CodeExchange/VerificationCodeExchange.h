// The code steps of one pass: this device's collector registration, the deletions and the clear
// made here, the upload of codes captured here and the one read of what other devices sent, and
// the status text the code screens show afterwards. Keeps the stream position between passes.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Json/Json.h"
#include "Shared/CodeExchange/VerificationPass.h"
#include "Shared/Verification/VerificationInboxStore.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

namespace tavrin {

class MobileMailCollector;

class VerificationCodeExchange {
public:
    // What the read brought: the answer the later steps of the pass go on with, and whether
    // anything of the pass failed so far.
    struct Read {
        json response;
        bool failed = false;
    };

    VerificationCodeExchange(Clock& clock, MobileMailCollector& collector);

    // Where the next read continues in the account's stream.
    std::uint64_t cursor() const { return cursor_; }
    // A new client reads the stream from its start.
    void restart() { cursor_ = 0; }

    // Registers the collector key once per `scope` (that of the pass's client) when `collectMail`,
    // then deletions and clear, uploads and the read. Throws to end the pass; CancellationError
    // when the inbox has changed owner.
    QCoro::Task<Read> exchange(VerificationPass pass, std::optional<QString> scope, bool collectMail);
    // The status text for a pass that ran to its end.
    void report(const QString& owner, bool failed) const;

private:
    // Sends the pending codes of this device in inbox order; true when one was refused or the
    // uploads stopped early.
    QCoro::Task<bool> publish(const VerificationPass& pass, const VerificationInboxStore::State& state);
    // The one read: what it brings goes into the inbox, and the cursor moves on unless something failed.
    QCoro::Task<Read> read(const VerificationPass& pass, bool failed);

    Clock& clock_;
    MobileMailCollector& collector_;
    std::uint64_t cursor_ = 0;
    // The scope the collector key was last registered for.
    QString registered_;
};

} // namespace tavrin
