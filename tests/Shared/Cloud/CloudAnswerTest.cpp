// The answer rules that need no network: Server-Timing figures, access-token claims and bodies.
#include "Shared/Cloud/CloudAnswer.h"

#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/ClipboardFailure.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Feeds fixed headers, tokens and bodies to `CloudAnswer` and compares the parsed figures, claims
// or error messages, without any client or server. Tokens are assembled here from a payload of
// choice, so a case can break the claims while the three-piece shape stays intact. Expected
// failures are compared by their text, which separates a token that doesn't fit from an answer
// that can't be read.
QString jwtWith(const QByteArray& payload)
{
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + PairingWire::encode(payload) + QStringLiteral(".c2ln");
}

// An empty result means that nothing was thrown, which is what the "good" case expects. Other
// exception types pass through and fail the test.
QString failure(const auto& call)
{
    try {
        call();
    } catch (const ClipboardFailure& f) {
        return f.errorDescription();
    }
    return {};
}

} // namespace

TEST(CloudAnswerTest, ServerTimingReadsWholeDurationsOnly)
{
    struct Case {
        QByteArray header;
        long neon;
        long room;
    };
    // -1 stands for no usable figure. A fraction or a sign voids the value instead of being cut
    // off, so 12.5 gives -1 and not 12, as does a number too large for the type. Of two `neon`
    // entries the last one counts.
    const QList<Case> cases = {
        {"neon;dur=12, room;dur=3", 12, 3},
        {"neon;dur=12.5", -1, -1},
        {"  room;dur=0 ,neon;dur=40", 40, 0},
        {"neon;dur=1,neon;dur=2", 2, -1},
        {"neon;dur=", -1, -1},
        {"neon;dur=-3, room;dur=+4", -1, -1},
        {"cache;dur=9, neon;desc=x", -1, -1},
        {"neon;dur=99999999999999999999", -1, -1},
        {"", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        const auto timing = CloudAnswer::serverTiming(c.header);
        EXPECT_EQ(timing.neonMs, c.neon);
        EXPECT_EQ(timing.roomMs, c.room);
    }
}

TEST(CloudAnswerTest, TokenClaimsNeedThreePiecesAndTypedClaims)
{
    const QString mismatch = QStringLiteral("账号凭证不匹配，请重新登录");
    const QString unreadable = CloudAnswer::unreadableMessage();
    struct Case {
        const char* name;
        QString token;
        QString message;
    };
    // Only a payload that decodes but isn't JSON is unreadable. Valid JSON of the wrong shape,
    // such as `[1]`, is a mismatch, like a missing or mistyped claim.
    const QList<Case> cases = {
        {"two pieces", QStringLiteral("a.b"), mismatch},
        {"four pieces", QStringLiteral("a.b.c.d"), mismatch},
        {"not base64url", QStringLiteral("a.%%%.c"), mismatch},
        {"not json", jwtWith("not json"), unreadable},
        {"array", jwtWith("[1]"), mismatch},
        {"no sub", jwtWith(R"({"exp":1})"), mismatch},
        {"numeric sub", jwtWith(R"({"sub":1,"exp":1})"), mismatch},
        {"string exp", jwtWith(R"({"sub":"u","exp":"1"})"), mismatch},
        {"good", jwtWith(R"({"sub":"u1","exp":1700000000.5})"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { CloudAnswer::tokenClaims(c.token); }), c.message);
    }
    // Empty pieces don't count: the two leading dots add two of them, and the three pieces that
    // follow are still accepted.
    const auto claims = CloudAnswer::tokenClaims(QStringLiteral("..") + jwtWith(R"({"sub":"u1","exp":17})"));
    EXPECT_EQ(claims.subject, QStringLiteral("u1"));
    EXPECT_EQ(claims.expires, 17);
}

TEST(CloudAnswerTest, ErrorCodesAreStringErrorsOfObjects)
{
    EXPECT_EQ(CloudAnswer::errorCode(R"({"error":"PAIR_EXPIRED"})"), QStringLiteral("PAIR_EXPIRED"));
    EXPECT_FALSE(CloudAnswer::errorCode(R"({"error":3})"));
    EXPECT_FALSE(CloudAnswer::errorCode(R"(["error"])"));
    EXPECT_FALSE(CloudAnswer::errorCode("<html>"));
    EXPECT_FALSE(CloudAnswer::errorCode(""));
    // Input nested far too deep gives no code, just like other unreadable bodies, and doesn't
    // throw.
    EXPECT_FALSE(CloudAnswer::errorCode(QByteArray(5000, '[')));
}

// Answers nest as deep as the decoder allows, and one level more is unreadable.
TEST(CloudAnswerTest, AnswersNestUpToTheDecodersOneDepthLimit)
{
    // The object is the first level and the arrays make up the rest: depth 3 gives `{"a":[[]]}`.
    const auto nested = [](int depth) {
        return "{\"a\":" + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + "}";
    };
    EXPECT_NO_THROW(CloudAnswer::success(nested(Json::maxDepth)));
    EXPECT_EQ(failure([&] { CloudAnswer::success(nested(Json::maxDepth + 1)); }), CloudAnswer::unreadableMessage());
    // Again exactly at the limit, one object and `maxDepth - 1` arrays, so the error code is still
    // found beside the deepest allowed value.
    EXPECT_EQ(CloudAnswer::errorCode(R"({"error":"X","n":)" + QByteArray(Json::maxDepth - 1, '[')
                                     + QByteArray(Json::maxDepth - 1, ']') + "}"),
              QStringLiteral("X"));
}
