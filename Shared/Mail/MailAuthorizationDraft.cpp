// The address and secret rules of a mailbox draft.
#include "Shared/Mail/MailAuthorizationDraft.h"

#include "Platform/Core/Uuid.h"
#include "Shared/Mail/MailProviders.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/TextRules.h"

#include <algorithm>

namespace tavrin {

namespace {

QString trimmed(const QString& text)
{
    return TextRules::trimmedWhere(text, [](QChar c) { return c.isSpace(); });
}

bool validAddress(const QString& address)
{
    if (address.toUtf8().size() > 254)
        return false;
    const QStringList pieces = address.split(u'@');
    if (pieces.size() != 2)
        return false;
    const QByteArray local = pieces[0].toUtf8();
    if (local.isEmpty() || local.size() > 64)
        return false;
    for (const char c : local) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                             || c == '_' || c == '+' || c == '-';
        if (!allowed)
            return false;
    }
    return MailProviders::isSupported(pieces[1]);
}

bool validSecret(const QString& secret)
{
    const qsizetype bytes = secret.toUtf8().size();
    if (bytes < 6 || bytes > 128)
        return false;
    return !TextRules::containsWhitespace(secret) && !TextRules::containsControl(secret);
}

} // namespace

QString MailAuthorizationDraft::normalisedAddress(const QString& email)
{
    return trimmed(email).toLower();
}

QList<MailAuthorizationDraft> MailAuthorizationDraft::saving(const QList<MailAuthorizationDraft>& drafts,
                                                             const std::optional<QString>& id, const QString& email,
                                                             const QString& secret, Date now)
{
    const QString address = normalisedAddress(email);
    if (!validAddress(address))
        throw ClipboardFailure("请输入网易 126/163、QQ/Foxmail 或 Gmail 邮箱地址");

    const MailAuthorizationDraft* existing = nullptr;
    if (id) {
        const auto it = std::find_if(drafts.begin(), drafts.end(), [&](const auto& d) { return d.id == *id; });
        if (it == drafts.end())
            throw ClipboardFailure("邮箱配置已变化，请返回列表重试");
        existing = &*it;
    }
    for (const auto& draft : drafts) {
        if (draft.email == address && (!id || draft.id != *id))
            throw ClipboardFailure("这个邮箱已经添加");
    }

    QString key = trimmed(secret);
    if (MailProviders::isGmail(address.section(u'@', 1))) {
        key.removeIf([](QChar c) { return c.isSpace(); });
    }
    if (key.isEmpty() && existing && existing->email == address)
        key = existing->secret;
    if (!validSecret(key))
        throw ClipboardFailure("请填写客户端授权码或应用专用密码，修改邮箱时需要重新填写");

    if (!existing && drafts.size() >= mailboxLimit)
        throw ClipboardFailure("每个账号最多配置四个邮箱");

    MailAuthorizationDraft saved{existing ? existing->id : Uuid::lowerText(Uuid::random()), address, key, now};
    QList<MailAuthorizationDraft> result;
    for (const auto& draft : drafts) {
        if (draft.id != saved.id)
            result.append(draft);
    }
    result.append(std::move(saved));
    return result;
}

MailAuthorizationDraft MailAuthorizationDraft::fromJson(const json& value)
{
    const json& o = Json::object(value);
    return {Json::string(o, "id"), Json::string(o, "email"), Json::string(o, "secret"), Json::date(o, "updatedAt")};
}

json MailAuthorizationDraft::toJson() const
{
    return {{"id", Json::toStd(id)},
            {"email", Json::toStd(email)},
            {"secret", Json::toStd(secret)},
            {"updatedAt", updatedAt.referenceSeconds()}};
}

} // namespace tavrin
