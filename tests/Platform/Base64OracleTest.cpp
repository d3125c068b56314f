// The hand-written standard Base64 codec agrees with Qt's on every length and byte value.
#include "Platform/Base64.h"
#include "Platform/Crypto.h"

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
