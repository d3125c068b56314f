// E-mail code sign-in: codes are stored hashed, single use, time-limited and attempt-limited.
#include "Backend/AuthService.h"

#include "Backend/RequestBody.h"

#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Json/Json.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

namespace tavrin {

namespace {

// Accounts are keyed by the address with its case folded; the address itself is kept as first typed.
QString addressKey(const QString& email)
{
    return email.toLower();
}

// Checks shape only: something on both sides of a single @, and 254 characters at most. "a@b"
// passes, while "a@b@c" and "a b@c" do not.
bool isPlausibleAddress(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s\\x00-\\x1f]+@[^@\\s\\x00-\\x1f]+$"));
    return email.size() <= 254 && pattern.match(email).hasMatch();
}

// The address key is hashed along with the digits, so the same code issued to two addresses is
// stored as two different hashes. sendCode and signIn must both build the hash here, from the
// folded key, or no code would ever match.
QString codeHash(const QString& key, const QString& code)
{
    return PairingWire::hash((key + QLatin1Char(':') + code).toUtf8());
}

// auth_sessions holds this hash, not the cookie value. signIn, sessionOwner and signOut all look
// rows up through it, so changing it would orphan the sessions already stored.
QString tokenHash(const QString& value)
{
    return PairingWire::hash(value.toUtf8());
}

QString randomCode()
{
    const QByteArray bytes = Crypto::randomBytes(4);
    // The bytes are joined with the first one highest. Each passes through quint8 because a plain
    // char may be signed: 0xFF would then widen to 0xFFFFFFFF and overwrite the bits of the other
    // bytes.
    const quint32 n = (quint32(quint8(bytes[0])) << 24) | (quint32(quint8(bytes[1])) << 16)
        | (quint32(quint8(bytes[2])) << 8) | quint32(quint8(bytes[3]));
    // The remainder lies between 0 and 999999 and is padded with zeros, so 42 becomes "000042".
    // signIn accepts exactly six digits, so the padding is required.
    return QStringLiteral("%1").arg(n % 1'000'000u, 6, 10, QLatin1Char('0'));
}

} // namespace

// The database and the tokens are held by reference and must outlive the service. The outbox
// folder is prepared here because deliver writes into it without checking.
AuthService::AuthService(Database& database, Tokens& tokens, ServerClock clock, QString outboxDirectory)
    : database_(database)
    , tokens_(tokens)
    , clock_(std::move(clock))
    , outbox_(std::move(outboxDirectory))
{
    FileProtection::ensureDirectory(outbox_);
}

// Each statement does nothing when its table or index exists, so the list can be run at every
// start. With email_key as its primary key, auth_codes holds at most one code per address, which
// the upsert in sendCode relies on. Sessions are keyed by token hash, so one user can have several
// at once.
QStringList AuthService::schema()
{
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS auth_users (id TEXT PRIMARY KEY, email_key TEXT NOT NULL UNIQUE, "
                       "email TEXT NOT NULL, created_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS auth_codes (email_key TEXT PRIMARY KEY, code_hash TEXT NOT NULL, "
                       "sent_at BIGINT NOT NULL, expires_at BIGINT NOT NULL, wrong_attempts INTEGER NOT NULL, "
                       "used INTEGER NOT NULL)"),
        // Wrong tries per address, across codes: a new code does not buy new guesses.
        QStringLiteral("CREATE TABLE IF NOT EXISTS auth_backoff (email_key TEXT PRIMARY KEY, failures INTEGER NOT NULL, "
                       "blocked_until BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS auth_sessions (token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
                       "created_at BIGINT NOT NULL, expires_at BIGINT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS auth_codes_by_expiry ON auth_codes (expires_at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS auth_sessions_by_expiry ON auth_sessions (expires_at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS auth_backoff_by_time ON auth_backoff (blocked_until)"),
    };
}

// A route is a path together with its method, so a known path called with the wrong method also
// ends in the 404.
HttpAnswer AuthService::handle(const QString& subpath, const HttpRequest& request)
{
    try {
        if (subpath == AuthRoute::sendCode && request.method == "POST")
            return sendCode(request);
        if (subpath == AuthRoute::signIn && request.method == "POST")
            return signIn(request);
        if (subpath == AuthRoute::token && request.method == "GET")
            return token(request);
        if (subpath == AuthRoute::anonymousToken && request.method == "GET")
            return anonymousToken();
        if (subpath == AuthRoute::signOut && request.method == "POST")
            return signOut(request);
        return HttpAnswer::error(404, "NOT_FOUND");
    } catch (const RequestError& e) {
        return HttpAnswer::error(e.status(), e.code());
    } catch (const std::exception& e) {
        // The reason goes to the log only; the client gets a general code.
        qCWarning(lcBackend).noquote() << Log::line("auth_failed", {{"path", subpath}, {"reason", QString::fromUtf8(e.what())}});
        return HttpAnswer::error(500, "INTERNAL_ERROR");
    }
}

HttpAnswer AuthService::sendCode(const HttpRequest& request)
{
    const json body = RequestBody::object(request.body);
    const json* email = Json::member(body, "email");
    const json* type = Json::member(body, "type");
    // "type" may be left out, but when it is present it must be "sign-in".
    if (!email || !email->is_string() || (type && (!type->is_string() || *type != "sign-in")))
        return HttpAnswer::error(400, "INVALID_REQUEST");
    const QString address = Json::fromStd(email->get<std::string>());
    if (!isPlausibleAddress(address))
        return HttpAnswer::error(400, "INVALID_EMAIL");

    const QString key = addressKey(address);
    const qint64 now = clock_();
    const QString code = randomCode();
    bool tooSoon = false;
    database_.transaction([&] {
        // Servers sharing a database check and count one address's codes one at a time.
        database_.serialize(QStringLiteral("auth:") + key);
        const auto row = database_.one(QStringLiteral("SELECT sent_at FROM auth_codes WHERE email_key = ?"), {key});
        // With a cooldown of 60000 ms, a code sent at 100000 blocks a new one at 159999 and allows
        // it at 160000. Returning here leaves the stored row alone, so the earlier code still
        // works.
        if (row && now - row->at(0).toLongLong() < resendCooldownMs) {
            tooSoon = true;
            return;
        }
        // The new code overwrites the address's previous one, which stops working at once. The
        // tries on the code start again from zero, while auth_backoff is left as it is.
        database_.exec(QStringLiteral("INSERT INTO auth_codes (email_key, code_hash, sent_at, expires_at, wrong_attempts, used) "
                                      "VALUES (?, ?, ?, ?, 0, 0) ON CONFLICT (email_key) DO UPDATE SET "
                                      "code_hash = excluded.code_hash, sent_at = excluded.sent_at, "
                                      "expires_at = excluded.expires_at, wrong_attempts = 0, used = 0"),
                       {key, codeHash(key, code), QVariant::fromValue<qlonglong>(now),
                        QVariant::fromValue<qlonglong>(now + codeLifetimeMs)});
    });
    if (tooSoon)
        return HttpAnswer::error(429, "TOO_MANY_REQUESTS");
    // Delivery comes after the transaction, so a code whose row could not be stored is never
    // handed out.
    deliver(address, code);
    return HttpAnswer::json(200, json{{"success", true}});
}

void AuthService::deliver(const QString& email, const QString& code)
{
    const qint64 now = clock_();
    const json message{{"to", Json::toStd(email)}, {"code", Json::toStd(code)}, {"sentAt", now}};
    // Named by time and a random suffix so files sort by sending order and never collide.
    const QString name = QStringLiteral("%1-%2.json").arg(now, 13, 10, QLatin1Char('0'))
                             .arg(QString::fromLatin1(Crypto::randomBytes(4).toHex()));
    FileProtection::writeAtomically(QDir(outbox_).filePath(name), Json::dump(message) + '\n');
    // A code's message is of no use once the code has expired; names sort by sending time.
    QDir outbox(outbox_);
    const QStringList files = outbox.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    // The first 13 characters of a name are its sending time, and the list runs from oldest to
    // newest, so the loop can stop at the first file that is still fresh. At most 100 files go per
    // call, which bounds the work of one request. A name that does not start with a number reads
    // as 0 and counts as expired.
    for (qsizetype i = 0; i < files.size() && i < 100 && files[i].left(13).toLongLong() < now - codeLifetimeMs; ++i)
        outbox.remove(files[i]);
    qCInfo(lcBackend).noquote() << Log::line("otp_sent", {{"email", email}, {"code", code}, {"outbox", name}});
}

HttpAnswer AuthService::signIn(const HttpRequest& request)
{
    const json body = RequestBody::object(request.body);
    const json* email = Json::member(body, "email");
    const json* otp = Json::member(body, "otp");
    if (!email || !email->is_string() || !otp || !otp->is_string())
        return HttpAnswer::error(400, "INVALID_REQUEST");
    const QString address = Json::fromStd(email->get<std::string>());
    const QString code = Json::fromStd(otp->get<std::string>());
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    if (!isPlausibleAddress(address))
        return HttpAnswer::error(400, "INVALID_EMAIL");

    const QString key = addressKey(address);
    const qint64 now = clock_();
    // The transaction only records what happened, and the HTTP answer is chosen after it. Wrong is
    // the starting value, so nothing counts as accepted unless the last step is reached.
    enum class Outcome { Accepted, Wrong, Locked } outcome = Outcome::Wrong;
    QString userId;
    QString userEmail;
    QString cookie;
    database_.transaction([&] {
        database_.serialize(QStringLiteral("auth:") + key);
        const auto backoff = database_.one(QStringLiteral("SELECT blocked_until FROM auth_backoff WHERE email_key = ?"), {key});
        // During a block even the right code is refused, and the try is not counted, so asking
        // again does not lengthen the block.
        if (backoff && backoff->at(0).toLongLong() > now) {
            outcome = Outcome::Locked;
            return;
        }
        const auto row = database_.one(
            QStringLiteral("SELECT code_hash, expires_at, wrong_attempts, used FROM auth_codes WHERE email_key = ?"), {key});
        // No code, a used code and an expired code all get the same answer as a wrong one, and
        // none of them counts as a failure. A code is already expired at the very millisecond of
        // expires_at.
        if (!row || row->at(3).toInt() != 0 || row->at(1).toLongLong() <= now) {
            outcome = Outcome::Wrong;
            return;
        }
        // This limit belongs to the one code; sendCode resets it by storing a new one.
        if (row->at(2).toInt() >= maxWrongAttempts) {
            outcome = Outcome::Locked;
            return;
        }
        // A malformed code fails here rather than in the request checks above, so it is counted as
        // a wrong try too. The comparison takes constant time so that its duration does not show
        // how much of the hash matched.
        const bool matches = sixDigits.match(code).hasMatch()
            && Crypto::constantTimeEqual(codeHash(key, code).toLatin1(), row->at(0).toString().toLatin1());
        if (!matches) {
            database_.exec(QStringLiteral("UPDATE auth_codes SET wrong_attempts = wrong_attempts + 1 WHERE email_key = ?"), {key});
            countFailure(key, now);
            outcome = Outcome::Wrong;
            return;
        }
        // Marking the code used shares a transaction with creating the session, and the address is
        // serialized, so two simultaneous requests cannot both spend it.
        database_.exec(QStringLiteral("UPDATE auth_codes SET used = 1 WHERE email_key = ?"), {key});
        // Success forgets earlier failures, so the back-off counts only wrong tries since the last
        // sign-in.
        database_.exec(QStringLiteral("DELETE FROM auth_backoff WHERE email_key = ?"), {key});
        const auto user = database_.one(QStringLiteral("SELECT id, email FROM auth_users WHERE email_key = ?"), {key});
        // A returning user keeps the id and the spelling of the address stored at first sign-in,
        // whatever capitals were typed this time.
        if (user) {
            userId = user->at(0).toString();
            userEmail = user->at(1).toString();
        } else {
            userId = Uuid::lowerText(Uuid::random());
            userEmail = address;
            database_.exec(QStringLiteral("INSERT INTO auth_users (id, email_key, email, created_at) VALUES (?, ?, ?, ?)"),
                           {userId, key, userEmail, QVariant::fromValue<qlonglong>(now)});
        }
        // The raw value leaves only in the Set-Cookie header below; the database gets its hash.
        cookie = Base64::encodeUrl(Crypto::randomBytes(32));
        database_.exec(QStringLiteral("INSERT INTO auth_sessions (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)"),
                       {tokenHash(cookie), userId, QVariant::fromValue<qlonglong>(now),
                        QVariant::fromValue<qlonglong>(now + Tokens::cookieLifetimeSeconds * 1000)});
        outcome = Outcome::Accepted;
    });
    // A wrong try is counted even though the answer is an error, so the update above must be committed.
    if (outcome == Outcome::Locked)
        return HttpAnswer::error(429, "TOO_MANY_ATTEMPTS");
    if (outcome == Outcome::Wrong)
        return HttpAnswer::error(400, "INVALID_OTP");

    qCInfo(lcBackend).noquote() << Log::line("signed_in", {{"user", userId}});
    HttpAnswer answer = HttpAnswer::json(200, json{{"user", {{"id", Json::toStd(userId)}, {"email", Json::toStd(userEmail)}}}});
    answer.headers.append({"Set-Cookie", Tokens::sessionCookieHeader(cookie)});
    return answer;
}

// The count is read and then written back, so this must run inside signIn's serialized
// transaction. Otherwise two tries could read the same number and one would be lost.
void AuthService::countFailure(const QString& key, qint64 now)
{
    const auto row = database_.one(QStringLiteral("SELECT failures FROM auth_backoff WHERE email_key = ?"), {key});
    const int failures = (row ? row->at(0).toInt() : 0) + 1;
    qint64 blockedUntil = 0;
    if (failures >= maxWrongAttempts) {
        // One minute after the fifth wrong try, doubling with every further one, up to an hour.
        const int doublings = std::min(failures - maxWrongAttempts, 6);
        // The fifth failure blocks for 60000 ms, the sixth for 120000 and the tenth for 1920000.
        // The eleventh would give 3840000 and is cut to 3600000. Limiting the doublings to 6 also
        // keeps the shift from overflowing as failures grow.
        blockedUntil = now + std::min(backoffBaseMs << doublings, backoffMaxMs);
    }
    // Below five failures blocked_until is 0, which is never in the future. The count outlives a
    // block, so the next wrong try after it blocks again at once.
    database_.exec(QStringLiteral("INSERT INTO auth_backoff (email_key, failures, blocked_until) VALUES (?, ?, ?) "
                                  "ON CONFLICT (email_key) DO UPDATE SET failures = excluded.failures, "
                                  "blocked_until = excluded.blocked_until"),
                   {key, failures, QVariant::fromValue<qlonglong>(blockedUntil)});
}

// A missing cookie, an unknown one and an expired session all give an empty result. The expiry set
// at sign-in is not extended by use.
std::optional<QString> AuthService::sessionOwner(const HttpRequest& request)
{
    const auto cookie = Tokens::sessionCookieValue(request.header("Cookie"));
    if (!cookie)
        return std::nullopt;
    const auto row = database_.one(QStringLiteral("SELECT user_id, expires_at FROM auth_sessions WHERE token_hash = ?"),
                                   {tokenHash(*cookie)});
    if (!row || row->at(1).toLongLong() <= clock_())
        return std::nullopt;
    return row->at(0).toString();
}

// Trades the session cookie for a session JWT, which the procedure routes expect as their bearer
// token.
HttpAnswer AuthService::token(const HttpRequest& request)
{
    const auto owner = sessionOwner(request);
    if (!owner)
        return HttpAnswer::error(401, "INVALID_LOGIN");
    return HttpAnswer::json(200, json{{"token", Json::toStd(tokens_.issueSession(*owner))}});
}

HttpAnswer AuthService::anonymousToken()
{
    return HttpAnswer::json(200, json{{"token", Json::toStd(tokens_.issueAnonymous())}});
}

HttpAnswer AuthService::signOut(const HttpRequest& request)
{
    // Only the session of this cookie ends; the user's other sessions stay. Without a cookie, or
    // with one already removed, the answer is still success, so signing out twice does no harm.
    if (const auto cookie = Tokens::sessionCookieValue(request.header("Cookie")))
        database_.exec(QStringLiteral("DELETE FROM auth_sessions WHERE token_hash = ?"), {tokenHash(*cookie)});
    HttpAnswer answer = HttpAnswer::json(200, json{{"success", true}});
    answer.headers.append({"Set-Cookie", Tokens::sessionCookieHeader(QString(), 0)});
    return answer;
}

} // namespace tavrin
