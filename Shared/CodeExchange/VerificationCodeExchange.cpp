// One pass's code steps on the wire: register, deletions and clear, uploads, the one read and
// what it brings, and the status text the code screens show.
#include "Shared/CodeExchange/VerificationCodeExchange.h"

#include "Platform/Core/Base64.h"
#include "Platform/Core/CancellationError.h"
#include "Shared/Cloud/VerificationAPIError.h"
#include "Shared/Mail/MailCollectorStorage.h"
#include "Shared/Mail/MobileMailCollector.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/CodeExchange/VerificationExchangeWire.h"
#include "Shared/Model/Wire/ProcedureNames.h"
#include "Shared/Verification/VerificationCloudCipher.h"

#include <cmath>
#include <vector>

namespace tavrin {

namespace {

// The account can change while a request is awaited, and one account's answers must not go into
// another's inbox. CancellationError makes synchronize() end the pass without a failure text.
VerificationInboxStore::State ownedInbox(const QString& owner, Date now)
{
    VerificationInboxStore::State state = VerificationInboxStore::read(now);
    if (state.owner != owner)
        throw CancellationError();
    return state;
}

// How an upload ended for the loop over pending codes.
enum class Upload { done, refused, stop };

} // namespace

VerificationCodeExchange::VerificationCodeExchange(Clock& clock, MobileMailCollector& collector)
    : clock_(clock), collector_(collector)
{
}

QCoro::Task<VerificationCodeExchange::Read> VerificationCodeExchange::exchange(VerificationPass pass,
                                                                                std::optional<QString> scope,
                                                                                bool collectMail)
{
    const QString owner = pass.credentials.scopedOwner();
    const bool full = pass.full();

    // Registration, once per scope and instance.
    const QString current = scope.value_or(QString());
    // A second pass with the same scope skips this; a new cookie changes the scope and registers
    // again. Without a scope there is nothing to compare, so each collecting pass registers.
    if (collectMail && full && (registered_ != current || !scope)) {
        const P256PrivateKey collectorKey = MailCollectorStorage::key(owner);
        // Bodies are built before co_await: g++ 12 cannot keep an initializer list across one.
        json registration{{"action", VerificationAction::registerCollector.data()},
                          {"kind", "mobile"},
                          {"collectorVersion", 2},
                          {"platform", "ios"},
                          {"publicKey", Json::toStd(Base64::encode(collectorKey.publicKeyX963()))}};
        co_await pass.call(std::move(registration));
        // Remembered only after the server answered, so a call that throws is repeated on the next
        // pass.
        registered_ = current;
    }

    VerificationInboxStore::State state = ownedInbox(owner, clock_.now());

    if (full) {
        // Each deletion is acknowledged as soon as its own call returns. If the third of five
        // throws, the first two are settled and three remain for the next pass.
        for (const QString& id : state.pendingDeletes) {
            json deletion{{"action", VerificationAction::deleteRecord.data()}, {"id", Json::toStd(id)}};
            co_await pass.call(std::move(deletion));
            VerificationInboxStore::acknowledgeDeletion(owner, id, clock_.now());
        }
        if (state.clear) {
            const VerificationInboxStore::ClearOperation clear = *state.clear;
            json clearing{{"action", VerificationAction::clear.data()}, {"id", Json::toStd(clear.id)}, {"before", clear.before}};
            const json answer = co_await pass.call(std::move(clearing));
            // The limit applied to the inbox is the one the server confirms, not the one sent.
            // Without it the pass ends before apply(), so the clear is not reported as carried
            // out.
            const std::optional<std::int64_t> clearedBefore = VerificationExchangeWire::int64(answer, "clearedBefore");
            if (!clearedBefore)
                throw ClipboardFailure(QStringLiteral("云端清除回执无效"));
            VerificationInboxStore::apply(owner, {}, *clearedBefore, clear.id, {}, clock_.now());
        }
    }

    // Read again because the deletions and the clear may have changed the inbox, and because the
    // owner may have changed during those calls. Uploading from the earlier state could send a
    // code that has just been cleared.
    state = ownedInbox(owner, clock_.now());
    bool failed = false;
    if (full)
        failed = co_await publish(pass, state);
    // Runs even when uploads were refused or broken off, so incoming codes still arrive. The flag
    // goes along because a failed upload also holds the cursor back.
    co_return co_await read(pass, failed);
}

QCoro::Task<bool> VerificationCodeExchange::publish(const VerificationPass& pass,
                                                     const VerificationInboxStore::State& state)
{
    const QString owner = pass.credentials.scopedOwner();
    bool failed = false;
    for (const VerificationCode& record : state.records) {
        // Records that arrived from elsewhere are not pending, and a code may run out while
        // earlier ones are being sent, so validity is checked at each turn.
        if (!state.pendingIDs.contains(record.id) || !record.isValid(clock_.now()))
            continue;
        json body{{"action", VerificationAction::publish.data()}};
        if (record.source == VerificationCode::emailSource) {
            // A mail code is sent only with its mailbox and that mailbox's current fence. When
            // either is lacking it is passed over without counting as a failure; it stays pending,
            // so the status text still says that codes are waiting.
            const auto mailbox = state.pendingMailboxes.find(record.id);
            if (mailbox == state.pendingMailboxes.end())
                continue;
            const std::optional<qint64> fence = collector_.fence(mailbox->second);
            if (!fence)
                continue;
            body["mailbox"] = json{{"id", Json::toStd(mailbox->second)}, {"fence", *fence}};
        }
        body["record"] = VerificationExchangeWire::publishRecord(record, pass.credentials.owner, pass.key);

        Upload outcome = Upload::done;
        try {
            const json answer = co_await pass.call(std::move(body));
            // The server has to name this very record before it stops being pending. Any other
            // answer throws, lands in the last handler below and ends the uploads.
            if (VerificationExchangeWire::text(answer, "accepted") != record.id)
                throw ClipboardFailure(QStringLiteral("验证码上传回执无效"));
            VerificationInboxStore::acknowledge(owner, record.id, clock_.now());
        } catch (const CancellationError&) {
            // Needed ahead of the general handler, which would otherwise turn a cancellation into
            // a mere stop of the uploads.
            throw;
        } catch (const VerificationAPIError& refusal) {
            if (refusal.status() == 410) {
                // Gone on the server: nothing will ever take it, so it stops waiting here.
                VerificationInboxStore::acknowledge(owner, record.id, clock_.now());
                outcome = Upload::refused;
            } else {
                // 400 and 409 concern this one code: it stays pending and the loop goes on. Other
                // statuses end the loop. With four codes, a 409 on the second still lets the third
                // and fourth go out, while a 503 leaves them for a later pass.
                outcome = refusal.status() == 400 || refusal.status() == 409 ? Upload::refused : Upload::stop;
            }
        } catch (...) {
            outcome = Upload::stop;
        }
        if (outcome != Upload::done)
            failed = true;
        if (outcome == Upload::stop)
            break;
    }
    co_return failed;
}

QCoro::Task<VerificationCodeExchange::Read> VerificationCodeExchange::read(const VerificationPass& pass, bool failed)
{
    const QString owner = pass.credentials.scopedOwner();
    json reading{{"action", VerificationAction::read.data()}, {"since", cursor_}};
    json response = co_await pass.call(std::move(reading));
    const std::optional<std::int64_t> clearedBefore = VerificationExchangeWire::int64(response, "clearedBefore");
    // Checked before anything is stored, so an answer of the wrong shape leaves inbox and cursor
    // untouched.
    if (!clearedBefore || !VerificationExchangeWire::arrayOfObjects(response, "records"))
        throw ClipboardFailure(QStringLiteral("云端验证码响应无效"));

    std::vector<VerificationCode> received;
    const std::int64_t nowMs = clock_.now().truncatedUnixMilliseconds();
    for (const json& entry : response.at("records")) {
        const std::optional<QString> id = VerificationExchangeWire::text(entry, "id");
        const std::optional<QString> envelope = VerificationExchangeWire::text(entry, "envelope");
        const std::optional<std::int64_t> receivedAt = VerificationExchangeWire::int64(entry, "receivedAt");
        const std::optional<std::int64_t> expiresAt = VerificationExchangeWire::int64(entry, "expiresAt");
        // One malformed entry does not cost the others: they still reach the inbox, and the flag
        // keeps the cursor in place so that this stretch is read again.
        if (!id || !envelope || !receivedAt || !expiresAt) {
            failed = true;
            continue;
        }
        // An expired entry is no failure, and it is dropped before decryption. Expiry exactly at
        // nowMs counts as expired.
        if (*expiresAt <= nowMs)
            continue;
        try {
            const QByteArray wire = VerificationCloudCipher::open(
                *envelope, pass.key, VerificationExchangeWire::codeAad(pass.credentials.owner, *id));
            const VerificationCode code = VerificationCode::fromWire(wire, clock_.now());
            // The sealed time is in fractional seconds, the listed one in whole milliseconds, so
            // less than 1 ms of difference is rounding. Sealed 1700.0004 s is 1700000.4 ms and
            // matches a listed 1700000; sealed 1700.0 s against a listed 1700001 does not.
            const auto differs = [](Date sealed, std::int64_t listed) {
                return std::abs(sealed.unixSeconds() * 1000.0 - double(listed)) >= 1.0;
            };
            // The id and times outside the envelope must agree with those sealed inside it;
            // otherwise the entry is left out.
            if (code.id != *id || differs(code.receivedAt, *receivedAt) || differs(code.expiresAt, *expiresAt)) {
                failed = true;
                continue;
            }
            received.push_back(code);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            failed = true;
        }
    }
    std::vector<QString> deletedIDs;
    if (const auto deleted = response.find("deletedIDs"); deleted != response.end() && deleted->is_array()) {
        for (const json& id : *deleted) {
            // Entries that are not strings are ignored without marking the read as failed, and so
            // is a missing list.
            if (id.is_string())
                deletedIDs.push_back(Json::fromStd(id.get<std::string>()));
        }
    }
    // Applied even when some entries failed. As the cursor then stays, the next read brings the
    // same records again.
    VerificationInboxStore::apply(owner, received, *clearedBefore, std::nullopt, deletedIDs, clock_.now());

    // A negative number has to be refused because the cursor is unsigned: -1 would become
    // 18446744073709551615. When this throws, the codes above are already in the inbox.
    const auto sequence = response.find("sequence");
    if (sequence == response.end() || !sequence->is_number_integer()
        || (!sequence->is_number_unsigned() && sequence->get<std::int64_t>() < 0))
        throw ClipboardFailure(QStringLiteral("验证码游标缺失"));
    // With the cursor at 40 and a sequence of 52, a clean read continues from 52, while one bad
    // entry or refused upload keeps it at 40.
    if (!failed)
        cursor_ = sequence->get<std::uint64_t>();
    co_return Read{std::move(response), failed};
}

void VerificationCodeExchange::report(const QString& owner, bool failed) const
{
    const VerificationInboxStore::State last = VerificationInboxStore::read(clock_.now());
    // Waiting codes take precedence over failure: a code refused with 409 is still pending, so the
    // text speaks of waiting although failed is set.
    const QString status = !last.pendingIDs.empty() ? QStringLiteral("验证码等待同步")
                         : failed                   ? QStringLiteral("部分验证码处理失败")
                                                    : QStringLiteral("云同步已连接");
    VerificationInboxStore::status(owner, status, clock_.now());
}

} // namespace tavrin
