// The sealed envelope: sizes of its fields, every format check before the cipher, and
// the cipher's own authentication failure.
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Json/Json.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/ClipboardFailure.h"
#include "support/Probes.h"

#include <functional>
#include <gtest/gtest.h>

using namespace tavrin;
using test::messageOf;

namespace {

// The key has 32 bytes, the one length that seal and open accept in these tests.
const QByteArray key = QByteArray(32, '\x42');
const QString aad = QStringLiteral("tavrin.history.1");

} // namespace

TEST(CipherEnvelope, FieldSizesFollowThePlaintext)
{
    // The lengths sit on both sides of 16 bytes and include an empty plaintext, where an error in
    // handling blocks or the tag would show first.
    for (qsizetype length : {0, 1, 15, 16, 17, 1000, 65536}) {
        SCOPED_TRACE(length);
        const QByteArray plaintext = Crypto::randomBytes(int(length));
        const CipherEnvelope e = CipherEnvelope::seal(plaintext, key, aad);
        EXPECT_EQ(e.v, 1);
        // Twelve bytes are four groups of three, and each group becomes four Base64 characters: 16
        // in all, without padding.
        EXPECT_EQ(e.nonce.size(), 16);
        EXPECT_EQ(Base64::decode(e.nonce)->size(), 12);
        // The ciphertext field carries the tag as well, so it is 16 bytes longer than the
        // plaintext.
        EXPECT_EQ(Base64::decode(e.ciphertext)->size(), length + 16);
        EXPECT_EQ(e.open(key, aad), plaintext);
    }
    const CipherEnvelope empty = CipherEnvelope::seal({}, key, {});
    // Sixteen bytes need six Base64 groups, the last one padded, which makes 24 characters.
    EXPECT_EQ(empty.ciphertext.size(), 24) << "the 16-byte tag alone";
    EXPECT_EQ(empty.open(key, {}), QByteArray());
}

TEST(CipherEnvelope, SealingTwiceGivesFreshNoncesThatOpenAlike)
{
    const QByteArray plaintext("同一段内容");
    const CipherEnvelope a = CipherEnvelope::seal(plaintext, key, aad);
    const CipherEnvelope b = CipherEnvelope::seal(plaintext, key, aad);
    // Plaintext, key and associated data are the same for both, so the difference can come only
    // from a nonce chosen anew for each seal.
    EXPECT_NE(a.nonce, b.nonce);
    EXPECT_NE(a.ciphertext, b.ciphertext);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.open(key, aad), plaintext);
    EXPECT_EQ(b.open(key, aad), plaintext);
}

TEST(CipherEnvelope, KeysOfAnotherLengthAreRefused)
{
    const CipherEnvelope good = CipherEnvelope::seal("x", key, aad);
    // 31 and 33 lie right beside the accepted 32, so a check for a minimum or a maximum alone
    // would let one of them through.
    for (int length : {0, 16, 31, 33, 64}) {
        SCOPED_TRACE(length);
        const QByteArray wrong(length, '\x42');
        EXPECT_EQ(messageOf([&] { CipherEnvelope::seal("x", wrong, aad); }), "密钥长度无效");
        // The same wrong key gives a different message when opening: it is reported as an invalid
        // format, not as a bad key length.
        EXPECT_EQ(messageOf([&] { good.open(wrong, aad); }), "加密内容格式无效");
    }
}

TEST(CipherEnvelope, EveryMalformedEnvelopeIsAnInvalidFormat)
{
    const CipherEnvelope good = CipherEnvelope::seal("payload", key, aad);
    const QString tag16 = Base64::encode(QByteArray(16, '\0'));
    const QString nonce12 = good.nonce;
    // Some rows keep the right character count so that length alone cannot reject them: the
    // url-alphabet nonce has 16 characters, and the one with a space replaces a character instead
    // of adding one. Sealing the 7 bytes of "payload" gives 23, or 32 characters with one "=", so
    // removing the padding leaves 31.
    const struct {
        const char* name;
        CipherEnvelope envelope;
    } cases[] = {
        {"version 0", {0, good.nonce, good.ciphertext}},
        {"version 2", {2, good.nonce, good.ciphertext}},
        {"version -1", {-1, good.nonce, good.ciphertext}},
        {"nonce of 16 bytes", {1, Base64::encode(QByteArray(16, 'n')), good.ciphertext}},
        {"nonce of 11 bytes", {1, Base64::encode(QByteArray(11, 'n')), good.ciphertext}},
        {"empty nonce", {1, "", good.ciphertext}},
        {"nonce without padding", {1, Base64::encode(QByteArray(13, 'n')).remove('='), good.ciphertext}},
        {"nonce with a line break", {1, good.nonce.left(8) + "\n" + good.nonce.mid(8), good.ciphertext}},
        {"nonce in url alphabet", {1, "____-----_______", good.ciphertext}},
        {"nonce with a space", {1, " " + good.nonce.mid(1), good.ciphertext}},
        {"ciphertext of 15 bytes", {1, nonce12, Base64::encode(QByteArray(15, 'c'))}},
        {"empty ciphertext", {1, nonce12, ""}},
        {"ciphertext without padding", {1, nonce12, QString(good.ciphertext).remove('=')}},
        {"ciphertext with a line break", {1, nonce12, good.ciphertext.left(4) + "\r\n" + good.ciphertext.mid(4)}},
        {"ciphertext with a foreign character", {1, nonce12, "*" + good.ciphertext.mid(1)}},
        {"ciphertext with padding inside", {1, nonce12, "AA==" + good.ciphertext}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows give the same message. An AuthenticationFailure here would mean that a
        // malformed field had reached the cipher.
        EXPECT_EQ(messageOf([&] { c.envelope.open(key, aad); }), "加密内容格式无效");
    }
    // Exactly 16 bytes passes every format check and reaches the cipher.
    const CipherEnvelope tagOnly(1, nonce12, tag16);
    EXPECT_THROW(tagOnly.open(key, aad), AuthenticationFailure);
}

TEST(CipherEnvelope, SealedDataOverTheBoundIsRefusedBeforeTheCipher)
{
    // The nonce is well formed, so only the size of the sealed data decides between the two
    // outcomes.
    const QString nonce = Base64::encode(QByteArray(12, 'n'));
    const QByteArray atBound(CipherEnvelope::maximumSealedSize, '\0');
    // The bound is inclusive. Data of exactly this size goes on to the cipher, which refuses it
    // because it was never sealed with this key.
    EXPECT_THROW(CipherEnvelope(1, nonce, Base64::encode(atBound)).open(key, aad), AuthenticationFailure);
    const QByteArray overBound(CipherEnvelope::maximumSealedSize + 1, '\0');
    EXPECT_EQ(messageOf([&] { CipherEnvelope(1, nonce, Base64::encode(overBound)).open(key, aad); }),
              "加密内容格式无效");
}

TEST(CipherEnvelope, WrongKeyAadOrAlteredBytesFailAuthentication)
{
    const CipherEnvelope good = CipherEnvelope::seal("payload", key, aad);
    QByteArray otherKey = key;
    // Changes a single bit, 0x42 to 0x43. QByteArray copies on write, so the shared key above
    // stays as it is.
    otherKey[0] = '\x43';
    EXPECT_THROW(good.open(otherKey, aad), AuthenticationFailure);
    EXPECT_THROW(good.open(key, "tvblob.1" + QStringLiteral("A.png")), AuthenticationFailure);
    EXPECT_THROW(good.open(key, {}), AuthenticationFailure);

    QByteArray sealed = *Base64::decode(good.ciphertext);
    // Changes the first and the last of the 23 sealed bytes, one at a time; the exclusive or with
    // 1 flips the lowest bit, so the byte is certain to differ.
    for (qsizetype at : {qsizetype(0), sealed.size() - 1}) {
        QByteArray altered = sealed;
        altered[at] = char(altered[at] ^ 1);
        EXPECT_THROW(CipherEnvelope(1, good.nonce, Base64::encode(altered)).open(key, aad), AuthenticationFailure);
    }
    const QString otherNonce = Base64::encode(QByteArray(12, 'z'));
    // This nonce has the proper 12 bytes and passes the format checks, which leaves the cipher to
    // notice that it is the wrong one.
    EXPECT_THROW(CipherEnvelope(1, otherNonce, good.ciphertext).open(key, aad), AuthenticationFailure);
}

TEST(CipherEnvelope, JsonFormIsThreeRequiredKeys)
{
    const CipherEnvelope e = CipherEnvelope::seal("x", key, aad);
    const json j = e.toJson();
    // Comparing whole objects also rules out any additional key.
    EXPECT_EQ(j, (json{{"v", 1}, {"nonce", Json::toStd(e.nonce)}, {"ciphertext", Json::toStd(e.ciphertext)}}));
    EXPECT_EQ(CipherEnvelope::fromJson(j), e);
    EXPECT_EQ(CipherEnvelope::fromBytes(e.toBytes()), e);
    EXPECT_EQ(CipherEnvelope::fromBytes(e.toBytes()).open(key, aad), "x");
    EXPECT_FALSE(e.toBytes().contains("\\/")) << "Base64 slashes are written unescaped";

    for (const char* missing : {"v", "nonce", "ciphertext"}) {
        json m = j;
        m.erase(missing);
        SCOPED_TRACE(missing);
        EXPECT_THROW(CipherEnvelope::fromJson(m), DecodeError);
    }
    // The value 1.0 and the Boolean true matter most: a lenient numeric conversion would turn
    // either into 1, a valid version. Decoding has to look at the JSON type, not just at the
    // converted number.
    const struct {
        const char* key;
        json value;
    } wrongTypes[] = {{"v", "1"}, {"v", 1.0}, {"v", true}, {"v", nullptr}, {"nonce", 1}, {"ciphertext", json::array()}};
    for (const auto& w : wrongTypes) {
        json m = j;
        m[w.key] = w.value;
        SCOPED_TRACE(std::string(w.key) + " = " + w.value.dump());
        EXPECT_THROW(CipherEnvelope::fromJson(m), DecodeError);
    }
    EXPECT_THROW(CipherEnvelope::fromBytes("{\"v\":1,"), DecodeError);
    // This is valid JSON but not an object, so it has to be refused at a later step than the
    // truncated text above.
    EXPECT_THROW(CipherEnvelope::fromBytes("[]"), DecodeError);
    // A well-formed document with a future version decodes; open refuses it.
    json future = j;
    future["v"] = 2;
    EXPECT_EQ(messageOf([&] { CipherEnvelope::fromJson(future).open(key, aad); }), "加密内容格式无效");
}

namespace {

// What opening gave: the plaintext, or the kind and message of the failure.
QString openingOf(const std::function<QByteArray()>& open)
{
    // Turns every expected outcome into a string, so that two ways of opening can be compared with
    // one equality check, failures included. An exception of any other type passes through and
    // fails the test.
    try {
        // The prefix keeps an empty plaintext apart from an empty string, and hexadecimal keeps
        // bytes that are not text comparable.
        return QStringLiteral("plaintext ") + QString::fromLatin1(open().toHex());
    } catch (const AuthenticationFailure&) {
        return QStringLiteral("(authentication failure)");
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription();
    } catch (const DecodeError&) {
        return QStringLiteral("(decode error)");
    }
}

} // namespace

TEST(CipherEnvelope, OpeningInTheTextsOwnBufferGivesWhatOpeningACopyGives)
{
    const QByteArray file = CipherEnvelope::sealToBytes("payload of the history", key, aad);
    const CipherEnvelope good = CipherEnvelope::fromBytes(file);
    QByteArray altered = file;
    // The written form begins with {"ciphertext":" which takes 15 characters, so index 20 is the
    // sixth character of the ciphertext. Choosing between A and B makes sure that it changes and
    // remains valid Base64, which leaves the refusal to the cipher.
    altered[20] = altered[20] == 'A' ? 'B' : 'A';
    const QString tag16 = Base64::encode(QByteArray(16, '\0'));
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"as written", file},
        {"members in another order",
         "{\"nonce\":\"" + good.nonce.toLatin1() + "\",\"v\":1,\"ciphertext\":\"" + good.ciphertext.toLatin1() + "\"}"},
        {"spaced out, read by the parser", QByteArray::fromStdString(good.toJson().dump(2))},
        {"altered ciphertext", altered},
        {"version 2", CipherEnvelope(2, good.nonce, good.ciphertext).toBytes()},
        {"short nonce", CipherEnvelope(1, Base64::encode(QByteArray(11, 'n')), good.ciphertext).toBytes()},
        {"ciphertext of 15 bytes", CipherEnvelope(1, good.nonce, Base64::encode(QByteArray(15, 'c'))).toBytes()},
        {"tag alone", CipherEnvelope(1, good.nonce, tag16).toBytes()},
        {"ciphertext with padding inside", CipherEnvelope(1, good.nonce, "AA==" + good.ciphertext).toBytes()},
        {"ciphertext with a foreign character", CipherEnvelope(1, good.nonce, "*" + good.ciphertext.mid(1)).toBytes()},
        {"ciphertext missing", "{\"nonce\":\"" + good.nonce.toLatin1() + "\",\"v\":1}"},
        {"not JSON", "{\"ciphertext\":"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table still holds this buffer, so it is shared and opening has to leave it
        // untouched.
        const QString fromCopy = openingOf([&] { return CipherEnvelope::openBytes(c.text, key, aad); });
        // Building a QByteArray from pointer and size copies the bytes into a buffer with no other
        // holder, the case in which opening may work in place. The row's own text stays usable.
        EXPECT_EQ(openingOf([&] { return CipherEnvelope::openBytes(QByteArray(c.text.constData(), c.text.size()), key, aad); }),
                  fromCopy);
    }
    // The comparison above would also pass if both ways failed alike, so the successful result is
    // pinned here.
    EXPECT_EQ(openingOf([&] { return CipherEnvelope::openBytes(QByteArray(file.constData(), file.size()), key, aad); }),
              "plaintext " + QString::fromLatin1(QByteArray("payload of the history").toHex()));

    // A text whose buffer is shared is opened in a copy: the other holder keeps the file's bytes.
    const QByteArray original(file.constData(), file.size());
    // This shares its buffer with file, so comparing those two afterwards would prove nothing. The
    // deep copy made just before is the independent witness.
    const QByteArray kept = file;
    QByteArray shared = kept;
    // Moving hands over one reference, but others to the same buffer remain, so being given an
    // rvalue is not enough reason to write into it.
    EXPECT_EQ(CipherEnvelope::openBytes(std::move(shared), key, aad), "payload of the history");
    EXPECT_EQ(kept, original);
}

TEST(CipherEnvelope, SealingIntoABufferWritesTheTextSealToBytesWrites)
{
    // The buffer holds a longer text from before; what is written replaces it whole.
    QByteArray buffer = CipherEnvelope::sealToBytes(QByteArray(5000, 'x'), key, aad);
    // With 5000 bytes sealed beforehand, the first two plaintexts need less room than the buffer
    // has in use and the last needs more, so both leftover bytes and growth are covered.
    for (const QByteArray& plaintext : {QByteArray("short"), QByteArray(), QByteArray(70000, '\x07')}) {
        SCOPED_TRACE(plaintext.size());
        // The plaintext is passed as a separate copy, so the original is still there for the
        // comparison after opening, whatever happens to the argument.
        CipherEnvelope::sealInto(buffer, QByteArray(plaintext.constData(), plaintext.size()), key, aad);
        const CipherEnvelope sealed = CipherEnvelope::fromBytes(buffer);
        EXPECT_EQ(sealed.toBytes(), buffer) << "the compact form, keys in order";
        EXPECT_EQ(sealed.open(key, aad), plaintext);
        // Only the sizes can be compared, because each seal draws a new nonce and the bytes
        // therefore differ.
        EXPECT_EQ(buffer.size(), CipherEnvelope::sealToBytes(plaintext, key, aad).size());
    }
    // Sealing into a buffer checks the key length as seal does and gives the same message.
    EXPECT_EQ(messageOf([&] { CipherEnvelope::sealInto(buffer, "x", QByteArray(31, 'k'), aad); }), "密钥长度无效");
}
