// HS256 JWTs signed with the installation's secret, and the session cookie's header forms.
#include "Backend/Tokens.h"

#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Json/Json.h"
#include "Platform/Core/Uuid.h"

#include <QDir>

namespace tavrin {

namespace {

constexpr int secretBytes = 32;

QByteArray headerPart()
{
    return Base64::encodeUrl(Json::dump(json{{"alg", "HS256"}, {"typ", "JWT"}})).toLatin1();
}

} // namespace

Tokens::Tokens(QByteArray secret, ServerClock clock)
    : secret_(std::move(secret))
    , clock_(std::move(clock))
{
    if (secret_.size() < secretBytes)
        throw std::invalid_argument("token secret too short");
}

QByteArray Tokens::loadOrCreateSecret(const QString& dataDirectory)
{
    FileProtection::ensureDirectory(dataDirectory);
    const QString path = QDir(dataDirectory).filePath(QStringLiteral("jwt-secret"));
    if (FileProtection::exists(path)) {
        const auto decoded = Base64::decode(QString::fromLatin1(FileProtection::readAll(path).trimmed()));
        if (!decoded || decoded->size() < secretBytes)
            throw std::runtime_error("the token secret file is damaged: " + path.toStdString());
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return *decoded;
    }
    const QByteArray secret = Crypto::randomBytes(secretBytes);
    FileProtection::writeAtomically(path, Base64::encode(secret).toLatin1() + '\n');
    return secret;
}

QString Tokens::sign(const QByteArray& payload) const
{
    const QByteArray signingInput = headerPart() + '.' + Base64::encodeUrl(payload).toLatin1();
    return QString::fromLatin1(signingInput + '.'
                               + Base64::encodeUrl(Crypto::hmacSha256(secret_, signingInput)).toLatin1());
}

QString Tokens::issueSession(const QString& ownerId) const
{
    const qint64 now = clock_() / 1000;
    return sign(Json::dump(json{{"sub", Json::toStd(ownerId)},
                                {"role", "authenticated"},
                                {"iat", now},
                                {"exp", now + sessionLifetimeSeconds}}));
}

QString Tokens::issueAnonymous() const
{
    const qint64 now = clock_() / 1000;
    return sign(Json::dump(json{{"sub", "anon:" + Json::toStd(Uuid::lowerText(Uuid::random()))},
                                {"role", "anon"},
                                {"iat", now},
                                {"exp", now + anonymousLifetimeSeconds}}));
}

std::optional<TokenClaims> Tokens::verify(const QString& token) const
{
    {
        std::lock_guard lock(verifiedMutex_);
        const auto known = verified_.constFind(token);
        if (known != verified_.cend()) {
            if (known->expiresAt * 1000 <= clock_())
                return std::nullopt;
            return *known;
        }
    }
    auto claims = check(token);
    if (claims) {
        std::lock_guard lock(verifiedMutex_);
        if (verified_.size() >= rememberedTokens)
            verified_.clear();
        verified_.insert(token, *claims);
    }
    return claims;
}

std::optional<TokenClaims> Tokens::check(const QString& token) const
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3 || token.size() > 4096)
        return std::nullopt;
    const QByteArray signingInput = parts[0].toLatin1() + '.' + parts[1].toLatin1();
    const auto signature = Base64::decodeUrl(parts[2]);
    if (!signature || !Crypto::constantTimeEqual(*signature, Crypto::hmacSha256(secret_, signingInput)))
        return std::nullopt;
    if (parts[0].toLatin1() != headerPart())
        return std::nullopt;
    const auto payload = Base64::decodeUrl(parts[1]);
    if (!payload)
        return std::nullopt;
    try {
        const json claims = Json::parse(*payload);
        Json::object(claims);
        TokenClaims result;
        result.subject = Json::string(claims, "sub");
        result.role = Json::string(claims, "role");
        result.issuedAt = Json::integer(claims, "iat");
        result.expiresAt = Json::integer(claims, "exp");
        if (result.subject.isEmpty() || result.expiresAt * 1000 <= clock_())
            return std::nullopt;
        if (result.role != QLatin1String("authenticated") && result.role != QLatin1String("anon"))
            return std::nullopt;
        return result;
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

std::optional<TokenClaims> Tokens::verifyBearer(const QByteArray& authorizationHeader) const
{
    static const QByteArray prefix = "Bearer ";
    if (!authorizationHeader.startsWith(prefix))
        return std::nullopt;
    return verify(QString::fromLatin1(authorizationHeader.mid(prefix.size()).trimmed()));
}

std::optional<Caller> Tokens::callerFromBearer(const QByteArray& authorizationHeader) const
{
    const auto claims = verifyBearer(authorizationHeader);
    if (!claims)
        return std::nullopt;
    Caller caller;
    caller.subject = claims->subject;
    if (claims->isAnonymous()) {
        caller.kind = Caller::Kind::Anonymous;
    } else {
        caller.kind = Caller::Kind::Session;
        caller.ownerId = claims->subject;
    }
    return caller;
}

QByteArray Tokens::sessionCookieHeader(const QString& value, qint64 maxAgeSeconds)
{
    return QByteArray(cookieName) + '=' + value.toLatin1() + "; Path=/; Max-Age=" + QByteArray::number(maxAgeSeconds)
        + "; Secure; HttpOnly; SameSite=Lax";
}

std::optional<QString> Tokens::sessionCookieValue(const QByteArray& cookieHeader)
{
    const QByteArray wanted = QByteArray(cookieName) + '=';
    for (const QByteArray& piece : cookieHeader.split(';')) {
        const QByteArray trimmed = piece.trimmed();
        if (trimmed.startsWith(wanted)) {
            const QByteArray value = trimmed.mid(wanted.size());
            if (!value.isEmpty())
                return QString::fromLatin1(value);
        }
    }
    return std::nullopt;
}

} // namespace tavrin
