// The hand-written standard Base64 codec agrees with Qt's on every length and byte value.
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"

#include <gtest/gtest.h>

using namespace tavrin;

TEST(Base64Oracle, AgreesWithQtOnRandomBytesOfEveryLength)
{
    for (int length = 0; length < 300; ++length) {
        const QByteArray bytes = Crypto::randomBytes(length);
        const QString text = Base64::encode(bytes);
        ASSERT_EQ(text, QString::fromLatin1(bytes.toBase64())) << length;
        ASSERT_EQ(Base64::decode(text), bytes) << length;
    }
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    EXPECT_EQ(Base64::decode(Base64::encode(all)), all);
}

TEST(Base64Oracle, RefusesWhatQtsStrictModeRefuses)
{
    // Characters outside the alphabet at every position, including non-Latin-1 ones.
    const QString valid = Base64::encode("abcdefgh");
    for (qsizetype i = 0; i < valid.size(); ++i) {
        for (const QChar bad : {QChar(u'-'), QChar(u'_'), QChar(u' '), QChar(u'\n'), QChar(u'中'), QChar(u'\u0141')}) {
            QString text = valid;
            text[i] = bad;
            EXPECT_FALSE(Base64::decode(text)) << i;
        }
    }
}

TEST(Base64Oracle, TextHeldAsBytesDecodesAsTextDoes)
{
    // Bytes take a path of their own in blocks of sixteen symbols: every length around the blocks,
    // into a buffer of exactly the decoded size and in place.
    for (int length = 0; length < 300; ++length) {
        const QByteArray bytes = Crypto::randomBytes(length);
        const QByteArray text = Base64::encode(bytes).toLatin1();
        ASSERT_EQ(Base64::decode(QByteArrayView(text)), bytes) << length;
        QByteArray exact(text.size() / 4 * 3, Qt::Uninitialized);
        ASSERT_EQ(Base64::decodeInto(text, exact.data()), bytes.size()) << length;
        EXPECT_EQ(exact.left(bytes.size()), bytes) << length;
        QByteArray inPlace = text;
        ASSERT_EQ(Base64::decodeInto(inPlace, inPlace.data()), bytes.size()) << length;
        EXPECT_EQ(inPlace.left(bytes.size()), bytes) << length;
    }
    // Every byte value at every position, refused or read exactly as the same text held as a string.
    const QByteArray valid = Base64::encode(Crypto::randomBytes(71)).toLatin1();
    for (qsizetype i = 0; i < valid.size(); ++i) {
        for (int c = 0; c < 256; ++c) {
            QByteArray text = valid;
            text[i] = char(c);
            ASSERT_EQ(Base64::decode(QByteArrayView(text)), Base64::decode(QString::fromLatin1(text))) << i << ' ' << c;
        }
    }
}
