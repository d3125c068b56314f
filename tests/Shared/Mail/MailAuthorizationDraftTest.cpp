// The address and secret rules of mailbox drafts, the four-mailbox limit and edits.
#include "Shared/Mail/MailAuthorizationDraft.h"

#include "Shared/Model/ClipboardFailure.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

const QString addressMessage = QStringLiteral("请输入网易 126/163、QQ/Foxmail 或 Gmail 邮箱地址");
const QString secretMessage = QStringLiteral("请填写客户端授权码或应用专用密码，修改邮箱时需要重新填写");
const QString changedMessage = QStringLiteral("邮箱配置已变化，请返回列表重试");
const QString duplicateMessage = QStringLiteral("这个邮箱已经添加");
const QString limitMessage = QStringLiteral("每个账号最多配置四个邮箱");

const Date now = Date::fromUnixSeconds(1767225600);

// The failure's message, or "" when the save succeeds.
QString attempt(const QList<MailAuthorizationDraft>& drafts, const std::optional<QString>& id, const QString& email,
                const QString& secret, QList<MailAuthorizationDraft>* result = nullptr)
{
    try {
        auto saved = MailAuthorizationDraft::saving(drafts, id, email, secret, now);
        if (result)
            *result = saved;
        return {};
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription();
    }
}

MailAuthorizationDraft draft(const QString& id, const QString& email, const QString& secret = "secret1")
{
    return {id, email, secret, Date::fromUnixSeconds(1)};
}

struct AddCase {
    const char* name;
    QString email;
    QString secret;
    QString failure;
    QString storedEmail;
    QString storedSecret;
};

class DraftAddTest : public ::testing::TestWithParam<AddCase> {};

TEST_P(DraftAddTest, Adds)
{
    QList<MailAuthorizationDraft> result;
    EXPECT_EQ(attempt({}, std::nullopt, GetParam().email, GetParam().secret, &result).toStdString(),
              GetParam().failure.toStdString());
    if (!GetParam().failure.isEmpty())
        return;
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].email, GetParam().storedEmail);
    EXPECT_EQ(result[0].secret, GetParam().storedSecret);
    EXPECT_EQ(result[0].updatedAt, now);
    EXPECT_EQ(result[0].id, result[0].id.toLower());
    EXPECT_EQ(result[0].id.size(), 36);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, DraftAddTest,
    ::testing::Values(
        AddCase{"TrimmedAndLowered", "  Me.Box@QQ.com \n", "abcdef", "", "me.box@qq.com", "abcdef"},
        AddCase{"EveryProvider126", "a@126.com", "abcdef", "", "a@126.com", "abcdef"},
        AddCase{"Foxmail", "a_b+c-d@foxmail.com", "abcdef", "", "a_b+c-d@foxmail.com", "abcdef"},
        AddCase{"SubdomainRefused", "a@mail.qq.com", "abcdef", addressMessage, "", ""},
        AddCase{"OtherDomainRefused", "a@example.com", "abcdef", addressMessage, "", ""},
        AddCase{"PercentRefused", "a%b@qq.com", "abcdef", addressMessage, "", ""},
        AddCase{"SpaceRefused", "a b@qq.com", "abcdef", addressMessage, "", ""},
        AddCase{"NonAsciiRefused", "é@qq.com", "abcdef", addressMessage, "", ""},
        AddCase{"SecondAtRefused", "a@b@qq.com", "abcdef", addressMessage, "", ""},
        AddCase{"EmptyLocalRefused", "@qq.com", "abcdef", addressMessage, "", ""},
        AddCase{"LocalOf64", QString(64, 'a') + "@qq.com", "abcdef", "", QString(64, 'a') + "@qq.com", "abcdef"},
        AddCase{"LocalOf65Refused", QString(65, 'a') + "@qq.com", "abcdef", addressMessage, "", ""},
        AddCase{"GmailGroupsJoined", "me@gmail.com", " abcd efgh\tijkl mnop ", "", "me@gmail.com", "abcdefghijklmnop"},
        AddCase{"SecondGmailDomain", "me@googlemail.com", "abcd efgh", "", "me@googlemail.com", "abcdefgh"},
        AddCase{"GroupsRefusedElsewhere", "me@qq.com", "abcd efgh ijkl mnop", secretMessage, "", ""},
        AddCase{"SixBytes", "me@qq.com", "123456", "", "me@qq.com", "123456"},
        AddCase{"FiveBytesRefused", "me@qq.com", "12345", secretMessage, "", ""},
        AddCase{"TwoChineseCharacters", "me@qq.com", "授权", "", "me@qq.com", "授权"},
        AddCase{"Of128", "me@qq.com", QString(128, 'k'), "", "me@qq.com", QString(128, 'k')},
        AddCase{"Of129Refused", "me@qq.com", QString(129, 'k'), secretMessage, "", ""},
        AddCase{"ZeroWidthRefused", "me@qq.com", "abc\u200Bdef", secretMessage, "", ""},
        AddCase{"ControlRefused", "me@qq.com", QString("abc") + QChar(7) + "def", secretMessage, "", ""},
        AddCase{"BlankRefused", "me@qq.com", "   ", secretMessage, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DraftEditTest, EditsKeepOrRepeatTheSecret)
{
    const QList<MailAuthorizationDraft> drafts = {draft("a", "one@qq.com", "first-secret"), draft("b", "two@qq.com")};
    QList<MailAuthorizationDraft> result;
    ASSERT_EQ(attempt(drafts, QString("a"), " ONE@qq.com", " ", &result), "");
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(result[0].id, "b");
    EXPECT_EQ(result[1], (MailAuthorizationDraft{"a", "one@qq.com", "first-secret", now}));

    EXPECT_EQ(attempt(drafts, QString("a"), "new@qq.com", "", &result), secretMessage);
    ASSERT_EQ(attempt(drafts, QString("a"), "new@qq.com", "new-secret", &result), "");
    EXPECT_EQ(result.last(), (MailAuthorizationDraft{"a", "new@qq.com", "new-secret", now}));
}

TEST(DraftEditTest, ChecksRunInOrder)
{
    const QList<MailAuthorizationDraft> drafts = {draft("a", "one@qq.com"), draft("b", "two@qq.com")};
    // A vanished draft is reported before a duplicate address or a bad secret.
    EXPECT_EQ(attempt(drafts, QString("gone"), "two@qq.com", "x"), changedMessage);
    EXPECT_EQ(attempt(drafts, QString("gone"), "bad address", "x"), addressMessage);
    EXPECT_EQ(attempt(drafts, std::nullopt, "TWO@qq.com", "another1"), duplicateMessage);
    EXPECT_EQ(attempt(drafts, QString("a"), "two@qq.com", "another1"), duplicateMessage);
    EXPECT_EQ(attempt(drafts, QString("b"), "two@qq.com", "another1"), "");
}

TEST(DraftLimitTest, FourDrafts)
{
    QList<MailAuthorizationDraft> drafts;
    for (int i = 0; i < 4; ++i)
        drafts.append(draft(QString::number(i), QStringLiteral("m%1@qq.com").arg(i)));
    EXPECT_EQ(attempt(drafts, std::nullopt, "fifth@qq.com", "secret5"), limitMessage);
    QList<MailAuthorizationDraft> result;
    ASSERT_EQ(attempt(drafts, QString("1"), "m1@qq.com", "changed1", &result), "");
    EXPECT_EQ(result.size(), 4);
    EXPECT_EQ(result.last().id, "1");
    EXPECT_EQ(result[1].id, "2");
}

TEST(DraftJsonTest, RoundTripsWithReferenceSeconds)
{
    const MailAuthorizationDraft d{"id-1", "me@qq.com", "s3cret!", Date::fromReferenceSeconds(788918400.5)};
    const json encoded = d.toJson();
    EXPECT_EQ(encoded.at("updatedAt").get<double>(), 788918400.5);
    EXPECT_EQ(MailAuthorizationDraft::fromJson(encoded), d);
    json missing = encoded;
    missing.erase("secret");
    EXPECT_THROW(MailAuthorizationDraft::fromJson(missing), DecodeError);
}

} // namespace
} // namespace tavrin
