// The pairing wire checked against the rules themselves: canonical JSON bytes, base64url forms,
// the pairing context, the recovery-key envelope between two real key pairs and request signatures.
#include "Shared/Cloud/Pairing/PairingWire.h"

#include "BuildConstants.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/ClipboardFailure.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tavrin {
namespace {

// The length is passed explicitly, so the copy does not stop at a zero byte and the view need not
// be zero-terminated.
QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// These build constants are shared by the fixture and the hand-written checks below. fromLatin1
// maps one byte to one character, so text and bytes agree as long as the constants are plain
// ASCII.
const QString environment = QString::fromLatin1(bytes(BuildConstants::environment));
const QString vaultEvent = QString::fromLatin1(bytes(BuildConstants::vaultEventLabel));
const QByteArray vaultProof = bytes(BuildConstants::vaultProof);

// What happened when f ran: "ok", the user-facing message, or the kind of crypto error.
std::string outcome(const std::function<void()>& f)
{
    // The handlers are tried in order. AuthenticationFailure stands before CryptoError so that a
    // failed tag check is reported under its own name even if one type derives from the other. The
    // last handler adds a prefix, so an unforeseen exception cannot pass for one of the expected
    // messages.
    try {
        f();
        return "ok";
    } catch (const ClipboardFailure& e) {
        return e.errorDescription().toStdString();
    } catch (const AuthenticationFailure&) {
        return "AuthenticationFailure";
    } catch (const CryptoError&) {
        return "CryptoError";
    } catch (const std::exception& e) {
        return std::string("unexpected: ") + e.what();
    }
}

// The tests compare these messages exactly, not just the exception type. toStdString gives UTF-8,
// so the literals have to be compiled as UTF-8 for the comparison to hold.
const std::string badFormat = "扫码数据格式无效";
const std::string badContext = "扫码配对上下文无效";
const std::string noEnvelope = "等待密钥传输";
const std::string keyMismatch = "接收到的恢复密钥校验失败";

// Written from the rules with Qt's own hashes, so the code under test is not its own oracle.
QString url(const QByteArray& data)
{
    // Dropping the padding makes 32 bytes come out as 43 characters and not 44, the form in which
    // keys, nonces and signatures travel here.
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray hmac(const QByteArray& key, const QByteArray& message)
{
    // Qt takes the message first and the key second, the reverse of this helper. Swapping them
    // would still compile and give a digest, just the wrong one.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QByteArray quoted(const QString& text)
{
    // Nothing is escaped here. The result is valid JSON only for text without quotes, backslashes
    // or control characters, which holds for the ids, labels and base64url values the tests pass
    // in.
    return '"' + text.toUtf8() + '"';
}

// ---------------------------------------------------------------------------------------------
// Canonical JSON

struct JsonCase {
    const char* name;
    json input;
    QByteArray expected;
};

std::vector<JsonCase> jsonCases()
{
    // Expected values are literal bytes. Sorting by UTF-8 bytes puts "A" (0x41) before "_" (0x5f),
    // "a" (0x61), "z" (0x7a), then the keys starting with 0xc3 and 0xe4. Control characters up to
    // U+001F are escaped, while U+007F stays raw, which is why that literal is split around
    // "\x7f". The number 100.0 keeps its ".0", so it is still a floating-point value when parsed
    // again.
    return {
        {"keys sorted, slash raw", json::parse(R"({"b":1,"a":"x/y"})"), R"({"a":"x/y","b":1})"},
        {"escaped slash in input is written raw", json::parse(R"({"p":"\/rpc\/clipboard_pairing_v2"})"),
         R"({"p":"/rpc/clipboard_pairing_v2"})"},
        {"blanks and line breaks dropped", json::parse("{ \"b\" : [ 1 , 2 ] ,\n  \"a\" : { } }"),
         R"({"a":{},"b":[1,2]})"},
        {"nested objects sorted at every level",
         json::parse(R"({"z":{"y":[3,{"b":null,"a":true}],"x":"a/b"},"a":[]})"),
         R"({"a":[],"z":{"x":"a/b","y":[3,{"a":true,"b":null}]}})"},
        {"arrays keep their order", json::parse(R"([3,1,2,"b","a"])"), R"([3,1,2,"b","a"])"},
        {"null, booleans, empty containers", json::parse(R"([null,true,false,[],{},[null]])"),
         R"([null,true,false,[],{},[null]])"},
        {"64-bit limits parsed from text",
         json::parse(R"({"max":9223372036854775807,"min":-9223372036854775808,"umax":18446744073709551615,"zero":0,"neg":-1})"),
         R"({"max":9223372036854775807,"min":-9223372036854775808,"neg":-1,"umax":18446744073709551615,"zero":0})"},
        {"64-bit limits built in code",
         json{{"min", std::numeric_limits<std::int64_t>::min()},
              {"max", std::numeric_limits<std::int64_t>::max()},
              {"umax", std::numeric_limits<std::uint64_t>::max()}},
         R"({"max":9223372036854775807,"min":-9223372036854775808,"umax":18446744073709551615})"},
        {"non-ASCII text is raw UTF-8", json::parse(R"({"t":"\u4e2d\u6587 \u00e9 \ud83d\ude00"})"),
         "{\"t\":\"\xe4\xb8\xad\xe6\x96\x87 \xc3\xa9 \xf0\x9f\x98\x80\"}"},
        {"non-ASCII from QString", json{{"t", Json::toStd(QString::fromUtf8("剪贴板 ✓"))}},
         "{\"t\":\"\xe5\x89\xaa\xe8\xb4\xb4\xe6\x9d\xbf \xe2\x9c\x93\"}"},
        {"keys sorted by UTF-8 bytes", json::parse(R"({"\u00e9":1,"z":2,"A":3,"a":4,"_":5,"\u4e2d":6})"),
         "{\"A\":3,\"_\":5,\"a\":4,\"z\":2,\"\xc3\xa9\":1,\"\xe4\xb8\xad\":6}"},
        {"control characters, quote and backslash escaped",
         json::parse(R"({"c":"\u0000\u0001\b\t\n\u000b\f\r\u001f\u007f\"\\"})"),
         QByteArray(R"({"c":"\u0000\u0001\b\t\n\u000b\f\r\u001f)") + "\x7f" + R"(\"\\"})"},
        {"line and paragraph separators raw", json::parse(R"(["\u2028\u2029"])"), "[\"\xe2\x80\xa8\xe2\x80\xa9\"]"},
        {"numbers that are not integers", json::parse(R"({"f":1.5,"g":-0.25,"h":100.0})"),
         R"({"f":1.5,"g":-0.25,"h":100.0})"},
    };
}

TEST(PairingWireJsonTest, canonicalBytes)
{
    for (const JsonCase& c : jsonCases()) {
        SCOPED_TRACE(c.name);
        // The input is compared with a literal first. The round trip below it would also pass for
        // a writer that is consistently wrong, so it cannot replace this check.
        EXPECT_EQ(PairingWire::json(c.input), c.expected);
        // What one side writes, the other parses back and writes again to the same bytes.
        EXPECT_EQ(PairingWire::json(json::parse(c.expected.toStdString())), c.expected);
    }
}

TEST(PairingWireJsonTest, refusesWhatIsNotJsonText)
{
    // A value can be representable in memory and still have no faithful JSON text. The library on
    // its own would write NaN and infinity as null, which changes the data silently, so the wire
    // has to refuse them, also when nested. "k\xc3" is the start of a two-byte sequence with its
    // second byte cut off. A scalar at the top level is refused although it would be legal JSON,
    // so callers have to pass an object or an array.
    const std::vector<std::pair<const char*, json>> cases{
        {"top-level string", json("x")},
        {"top-level number", json(5)},
        {"top-level null", json(nullptr)},
        {"NaN inside", json{{"n", std::nan("")}}},
        {"infinity inside an array", json::array({1, HUGE_VAL})},
        {"invalid UTF-8 value", json{{"s", std::string("\xff\xfe")}}},
        {"invalid UTF-8 key", json{{std::string("k\xc3"), 1}}},
        {"binary value", json{{"b", json::binary({1, 2})}}},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        // Only JsonWriteError passes. An exception of the JSON library that slipped through
        // untranslated would fail the test.
        EXPECT_THROW(PairingWire::json(value), JsonWriteError);
    }
}

// ---------------------------------------------------------------------------------------------
// Base64url, hashes

TEST(PairingWireCodecTest, encodeLengthsAndAlphabet)
{
    // Pairs of byte count and text length without padding. Three bytes make four characters, and a
    // remainder of one or two bytes makes two or three: 65 bytes are 21 full groups (84
    // characters) plus two bytes (3 characters), so 87. The sizes 12, 32, 48 and 65 are those of
    // the nonce, the secrets, the sealed key with its tag, and a public key. The random sample is
    // 96 bytes long before it is cut, enough for the largest count.
    const std::vector<std::pair<qsizetype, qsizetype>> sizes{{0, 0}, {12, 16}, {32, 43}, {48, 64}, {65, 87}};
    for (const auto& [count, length] : sizes) {
        SCOPED_TRACE(count);
        // 0xfb bytes give "+" and "/" in the standard alphabet.
        for (const QByteArray& data : {QByteArray(count, '\xfb'), PairingWire::random().repeated(3).left(count)}) {
            const QString text = PairingWire::encode(data);
            EXPECT_EQ(text.size(), length);
            EXPECT_FALSE(text.contains('=') || text.contains('+') || text.contains('/')) << text.toStdString();
            EXPECT_EQ(PairingWire::decode(text, count), data);
        }
    }
    // Worked by hand: fb ff is 11111011 11111111, split into 111110, 111111 and 1111 filled up
    // with two zero bits. That gives 62, 63 and 60, which are "-", "_" and "8".
    EXPECT_EQ(PairingWire::encode(QByteArray("\xfb\xff", 2)), "-_8");
}

TEST(PairingWireCodecTest, decodeAcceptsBothAlphabetsWithOrWithoutPadding)
{
    // The second column is the decoded value in hex. Padding may be absent, complete or one sign
    // short, as in "AA=". For "QR==", Q is 16 and R is 17, so the bits are 010000 010001: the
    // first eight are 0x41 and the last four are dropped. Several texts can therefore stand for
    // the same bytes, and encoding a decoded text need not give the same text back.
    const std::vector<std::pair<QString, QByteArray>> accepted{
        {"", ""},
        {"-_8", "fbff"},
        {"+/8", "fbff"},
        {"+/8=", "fbff"},
        {"-/8=", "fbff"},
        {"AA", "00"},
        {"AA=", "00"},
        {"AA==", "00"},
        {"AAA", "0000"},
        {"AAA=", "0000"},
        {"AAAA", "000000"},
        // Spare low bits of the last character are not checked.
        {"AB", "00"},
        {"QR==", "41"},
    };
    for (const auto& [text, hex] : accepted) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(PairingWire::decode(text).toHex(), hex);
    }
}

TEST(PairingWireCodecTest, decodeRefusesEverythingElse)
{
    // A valid key serves as the base, so the cases built on it can fail only because of the blank
    // or line break added to it.
    const QString key43 = PairingWire::encode(PairingWire::random());
    // Qt's default base64 decoder skips characters it does not know, so these texts would get
    // through if decode merely forwarded to it. A single character left over carries six bits, too
    // few for a byte, hence "A" and "AAAAA". Padding must not exceed what the last group needs,
    // stand alone, or be followed by more text. The last entries are characters outside ASCII,
    // including full-width letters that look like "A", and an embedded zero character.
    const std::vector<QString> refused{
        "A",
        "AAAAA",
        "AAA==",
        "=",
        "==",
        "====",
        "AA==AA==",
        "AA=A",
        key43 + "\n",
        key43 + "\r\n",
        " " + key43,
        key43.left(20) + " " + key43.mid(20),
        "AA\tA",
        "AA.A",
        "AA*A",
        "AA%3D",
        QString::fromUtf8("AAé="),
        QString::fromUtf8("中文中文"),
        QString("AAA") + QChar(0),
        QString::fromUtf8("ＡＡＡＡ"),
    };
    for (const QString& text : refused) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(outcome([&] { PairingWire::decode(text); }), badFormat);
    }
}

TEST(PairingWireCodecTest, decodeChecksTheByteCount)
{
    struct Case {
        qsizetype actual;
        qsizetype expected;
        bool ok;
    };
    // Sizes are tried one below and one above the required count, since a wrong length must be
    // refused and not cut or filled up. {32, 0} shows that an expected size of zero is a real
    // requirement and not a way of saying "any size"; {0, 32} shows that empty text does not pass
    // for a missing value.
    const std::vector<Case> cases{
        {0, 0, true},   {32, 32, true},  {32, 33, false}, {32, 31, false}, {12, 12, true}, {11, 12, false},
        {13, 12, false}, {48, 48, true}, {47, 48, false}, {49, 48, false}, {65, 65, true}, {64, 65, false},
        {66, 65, false}, {0, 32, false}, {32, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.actual) + " bytes read as " + std::to_string(c.expected));
        const QString text = PairingWire::encode(QByteArray(c.actual, 'k'));
        EXPECT_EQ(outcome([&] { PairingWire::decode(text, c.expected); }), c.ok ? "ok" : badFormat);
    }
    // Without a size any length goes, zero included.
    EXPECT_TRUE(PairingWire::decode(QString()).isEmpty());
    EXPECT_EQ(PairingWire::decode(PairingWire::encode(QByteArray(1000, 'x'))).size(), 1000);
}

TEST(PairingWireCodecTest, hashesAndRandom)
{
    // Published digests of the empty input and of "abc", so this check depends on no other hash
    // code. The result is lower-case hex text.
    EXPECT_EQ(PairingWire::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(PairingWire::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(PairingWire::tokenHash("abc"), PairingWire::hash("abc"));
    // A token is hashed as its UTF-8 bytes. The six bytes on the right are the two characters on
    // the left, so a conversion through Latin-1 would show up here.
    EXPECT_EQ(PairingWire::tokenHash(QString::fromUtf8("令牌")), QString::fromLatin1(sha256("\xe4\xbb\xa4\xe7\x89\x8c").toHex()));
    // RFC 4231 test case 2.
    EXPECT_EQ(PairingWire::hmac("Jefe", "what do ya want for nothing?").toHex(),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    const QByteArray a = PairingWire::random();
    EXPECT_EQ(a.size(), 32);
    // Two 32-byte random values being equal by chance is so improbable that a match means the
    // generator repeats itself.
    EXPECT_NE(a, PairingWire::random());
}

// ---------------------------------------------------------------------------------------------
// The two sides of one pairing, each with its own P-256 key pairs.

struct Pairing {
    // Members are initialised in the order they are declared. contentKey has to stay above
    // recoveryKey, which is computed from it, and both key pairs have to exist before the
    // constructor body encodes their public halves.
    P256PrivateKey desktop = P256PrivateKey::generate();
    P256PrivateKey phone = P256PrivateKey::generate();
    QByteArray bootstrap = PairingWire::random();
    QByteArray contentKey = PairingWire::random();
    QString recoveryKey = PairingWire::encode(contentKey);
    QString owner = "owner-1";
    PairingQR qr;
    PairingRecord row;

    // Builds a scanned code and a server record that agree, with everything filled in that
    // context, seal and open require. Tests then spoil one thing at a time, so a new required
    // field has to be set here or the refusal tests would fail for the wrong reason.
    Pairing()
    {
        qr.v = 2;
        qr.environment = environment;
        qr.pairId = PairingWire::encode(PairingWire::random());
        // The uncompressed form of a P-256 point: one prefix byte and two 32-byte coordinates, 65
        // bytes in all. The decode of this field insists on exactly that size.
        qr.desktopPublicKey = PairingWire::encode(desktop.publicKeyX963());
        qr.bootstrap = PairingWire::encode(bootstrap);
        qr.expiresAt = 1700000300000;

        row.version = 2;
        row.revision = 4;
        // id, environment and expiresAt must equal the values in the code, because context
        // compares them before it writes anything.
        row.id = qr.pairId;
        row.environment = environment;
        row.state = "pending";
        row.expiresAt = qr.expiresAt;
        row.desktop = peer("desk-1", desktop);
        row.phone = peer("phone-1", phone);
        row.decision = PairingDecision{"temporary", "desktop", "phone", owner, "desk-1", "phone-1", std::nullopt};
        row.confirmations = {{"desktop", true}, {"phone", true}};
        // The vault holds a known proof text sealed under the content key and tied to environment,
        // owner and event label. open uses it to tell whether the recovery key it received really
        // belongs to this account, so the key and all three parts of the label must match.
        row.vault = CipherEnvelope::seal(vaultProof, contentKey, environment + ":" + owner + ":" + vaultEvent);
    }

    // The first key belongs to a pair the fixture keeps, so its owner can seal and open. The
    // second comes from a pair whose private half is dropped at once, and the hash is of a random
    // value that is kept nowhere.
    static PairingPeer peer(const QString& device, const P256PrivateKey& key)
    {
        return PairingPeer{device, std::nullopt, PairingWire::encode(key.publicKeyX963()),
                           PairingWire::encode(P256PrivateKey::generate().publicKeyX963()),
                           PairingWire::hash(PairingWire::random())};
    }

    // The context written out by hand from its 12 items.
    QByteArray expectedContext() const
    {
        // The optionals are read without a check, so this may be called only on a record that
        // still has its phone, decision, source, owner and both device ids. expiresAt is written
        // as a bare number, and a missing targetOwnerId as null without quotes, which keeps it
        // distinct from an empty string. The desktop key comes from the scanned code and the phone
        // key from the record.
        const PairingDecision& d = *row.decision;
        return "[" + quoted(QString::fromLatin1(bytes(BuildConstants::pairingContextLabel))) + "," + quoted(environment)
             + "," + quoted(qr.pairId) + "," + QByteArray::number(qr.expiresAt) + "," + quoted(qr.desktopPublicKey) + ","
             + quoted(row.phone->publicKey) + "," + quoted(d.kind) + "," + quoted(*d.source) + "," + quoted(*d.ownerId)
             + "," + quoted(*d.sourceDeviceId) + "," + quoted(*d.targetDeviceId) + ","
             + (d.targetOwnerId ? quoted(*d.targetOwnerId) : QByteArray("null")) + "]";
    }
};

TEST(PairingWireContextTest, writesTheTwelveItemsInOrder)
{
    Pairing p;
    EXPECT_EQ(PairingWire::context(p.qr, p.row), p.expectedContext());
    EXPECT_TRUE(PairingWire::context(p.qr, p.row).endsWith(",null]"));

    // With the owner set, the last item turns from a bare null into a quoted string; the other
    // eleven stay as they were.
    p.row.decision->targetOwnerId = "u2";
    EXPECT_EQ(PairingWire::context(p.qr, p.row), p.expectedContext());
    EXPECT_TRUE(PairingWire::context(p.qr, p.row).endsWith(",\"u2\"]"));
}

TEST(PairingWireContextTest, refusesARecordThatDoesNotMatchTheCode)
{
    // The first four cases break the match between code and record, where even one millisecond
    // counts. The rest remove an item the context cannot do without. targetOwnerId is absent from
    // the list because it may be missing.
    const std::vector<std::pair<const char*, std::function<void(Pairing&)>>> cases{
        {"other id", [](Pairing& p) { p.row.id = PairingWire::encode(PairingWire::random()); }},
        {"expiresAt one millisecond later", [](Pairing& p) { p.row.expiresAt += 1; }},
        {"expiresAt one millisecond earlier", [](Pairing& p) { p.row.expiresAt -= 1; }},
        {"other environment", [](Pairing& p) { p.row.environment += "x"; }},
        {"no phone", [](Pairing& p) { p.row.phone.reset(); }},
        {"no decision", [](Pairing& p) { p.row.decision.reset(); }},
        {"no source", [](Pairing& p) { p.row.decision->source.reset(); }},
        {"no ownerId", [](Pairing& p) { p.row.decision->ownerId.reset(); }},
        {"no sourceDeviceId", [](Pairing& p) { p.row.decision->sourceDeviceId.reset(); }},
        {"no targetDeviceId", [](Pairing& p) { p.row.decision->targetDeviceId.reset(); }},
    };
    for (const auto& [name, mutate] : cases) {
        SCOPED_TRACE(name);
        Pairing p;
        mutate(p);
        EXPECT_EQ(outcome([&] { PairingWire::context(p.qr, p.row); }), badContext);
        // hello authenticates the context bytes, so it must refuse the same records with the same
        // message and not produce a value over incomplete data.
        EXPECT_EQ(outcome([&] { PairingWire::hello(p.qr, p.row); }), badContext);
    }
}

TEST(PairingWireContextTest, everyItemChangesTheBytesAndNothingElseDoes)
{
    // Each case starts from a copy of this one pairing. A newly built Pairing would have other
    // random keys and ids, and its bytes would differ whatever the mutation did.
    const Pairing base;
    const QByteArray original = PairingWire::context(base.qr, base.row);
    // environment, pairId and expiresAt exist in both the code and the record, so both are changed
    // together; changing one alone would be refused instead of giving other bytes. The altered key
    // texts still yield a context, which shows that keys go in as text without being decoded. The
    // targetOwnerId case goes from null to "", two values that must not be confused.
    const std::vector<std::pair<const char*, std::function<void(Pairing&)>>> bound{
        {"environment", [](Pairing& p) { p.qr.environment = p.row.environment = "other-env"; }},
        {"pairId", [](Pairing& p) { p.qr.pairId = p.row.id = "other-id"; }},
        {"expiresAt", [](Pairing& p) { p.qr.expiresAt = p.row.expiresAt = p.qr.expiresAt + 1; }},
        {"desktopPublicKey", [](Pairing& p) { p.qr.desktopPublicKey[5] = p.qr.desktopPublicKey[5] == 'A' ? 'B' : 'A'; }},
        {"phone.publicKey", [](Pairing& p) { p.row.phone->publicKey += "A"; }},
        {"kind", [](Pairing& p) { p.row.decision->kind = "permanent-key"; }},
        {"source", [](Pairing& p) { p.row.decision->source = "phone"; }},
        {"ownerId", [](Pairing& p) { p.row.decision->ownerId = "owner-2"; }},
        {"sourceDeviceId", [](Pairing& p) { p.row.decision->sourceDeviceId = "desk-2"; }},
        {"targetDeviceId", [](Pairing& p) { p.row.decision->targetDeviceId = "phone-2"; }},
        {"targetOwnerId", [](Pairing& p) { p.row.decision->targetOwnerId = ""; }},
    };
    for (const auto& [name, mutate] : bound) {
        SCOPED_TRACE(name);
        Pairing p = base;
        mutate(p);
        EXPECT_NE(PairingWire::context(p.qr, p.row), original);
        EXPECT_NE(PairingWire::hello(p.qr, p.row), PairingWire::hello(base.qr, base.row));
    }
    // These fields must stay out of the context. The envelope is the clearest case: it is sealed
    // before it is put in the record and opened afterwards, so if the context covered it, the two
    // sides would derive different keys and no envelope would ever open.
    const std::vector<std::pair<const char*, std::function<void(Pairing&)>>> unbound{
        {"decision.target", [](Pairing& p) { p.row.decision->target = "desktop"; }},
        {"desktop peer", [](Pairing& p) { p.row.desktop.deviceId = "desk-9"; }},
        {"confirmations", [](Pairing& p) { p.row.confirmations.clear(); }},
        {"state and revision", [](Pairing& p) { p.row.state = "consumed"; p.row.revision = 9; }},
        {"envelope", [](Pairing& p) { p.row.envelope = PairingEnvelope{1, "n", "c"}; }},
    };
    for (const auto& [name, mutate] : unbound) {
        SCOPED_TRACE(name);
        Pairing p = base;
        mutate(p);
        EXPECT_EQ(PairingWire::context(p.qr, p.row), original);
    }
}

TEST(PairingWireContextTest, joinSecretAndHelloFollowTheirRules)
{
    const Pairing p;
    const QByteArray joinLabel = bytes(BuildConstants::joinLabel);
    // The bootstrap is the HMAC key and the label the message. hello uses the same key over the
    // context, so the different messages keep the two values apart.
    EXPECT_EQ(PairingWire::joinSecret(p.bootstrap), url(hmac(p.bootstrap, joinLabel)));
    EXPECT_EQ(PairingWire::joinSecret(p.bootstrap).size(), 43);
    EXPECT_EQ(PairingWire::hello(p.qr, p.row), url(hmac(p.bootstrap, p.expectedContext())));

    // HMAC itself accepts a key of any length, so the refusal of 31 bytes has to come from the
    // size check when the bootstrap is decoded.
    Pairing shortBootstrap = p;
    shortBootstrap.qr.bootstrap = PairingWire::encode(QByteArray(31, 'b'));
    EXPECT_EQ(outcome([&] { PairingWire::hello(shortBootstrap.qr, shortBootstrap.row); }), badFormat);
}

// ---------------------------------------------------------------------------------------------
// Recovery-key envelope

// The desktop's opening written from the rule, without PairingWire.
QByteArray openAsDesktopByHand(const Pairing& p, const PairingEnvelope& envelope)
{
    // Key agreement is symmetric: the desktop's private key with the phone's public key gives the
    // same secret as the phone's private key with the desktop's public key. This one helper can
    // therefore open envelopes sealed by either side.
    const QByteArray shared = p.desktop.sharedSecret(p.phone.publicKeyX963());
    // The bootstrap and the context both enter the derivation, so the AES key depends on the
    // scanned secret and on every item of the context as well as on the key pairs.
    const QByteArray key = Crypto::hkdfSha256(shared, p.bootstrap, p.expectedContext(), 32);
    const QByteArray sealed = QByteArray::fromBase64(envelope.ciphertext.toLatin1(), QByteArray::Base64UrlEncoding);
    const QByteArray nonce = QByteArray::fromBase64(envelope.nonce.toLatin1(), QByteArray::Base64UrlEncoding);
    // The sealed bytes are 32 bytes of encrypted key followed by the 16-byte tag, 48 in all. The
    // context is passed once more as additional data, so the tag covers it too.
    return Crypto::aesGcmOpen(key, nonce, sealed.left(32), sealed.mid(32), p.expectedContext());
}

TEST(PairingWireEnvelopeTest, phoneSealsAndDesktopOpens)
{
    Pairing p;
    // Without a side argument the caller is the phone, which takes the other party's key from the
    // scanned code. Side::desktop makes seal and open take it from the phone entry of the record
    // instead.
    const PairingEnvelope envelope = PairingWire::seal(p.recoveryKey, p.phone, p.qr, p.row);
    EXPECT_EQ(envelope.v, 1);
    // 16 characters are the 12 nonce bytes, and 64 characters are the 48 bytes of encrypted key
    // and tag.
    EXPECT_EQ(envelope.nonce.size(), 16);
    EXPECT_EQ(envelope.ciphertext.size(), 64);
    EXPECT_EQ(openAsDesktopByHand(p, envelope), p.contentKey);

    p.row.envelope = envelope;
    EXPECT_EQ(PairingWire::open(p.desktop, p.qr, p.row, PairingWire::Side::desktop), p.recoveryKey);

    // A fresh nonce every time.
    const PairingEnvelope again = PairingWire::seal(p.recoveryKey, p.phone, p.qr, p.row);
    // Both calls derive the same AES key, since none of its inputs changed. AES-GCM loses its
    // protection when a nonce is repeated under one key, so the nonce has to be new for each call.
    EXPECT_NE(again.nonce, envelope.nonce);
    EXPECT_NE(again.ciphertext, envelope.ciphertext);
}

TEST(PairingWireEnvelopeTest, desktopSealsAndPhoneOpens)
{
    Pairing p;
    // The phone opens in this test, so the code's desktop key is used for opening and the record's
    // phone key for sealing, the opposite of the test above.
    p.row.envelope = PairingWire::seal(p.recoveryKey, p.desktop, p.qr, p.row, PairingWire::Side::desktop);
    EXPECT_EQ(openAsDesktopByHand(p, *p.row.envelope), p.contentKey);
    EXPECT_EQ(PairingWire::open(p.phone, p.qr, p.row), p.recoveryKey);
    // The recovery key is accepted as typed, blanks around it included.
    p.row.envelope = PairingWire::seal(" " + p.recoveryKey + "\n", p.desktop, p.qr, p.row, PairingWire::Side::desktop);
    EXPECT_EQ(PairingWire::open(p.phone, p.qr, p.row), p.recoveryKey);
}

TEST(PairingWireEnvelopeTest, openFailsWithTheRulesMessage)
{
    // A second, unrelated pairing supplies keys that are well formed but wrong, so the cases using
    // them get past the size and curve checks and fail only at decryption.
    const Pairing other;
    const auto withBytes = [](qsizetype n) { return PairingWire::encode(QByteArray(n, 'z')); };
    // The expected text shows how far open gets. A missing envelope or a version other than 1
    // counts as still waiting; wrong sizes and characters are format errors. The key made of 0x04
    // and 64 zero bytes has the right length and prefix, but the point (0,0) is not on P-256.
    // Values of the right form that differ from those used for sealing surface only as a failed
    // tag check.
    const std::vector<std::tuple<const char*, std::function<void(Pairing&)>, std::string>> cases{
        {"no envelope", [](Pairing& p) { p.row.envelope.reset(); }, noEnvelope},
        {"envelope version 2", [](Pairing& p) { p.row.envelope->v = 2; }, noEnvelope},
        {"envelope version 0", [](Pairing& p) { p.row.envelope->v = 0; }, noEnvelope},
        {"nonce of 11 bytes", [&](Pairing& p) { p.row.envelope->nonce = withBytes(11); }, badFormat},
        {"nonce of 13 bytes", [&](Pairing& p) { p.row.envelope->nonce = withBytes(13); }, badFormat},
        {"nonce not base64", [](Pairing& p) { p.row.envelope->nonce[3] = '*'; }, badFormat},
        {"ciphertext of 47 bytes", [&](Pairing& p) { p.row.envelope->ciphertext = withBytes(47); }, badFormat},
        {"ciphertext of 49 bytes", [&](Pairing& p) { p.row.envelope->ciphertext = withBytes(49); }, badFormat},
        {"ciphertext with a line break", [](Pairing& p) { p.row.envelope->ciphertext += "\n"; }, badFormat},
        {"desktop key of 64 bytes", [&](Pairing& p) { p.qr.desktopPublicKey = withBytes(64); }, badFormat},
        {"desktop key of 66 bytes", [&](Pairing& p) { p.qr.desktopPublicKey = withBytes(66); }, badFormat},
        {"desktop key not on the curve",
         [](Pairing& p) { p.qr.desktopPublicKey = PairingWire::encode(QByteArray(1, 4) + QByteArray(64, 0)); },
         "CryptoError"},
        {"bootstrap of 31 bytes", [&](Pairing& p) { p.qr.bootstrap = withBytes(31); }, badFormat},
        {"bootstrap of 33 bytes", [&](Pairing& p) { p.qr.bootstrap = withBytes(33); }, badFormat},
        {"record of another code", [](Pairing& p) { p.row.id += "x"; }, badContext},
        {"wrong bootstrap", [](Pairing& p) { p.qr.bootstrap = PairingWire::encode(PairingWire::random()); },
         "AuthenticationFailure"},
        {"another desktop's code",
         [&](Pairing& p) { p.qr.desktopPublicKey = other.qr.desktopPublicKey; }, "AuthenticationFailure"},
        {"decision kind changed by one character", [](Pairing& p) { p.row.decision->kind[0] = 'T'; },
         "AuthenticationFailure"},
        {"owner in the record changed", [](Pairing& p) { p.row.decision->ownerId = "owner-2"; },
         "AuthenticationFailure"},
        {"phone key in the record swapped", [&](Pairing& p) { p.row.phone->publicKey = other.row.phone->publicKey; },
         "AuthenticationFailure"},
        {"ciphertext altered",
         [](Pairing& p) {
             // Byte 7 lies in the encrypted key, the first 32 bytes. Flipping one bit leaves the
             // length and encoding valid, so only the tag can reveal it.
             QByteArray sealed = PairingWire::decode(p.row.envelope->ciphertext, 48);
             sealed[7] = char(sealed[7] ^ 1);
             p.row.envelope->ciphertext = PairingWire::encode(sealed);
         },
         "AuthenticationFailure"},
        {"tag altered",
         [](Pairing& p) {
             QByteArray sealed = PairingWire::decode(p.row.envelope->ciphertext, 48);
             // Byte 47 is the last of the 16 tag bytes, so this case leaves the encrypted key
             // intact and damages the tag alone.
             sealed[47] = char(sealed[47] ^ 0x80);
             p.row.envelope->ciphertext = PairingWire::encode(sealed);
         },
         "AuthenticationFailure"},
        {"nonce altered", [&](Pairing& p) { p.row.envelope->nonce = withBytes(12); }, "AuthenticationFailure"},
        {"no vault check", [](Pairing& p) { p.row.vault.reset(); }, keyMismatch},
        {"vault check of another plaintext",
         [](Pairing& p) {
             // This vault opens correctly with the received key and the right label, but its
             // content is not the proof. open must compare the plaintext as well, and this case
             // reports a key mismatch where the next two fail already on decryption.
             p.row.vault = CipherEnvelope::seal("not the proof", p.contentKey,
                                                environment + ":" + p.owner + ":" + vaultEvent);
         },
         keyMismatch},
        {"vault check of another account's key",
         [](Pairing& p) {
             p.row.vault = CipherEnvelope::seal(vaultProof, PairingWire::random(),
                                                environment + ":" + p.owner + ":" + vaultEvent);
         },
         "AuthenticationFailure"},
        {"vault check of another owner",
         [](Pairing& p) {
             p.row.vault = CipherEnvelope::seal(vaultProof, p.contentKey, environment + ":owner-2:" + vaultEvent);
         },
         "AuthenticationFailure"},
        {"vault check of another version", [](Pairing& p) { p.row.vault->v = 2; }, "加密内容格式无效"},
    };
    for (const auto& [name, mutate, expected] : cases) {
        SCOPED_TRACE(name);
        Pairing p;
        // Sealing comes before the mutation, so the envelope is valid for the original data and
        // each case describes a change made on the way. In the vault cases the envelope itself
        // still opens, and the failure comes from the check after it.
        p.row.envelope = PairingWire::seal(p.recoveryKey, p.desktop, p.qr, p.row, PairingWire::Side::desktop);
        mutate(p);
        EXPECT_EQ(outcome([&] { PairingWire::open(p.phone, p.qr, p.row); }), expected);
    }

    // Another phone's key.
    Pairing p;
    p.row.envelope = PairingWire::seal(p.recoveryKey, p.desktop, p.qr, p.row, PairingWire::Side::desktop);
    // The code and the record are the right ones here; only the private key belongs to another
    // phone, so the shared secret differs and the tag does not match.
    EXPECT_EQ(outcome([&] { PairingWire::open(other.phone, p.qr, p.row); }), "AuthenticationFailure");
    // The desktop reads the phone's key from the record, with the same size rule.
    p.row.phone->publicKey = withBytes(64);
    EXPECT_EQ(outcome([&] { PairingWire::open(p.desktop, p.qr, p.row, PairingWire::Side::desktop); }), badFormat);
}

TEST(PairingWireEnvelopeTest, sealChecksTheKeyFirstThenTheCodeThenTheRecord)
{
    // Several cases break more than one thing on purpose. The message that comes out tells which
    // check ran first, so reordering the checks in seal makes these cases fail.
    const std::vector<std::tuple<const char*, std::function<void(Pairing&)>, std::string>> cases{
        {"recovery key too short",
         [](Pairing& p) {
             // Leaves 42 characters. The desktop key and the record id are spoiled as well, yet
             // the message must be the one about the recovery key, the input a user can correct.
             p.recoveryKey.chop(1);
             p.qr.desktopPublicKey = "*";
             p.row.id = "x";
         },
         "请输入首次设备保存的 43 位恢复密钥"},
        {"recovery key in the standard alphabet", [](Pairing& p) { p.recoveryKey = QString(43, '+'); },
         "请输入首次设备保存的 43 位恢复密钥"},
        {"desktop key not base64",
         [](Pairing& p) {
             p.qr.desktopPublicKey = "*";
             p.row.id = "x";
         },
         badFormat},
        {"desktop key not on the curve",
         [](Pairing& p) { p.qr.desktopPublicKey = PairingWire::encode(QByteArray(1, 4) + QByteArray(64, 0)); },
         "CryptoError"},
        {"bootstrap of 31 bytes",
         [](Pairing& p) {
             // The record no longer matches the code either, so a format error here proves that
             // the bootstrap is decoded before the context is built.
             p.qr.bootstrap = PairingWire::encode(QByteArray(31, 'b'));
             p.row.id = "x";
         },
         badFormat},
        {"record of another code", [](Pairing& p) { p.row.expiresAt += 1; }, badContext},
    };
    for (const auto& [name, mutate, expected] : cases) {
        SCOPED_TRACE(name);
        Pairing p;
        mutate(p);
        EXPECT_EQ(outcome([&] { PairingWire::seal(p.recoveryKey, p.phone, p.qr, p.row); }), expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Request signatures

// The backend's check, written from the rule: HMAC-SHA256 under SHA-256(label || scalar) of
// ["<signing label>","<environment>","<path>",<time>,"<nonce>","<hex SHA-256 of raw>"].
bool verifiedByHand(const QByteArray& scalar, const QString& environment, const QString& path, const QString& time,
                    const QString& nonce, const QByteArray& raw, const QString& mac)
{
    // The key is a digest over the label and the private scalar joined without a separator, so the
    // verifier needs the same scalar or the digest made from it.
    const QByteArray key = sha256(bytes(BuildConstants::requestKeyLabel) + scalar);
    // The time is inserted as a bare number, while the other items are quoted. The body takes part
    // only through the hash of its raw bytes, so a verifier has to hash what it received before
    // parsing it.
    const QByteArray message = "[" + quoted(QString::fromLatin1(bytes(BuildConstants::requestSigningLabel))) + ","
                             + quoted(environment) + "," + quoted(path) + "," + time.toLatin1() + "," + quoted(nonce)
                             + "," + quoted(QString::fromLatin1(sha256(raw).toHex())) + "]";
    return url(hmac(key, message)) == mac;
}

TEST(PairingWireSigningTest, requestKeyIsTheDigestOfLabelAndScalar)
{
    // Fills the scalar with 1, 2, up to 32, a fixed key whose bytes are all different, so a
    // reversed or shifted export would give another digest. Its first byte is 0x01, far below the
    // order of the curve, so it is a valid private key.
    QByteArray scalar(32, 0);
    for (int i = 0; i < 32; ++i)
        scalar[i] = char(i + 1);
    const P256PrivateKey key = P256PrivateKey::fromRaw(scalar);
    EXPECT_EQ(PairingWire::requestKey(key), sha256(bytes(BuildConstants::requestKeyLabel) + scalar));
    EXPECT_NE(PairingWire::requestKey(P256PrivateKey::generate()), PairingWire::requestKey(key));
}

TEST(PairingWireSigningTest, headersVerifyUnderAnIndependentCheck)
{
    const P256PrivateKey signing = P256PrivateKey::generate();
    const QByteArray scalar = signing.rawRepresentation();
    // The body holds a slash and non-ASCII text, the places where two JSON writers are most likely
    // to produce different bytes.
    const QByteArray raw = PairingWire::json(json{{"id", "p/1"}, {"side", "phone"}, {"note", Json::toStd("中文")}});
    const QString path = "/pair/state";

    // The clock is read on both sides of the call, so the signed time can be bounded without
    // allowing for an arbitrary tolerance.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QMap<QString, QString> headers = PairingWire::headers(path, environment, raw, signing);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    // QMap returns its keys sorted, so this compares the complete set: a fourth header or a
    // renamed one would fail.
    EXPECT_EQ(headers.keys(), (QStringList{"x-tv-nonce", "x-tv-signature", "x-tv-time"}));
    const QString time = headers["x-tv-time"];
    const QString nonce = headers["x-tv-nonce"];
    const QString mac = headers["x-tv-signature"];
    bool digits = false;
    const qint64 ms = time.toLongLong(&digits);
    // Stops the test if the time is not a number, because the checks that follow calculate with
    // ms.
    ASSERT_TRUE(digits);
    // Writing the number again must give the same text. That rules out leading zeros or a plus
    // sign, which would make the signed message differ from one rebuilt from the parsed value.
    EXPECT_EQ(QString::number(ms), time);
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    EXPECT_EQ(nonce.size(), 43);
    EXPECT_EQ(PairingWire::decode(nonce, 32).size(), 32);
    EXPECT_EQ(mac.size(), 43);

    EXPECT_TRUE(verifiedByHand(scalar, environment, path, time, nonce, raw, mac));
    // Environment comes before path; swapping them is another message.
    EXPECT_FALSE(verifiedByHand(scalar, path, environment, time, nonce, raw, mac));
    EXPECT_FALSE(verifiedByHand(scalar, environment, "/pair/join", time, nonce, raw, mac));
    EXPECT_FALSE(verifiedByHand(scalar, environment, path, QString::number(ms + 1), nonce, raw, mac));
    EXPECT_FALSE(verifiedByHand(scalar, environment, path, time, PairingWire::encode(PairingWire::random()), raw, mac));
    // One blank after the body leaves the JSON meaning unchanged but not its hash, so the
    // signature covers the bytes and not the parsed content.
    EXPECT_FALSE(verifiedByHand(scalar, environment, path, time, nonce, raw + " ", mac));
    EXPECT_FALSE(verifiedByHand(P256PrivateKey::generate().rawRepresentation(), environment, path, time, nonce, raw, mac));

    // The two calls may fall into the same millisecond. The nonce is then the only item that
    // differs, and it alone has to change the signature.
    const QMap<QString, QString> second = PairingWire::headers(path, environment, raw, signing);
    EXPECT_NE(second["x-tv-nonce"], nonce);
    EXPECT_NE(second["x-tv-signature"], mac);
    EXPECT_TRUE(verifiedByHand(scalar, environment, path, second["x-tv-time"], second["x-tv-nonce"], raw,
                               second["x-tv-signature"]));
}

TEST(PairingWireSigningTest, verifySignatureAcceptsOnlyTheSignedCall)
{
    const P256PrivateKey signing = P256PrivateKey::generate();
    // verifySignature takes the derived request key, not the private scalar, so the checking side
    // can work with the digest alone.
    const QByteArray key = PairingWire::requestKey(signing);
    const QByteArray raw = R"({"id":"abc","side":"phone"})";
    const QMap<QString, QString> h = PairingWire::headers("/pair/join", environment, raw, signing);
    const std::int64_t time = h["x-tv-time"].toLongLong();
    const QString nonce = h["x-tv-nonce"];
    const QString mac = h["x-tv-signature"];

    EXPECT_TRUE(PairingWire::verifySignature(key, environment, "/pair/join", time, nonce, raw, mac));
    // The same inputs give the same text, so a signature can be checked by computing it again.
    EXPECT_EQ(PairingWire::signature(key, environment, "/pair/join", time, nonce, raw), mac);

    QString alteredMac = mac;
    // The first character is changed because all six of its bits count. The last of 43 characters
    // carries only four bits of the 32 bytes, and changing its two spare bits could leave the
    // decoded value the same.
    alteredMac[0] = alteredMac[0] == 'A' ? 'B' : 'A';
    // Each entry differs from the accepted call in one argument. The nonce case swaps the last
    // character, and if that turns "A" into "B" the decoded bytes are unchanged; it must still be
    // refused, since the nonce is signed as text. The re-serialised body has the same members in
    // another order, which hashes differently.
    const std::vector<std::pair<const char*, bool>> refusals{
        {"other environment", PairingWire::verifySignature(key, environment + "x", "/pair/join", time, nonce, raw, mac)},
        {"other path", PairingWire::verifySignature(key, environment, "/pair/key", time, nonce, raw, mac)},
        {"other time", PairingWire::verifySignature(key, environment, "/pair/join", time - 1, nonce, raw, mac)},
        {"other nonce", PairingWire::verifySignature(key, environment, "/pair/join", time, nonce.left(42) + (nonce.endsWith(u'A') ? "B" : "A"), raw, mac)},
        {"body re-serialised", PairingWire::verifySignature(key, environment, "/pair/join", time, nonce,
                                                            R"({"side":"phone","id":"abc"})", mac)},
        {"other key", PairingWire::verifySignature(PairingWire::random(), environment, "/pair/join", time, nonce, raw, mac)},
        {"altered mac", PairingWire::verifySignature(key, environment, "/pair/join", time, nonce, raw, alteredMac)},
        {"empty mac", PairingWire::verifySignature(key, environment, "/pair/join", time, nonce, raw, QString())},
    };
    // The calls already ran while the table was being built. The loop only reports them, and the
    // name in the message tells which one was wrongly accepted.
    for (const auto& [name, accepted] : refusals)
        EXPECT_FALSE(accepted) << name;
}

} // namespace
} // namespace tavrin
