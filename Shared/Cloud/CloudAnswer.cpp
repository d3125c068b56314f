// Answer rules of the cloud transport, kept apart from the network so they can be tested whole.
#include "Shared/Cloud/CloudAnswer.h"

#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/ClipboardFailure.h"

#include <QList>

namespace tavrin::CloudAnswer {

namespace {

std::optional<long> wholeNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 15)
        return std::nullopt;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

QString unreadableMessage()
{
    return QStringLiteral("未能读取数据，因为它的格式不正确。");
}

json parse(const QByteArray& body)
{
    try {
        return Json::parse(body);
    } catch (const DecodeError&) {
        throw ClipboardFailure(unreadableMessage());
    }
}

json success(const QByteArray& body)
{
    if (body.isEmpty())
        return json::object();
    json value = parse(body);
    if (!value.is_object())
        throw ClipboardFailure(QStringLiteral("云端响应格式无效"));
    const auto error = value.find("error");
    if (error != value.end() && !error->is_null())
        throw ClipboardFailure(QStringLiteral("云端未完成请求，请检查输入或稍后重试"));
    return value;
}

std::optional<QString> errorCode(const QByteArray& body)
{
    if (body.isEmpty())
        return std::nullopt;
    json value;
    try {
        value = Json::parse(body);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
    if (!value.is_object())
        return std::nullopt;
    const auto error = value.find("error");
    if (error == value.end() || !error->is_string())
        return std::nullopt;
    return Json::fromStd(error->get<std::string>());
}

QString pairingMessage(const QString& code)
{
    if (code == QLatin1String("PAIR_EXPIRED") || code == QLatin1String("PAIR_UNAVAILABLE"))
        return QStringLiteral("二维码已过期，请刷新");
    if (code == QLatin1String("PAIR_ALREADY_FINISHED"))
        return QStringLiteral("配对已结束，请刷新二维码");
    if (code == QLatin1String("GRANT_EXPIRED_OR_REVOKED") || code == QLatin1String("GRANT_UNAVAILABLE"))
        return QStringLiteral("临时授权已到期或撤销，请重新扫码");
    if (code == QLatin1String("ACCOUNT_CHANGED") || code == QLatin1String("INVALID_LOGIN"))
        return QStringLiteral("账号状态已变化，请重新连接");
    if (code == QLatin1String("ACTION_NOT_ALLOWED"))
        return QStringLiteral("临时连接无权执行此操作");
    return QStringLiteral("扫码请求未完成，请重试或刷新二维码");
}

QString statusMessage(int status)
{
    if (status == 401)
        return QStringLiteral("登录或临时授权已过期，请重新连接");
    if (status == 429)
        return QStringLiteral("请求过于频繁，请稍后重试");
    return QStringLiteral("云端请求失败（HTTP %1），请检查验证码、网络或稍后重试").arg(status);
}

ServerTiming serverTiming(const QByteArray& header)
{
    ServerTiming timing;
    for (const QByteArray& raw : header.split(',')) {
        const QByteArray item = raw.trimmed();
        if (item.startsWith("neon;dur=")) {
            if (auto value = wholeNumber(QByteArrayView(item).sliced(9)))
                timing.neonMs = *value;
        } else if (item.startsWith("room;dur=")) {
            if (auto value = wholeNumber(QByteArrayView(item).sliced(9)))
                timing.roomMs = *value;
        }
    }
    return timing;
}

TokenClaims tokenClaims(const QString& token)
{
    const auto mismatch = [] { return ClipboardFailure(QStringLiteral("账号凭证不匹配，请重新登录")); };
    const QStringList pieces = token.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        throw mismatch();
    QByteArray payload;
    try {
        payload = PairingWire::decode(pieces[1]);
    } catch (const ClipboardFailure&) {
        throw mismatch();
    }
    const json claims = parse(payload);
    if (!claims.is_object())
        throw mismatch();
    const auto sub = claims.find("sub");
    const auto exp = claims.find("exp");
    if (sub == claims.end() || !sub->is_string() || exp == claims.end() || !exp->is_number())
        throw mismatch();
    return {Json::fromStd(sub->get<std::string>()), exp->get<double>()};
}

} // namespace tavrin::CloudAnswer
