// The phone's pairing session.
#include "Shared/Cloud/Pairing/PhonePairing.h"

#include "BuildConstants.h"
#include "Platform/Core/CancellationError.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <utility>

namespace tavrin {

namespace {

// Takes a phone from scanned text to an installed recovery key. join checks the code, sends this
// phone's public keys and refuses an answer that does not echo them. After that select, confirm
// and tick start with a signed request whose answer goes through accept into row_, and advance
// reads row_ to pick the next step. working_ turns away a second user step and new polls, pollID_
// a second poll, progressing_ a second advance. Coroutines copy alive_ before they wait, because
// the session may be destroyed meanwhile.
const QString mismatchMessage = QStringLiteral("配对信息不匹配，请重新扫码");

// Clears a flag when the step it guards ends, unless the session is gone by then.
class FlagScope {
public:
    FlagScope(std::shared_ptr<bool> alive, bool& flag) : alive_(std::move(alive)), flag_(flag) { flag_ = true; }
    ~FlagScope()
    {
        // flag_ refers to a member of the session, so the shared alive_ copy has to be read before
        // the reference is touched.
        if (*alive_)
            flag_ = false;
    }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    std::shared_ptr<bool> alive_;
    bool& flag_;
};

// Throws instead of returning, so the coroutines awaiting the step unwind too and do not go on
// with a destroyed session.
void ensureAlive(const std::shared_ptr<bool>& alive)
{
    if (!*alive)
        throw CancellationError();
}

// A side missing from the map counts as unconfirmed, the same as an explicit false.
bool isTrue(const std::map<QString, bool>& confirmations, const char* side)
{
    const auto it = confirmations.find(QString::fromLatin1(side));
    return it != confirmations.end() && it->second;
}

} // namespace

PhonePairing::ScannedCode PhonePairing::scan(const QString& text, std::int64_t nowMs)
{
    const QString notACode = QStringLiteral("这不是剪贴板连接二维码");
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > maximumCodeBytes)
        throw ClipboardFailure::unavailable(notACode);
    ScannedCode code;
    try {
        code.qr = PairingQR::fromJson(Json::parse(utf8));
    } catch (const DecodeError&) {
        // Any other QR code (a link, a ticket): told as such, not in the JSON parser's words.
        throw ClipboardFailure::unavailable(notACode);
    }
    const PairingQR& qr = code.qr;
    // The expiry is exclusive: with expiresAt 1000, a scan at 999 passes and one at 1000 is
    // refused.
    if (qr.v != 2 || qr.environment != CloudProtocol::environment() || nowMs >= qr.expiresAt)
        throw ClipboardFailure::unavailable(QStringLiteral("二维码已过期、版本不兼容或来自其他环境，请更新两端并刷新"));
    // The decoded bytes are dropped; the call is made for its check, and qr keeps the text form.
    PairingWire::decode(qr.pairId, 32);
    // 65 bytes is the length of an uncompressed X9.63 P-256 point, but the right length alone does
    // not make a valid key.
    if (!P256::isValidPublicKey(PairingWire::decode(qr.desktopPublicKey, 65)))
        throw ClipboardFailure::unavailable(QStringLiteral("扫码数据格式无效"));
    code.bootstrap = PairingWire::decode(qr.bootstrap, 32);
    return code;
}

// Key pairs and token are new for each session. publicKey_ and signingKey_ are computed from
// exchange_ and signing_, so the class must keep declaring those two first.
PhonePairing::PhonePairing(PairingCalls& api, Clock& clock, ScannedCode code, QString device)
    : api_(api)
    , clock_(clock)
    , qr_(std::move(code.qr))
    , bootstrap_(std::move(code.bootstrap))
    , device_(std::move(device))
    , exchange_(P256PrivateKey::generate())
    , signing_(P256PrivateKey::generate())
    , token_(PairingWire::encode(PairingWire::random()))
    , publicKey_(PairingWire::encode(exchange_.publicKeyX963()))
    , signingKey_(PairingWire::encode(signing_.publicKeyX963()))
{
}

PhonePairing::~PhonePairing()
{
    *alive_ = false;
}

QCoro::Task<std::unique_ptr<PhonePairing>> PhonePairing::join(QString text, PairingCalls& api, QString device,
                                                             Clock& clock)
{
    ScannedCode code = scan(text, clock.now().truncatedUnixMilliseconds());
    // This coroutine owns the session until co_return, so a failed request or a refused answer
    // destroys it together with its keys.
    std::unique_ptr<PhonePairing> session(new PhonePairing(api, clock, std::move(code), device));

    json body = co_await api.pairingPrepare(device);
    body["id"] = Json::toStd(session->qr_.pairId);
    body["joinSecret"] = Json::toStd(PairingWire::joinSecret(session->bootstrap_));
    body["publicKey"] = Json::toStd(session->publicKey_);
    body["signingKey"] = Json::toStd(session->signingKey_);
    body["tokenHash"] = Json::toStd(PairingWire::tokenHash(session->token_));
    PairingRecord answer = co_await api.pairingRequest(PairingPath::join, std::move(body), session->signing_);

    const PairingQR& qr = session->qr_;
    // The answer must match both the scanned code (id, expiry, desktop key) and what was just sent
    // (device, both phone keys); otherwise the exchange could run against another party's key.
    if (answer.id != qr.pairId || answer.expiresAt != qr.expiresAt || answer.desktop.publicKey != qr.desktopPublicKey
        || !answer.phone || answer.phone->deviceId != device || answer.phone->publicKey != session->publicKey_
        || answer.phone->signingKey != session->signingKey_)
        throw ClipboardFailure::unavailable(mismatchMessage);
    session->row_ = std::move(answer);
    co_return session;
}

json PhonePairing::body() const
{
    json o = json::object();
    o["id"] = Json::toStd(qr_.pairId);
    o["side"] = "phone";
    return o;
}

std::int64_t PhonePairing::nowMs() const
{
    return clock_.now().truncatedUnixMilliseconds();
}

void PhonePairing::accept(const PairingRecord& record)
{
    // A server that swaps in keys of its own after the join would be handed the recovery key:
    // every record must still be this pairing and name this phone's keys as the join sent them.
    if (record.id != qr_.pairId || !record.phone || record.phone->deviceId != device_
        || record.phone->publicKey != publicKey_ || record.phone->signingKey != signingKey_) {
        mismatched_ = true;
        closed_ = true;
        receivedKey_.reset();
        outgoing_.reset();
        token_.clear();
        throw ClipboardFailure::unavailable(mismatchMessage);
    }
    const std::int64_t incoming = record.revision.value_or(0);
    const std::int64_t held = row_.revision.value_or(0);
    // Answers to a poll and to a user step can arrive out of order, so older ones are dropped:
    // with revision 5 held, 4 is ignored while 5 and 6 are taken. A missing revision counts as 0,
    // and is taken while the held row has none either.
    if (row_.revision ? incoming < held : incoming < 0)
        return;
    row_ = record;
    changed();
}

void PhonePairing::setWorking(bool value)
{
    if (working_ == value)
        return;
    working_ = value;
    changed();
}

void PhonePairing::setCompleted()
{
    if (completed_)
        return;
    completed_ = true;
    changed();
}

QCoro::Task<void> PhonePairing::send(QString path, json b)
{
    const auto alive = alive_;
    const PairingRecord answer = co_await api_.pairingRequest(std::move(path), std::move(b), signing_);
    ensureAlive(alive);
    accept(answer);
}

QCoro::Task<void> PhonePairing::guarded(std::function<QCoro::Task<void>()> step, std::function<void()> settle)
{
    const auto alive = alive_;
    // Holding the exception gives success and failure one path through settle, so the flag or poll
    // slot is free again before the caller sees the error.
    std::exception_ptr failure;
    try {
        co_await step();
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive)
        settle();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> PhonePairing::select(QString source)
{
    // A call during another user step or after close returns quietly, with nothing sent and no
    // error.
    if (working_ || closed_)
        co_return;
    setWorking(true);
    const auto step = [this, source] {
        json b = body();
        b["source"] = Json::toStd(source);
        return send(PairingPath::select, std::move(b));
    };
    const auto idle = [this] { setWorking(false); };
    co_await guarded(step, idle);
}

QCoro::Task<void> PhonePairing::confirm()
{
    if (working_ || closed_)
        co_return;
    setWorking(true);
    // Named, not temporaries of the co_await: gcc 12 destroys such a lambda's captures twice.
    const auto step = [this]() -> QCoro::Task<void> {
        const auto alive = alive_;
        json b = body();
        b["hello"] = Json::toStd(PairingWire::hello(qr_, row_));
        co_await send(PairingPath::confirm, std::move(b));
        co_await advance();
        ensureAlive(alive);
        // Frees the slot even if an earlier tick is still waiting, so polling can resume at once.
        pollID_.reset();
    };
    const auto idle = [this] { setWorking(false); };
    co_await guarded(step, idle);
}

QCoro::Task<void> PhonePairing::tick()
{
    if (working_ || pollID_ || closed_ || completed_)
        co_return;
    // The id tells this poll from a later one: if confirm frees the slot and poll B takes it, poll
    // A finishing late finds B's id and leaves it set.
    const QUuid poll = QUuid::createUuid();
    pollID_ = poll;
    const auto step = [this]() -> QCoro::Task<void> {
        co_await send(PairingPath::state, body());
        // Runs even when accept dropped the answer as outdated; it then works from the row already
        // held.
        co_await advance();
    };
    // A newer poll may have taken the slot meanwhile.
    const auto settle = [this, poll] {
        if (pollID_ == poll)
            pollID_.reset();
    };
    co_await guarded(step, settle);
}

QCoro::Task<void> PhonePairing::advance()
{
    // A poll in flight and a confirm can both get here; the second leaves at once, so overlapping
    // runs do not send or install the key twice.
    if (progressing_ || closed_ || completed_)
        co_return;
    const auto alive = alive_;
    FlagScope progressing(alive, progressing_);

    // Points into row_, which accept replaces, so it must not be used after a send. The blocks
    // further down read row_.decision afresh for that reason.
    const PairingDecision* decision = row_.decision ? &*row_.decision : nullptr;
    if (row_.state == QLatin1String("cancelled"))
        throw ClipboardFailure::unavailable(QStringLiteral("电脑已取消配对，请重新扫码"));
    if (decision && decision->kind == QLatin1String("blocked"))
        throw ClipboardFailure::unavailable(QStringLiteral("至少一端需要先登录并完成云端密钥认证"));
    if (decision && decision->kind == QLatin1String("noop")) {
        setCompleted();
        co_return;
    }
    // Tested before the expiry, so a late poll can still install from a consumed pairing. If
    // install failed after finish went through, a later tick that finds the record consumed tries
    // again here.
    if (row_.state == QLatin1String("consumed")) {
        if (decision && decision->target == QLatin1String("phone")) {
            co_await install();
            ensureAlive(alive);
        }
        setCompleted();
        co_return;
    }
    if (nowMs() >= row_.expiresAt)
        throw ClipboardFailure::unavailable(QStringLiteral("二维码已过期，请刷新"));
    // Returning without an error leaves it to a later tick to look again.
    if (!isTrue(row_.confirmations, "desktop") || !isTrue(row_.confirmations, "phone"))
        co_return;

    if (row_.decision && row_.decision->source == QLatin1String("phone") && !row_.envelope) {
        // The sealed envelope is kept, so after a failed send the next tick posts the same one
        // without fetching the key again.
        if (!outgoing_) {
            const std::optional<QString> key = co_await api_.pairingRecoveryKey();
            ensureAlive(alive);
            if (!key)
                throw ClipboardFailure::unavailable(QStringLiteral("请先完成云端密钥认证"));
            outgoing_ = PairingWire::seal(*key, exchange_, qr_, row_);
        }
        // The session may have been closed while the recovery key was fetched; the envelope must
        // not go out then.
        if (closed_)
            co_return;
        json b = body();
        b["envelope"] = outgoing_->toJson();
        co_await send(PairingPath::key, std::move(b));
    }

    if (row_.decision && row_.decision->target == QLatin1String("phone") && row_.envelope) {
        // Opened before finish is sent: if open throws, the server is not told that this phone is
        // done.
        receivedKey_ = PairingWire::open(exchange_, qr_, row_);
        if (closed_)
            co_return;
        co_await send(PairingPath::finish, body());
        co_await install();
        ensureAlive(alive);
        setCompleted();
    }
}

QCoro::Task<void> PhonePairing::install()
{
    if (closed_)
        throw CancellationError();
    // receivedKey_ is empty when this session first sees the record already consumed, so the
    // envelope in row_ is opened instead. The local copy survives a close() that resets
    // receivedKey_ during the call.
    const QString key = receivedKey_ ? *receivedKey_ : PairingWire::open(exchange_, qr_, row_);
    co_await api_.pairingInstall(qr_.pairId, key, token_, signing_);
}

QCoro::Task<void> PhonePairing::close()
{
    const auto alive = alive_;
    // Set before the cancel is awaited, so ticks and user steps arriving meanwhile do nothing.
    closed_ = true;
    if (row_.state == QLatin1String("pending") && !mismatched_) {
        // The cancel is best effort: its failure is swallowed so that the wiping below still
        // happens.
        try {
            co_await api_.pairingRequest(PairingPath::cancel, body(), signing_);
        } catch (...) {
        }
        if (!*alive)
            co_return;
    }
    receivedKey_.reset();
    outgoing_.reset();
    token_.clear();
}

} // namespace tavrin
