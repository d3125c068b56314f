// The cloud client's sync and metadata procedures on their two routes, and the download of one
// part of a recent item raced against the head cursor.
#include "Shared/Cloud/CloudAPIProcedures.h"

#include "Platform/Core/Async.h"
#include "Shared/Cloud/CloudAPIAuth.h"
#include "Shared/Cloud/CloudAPIPairingTransport.h"
#include "Shared/Cloud/CloudAPISession.h"
#include "Shared/Cloud/CloudAPITransport.h"
#include "Shared/Cloud/JointStop.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

namespace {

using namespace std::chrono_literals;

// Sends each data procedure by one of two routes, chosen per call from the session's credentials:
// a live temporary grant goes as a signed call through the pairing transport, otherwise the
// account token goes to the channel's own endpoint. rpc() and metadataRPC() differ in channel and
// endpoint and meet in dataCall(). recentPart() builds on rpc() and races a download against a
// poll of the head cursor, made at this interval.
constexpr auto headPoll = 500ms;

// An unsigned decimal text, a leading "+" allowed.
std::optional<std::uint64_t> decimalCursor(const json& answer)
{
    const auto it = answer.find("cursor");
    if (it == answer.end() || !it->is_string())
        return std::nullopt;
    QString text = Json::fromStd(it->get<std::string>());
    if (text.startsWith(u'+'))
        text.remove(0, 1);
    if (text.isEmpty())
        return std::nullopt;
    // Checked by hand because toULongLong() also tolerates surrounding blanks. "+42" gives 42,
    // while "++5", " 5" and "-1" give none.
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const std::uint64_t value = text.toULongLong(&ok);
    // Digits alone are not enough: 18446744073709551616 passes the loop but exceeds 64 bits, so it
    // gives none rather than a wrapped value.
    return ok ? std::optional(value) : std::nullopt;
}

// The account route's body names no channel, because the endpoint already tells sync from
// metadata; grantBody() has to name it, as both channels share the pairing endpoint.
json accountBody(const QString& action, json data)
{
    json body = json::object();
    body["p_action"] = Json::toStd(action);
    body["p_data"] = std::move(data);
    return body;
}

json partData(const QString& id, int part)
{
    json data = json::object();
    data["id"] = Json::toStd(id);
    data["part"] = part;
    return data;
}

} // namespace

CloudAPIProcedures::CloudAPIProcedures(CloudAPISession& session, CloudAPIAuth& auth, CloudAPITransport& transport,
                                       CloudAPIPairingTransport& pairing, const CloudEndpoints& endpoints,
                                       Clock& clock, std::stop_token lifetime)
    : session_(session)
    , auth_(auth)
    , transport_(transport)
    , pairing_(pairing)
    , endpoints_(endpoints)
    , clock_(clock)
    , lifetime_(std::move(lifetime))
{
}

json CloudAPIProcedures::grantBody(const TemporaryCloudGrant& grant, const QString& channel, const QString& action,
                                   json data)
{
    return json{{"id", Json::toStd(grant.id)},
                {"token", Json::toStd(grant.token)},
                {"channel", Json::toStd(channel)},
                {"action", Json::toStd(action)},
                {"data", std::move(data)}};
}

void CloudAPIProcedures::requireLiveGrant(const TemporaryCloudGrant& grant)
{
    // The grant is ended in the session before the throw, so the expiry takes effect even if the
    // caller swallows the failure.
    if (grant.expired(clock_.now().truncatedUnixMilliseconds())) {
        session_.expireTemporary();
        throw ClipboardFailure(QStringLiteral("24 小时临时授权已到期，请重新扫码"));
    }
    if (grant.transportVersion != 2)
        throw ClipboardFailure(QStringLiteral("扫码协议已更新，请退出临时连接后重新扫码"));
}

QCoro::Task<json> CloudAPIProcedures::grantDataCall(const TemporaryCloudGrant& grant, json body,
                                                    bool prioritizeLatency, std::stop_token stop)
{
    // The grant brings its own signing secret, decoded as 32 bytes. Passing no login token makes
    // post() use the anonymous bearer; the grant's token travels inside the body.
    const P256PrivateKey signing = P256PrivateKey::fromRaw(PairingWire::decode(grant.signingSecret, 32));
    co_return co_await pairing_.post(PairingPath::grantData, std::move(body), signing, std::nullopt,
                                     prioritizeLatency, stop);
}

QCoro::Task<json> CloudAPIProcedures::dataCall(QString channel, QUrl endpoint, QString action, json data,
                                               bool prioritizeLatency, std::stop_token stop)
{
    // A copy held in this coroutine's frame: grantDataCall() takes the grant by reference, and the
    // session's own grant may be replaced or ended during the wait.
    if (const std::optional<TemporaryCloudGrant> grant = session_.credentials().temporary) {
        requireLiveGrant(*grant);
        co_return co_await grantDataCall(*grant, grantBody(*grant, channel, action, std::move(data)), prioritizeLatency,
                                         stop);
    }
    const QString bearer = co_await auth_.token(stop);
    co_return co_await transport_.request(endpoint, accountBody(action, std::move(data)), bearer, false, {},
                                          std::nullopt, prioritizeLatency, stop);
}

QCoro::Task<json> CloudAPIProcedures::rpc(QString action, json data, bool prioritizeLatency, std::stop_token stop)
{
    co_return co_await dataCall(Channel::sync, endpoints_.sync, std::move(action), std::move(data),
                                prioritizeLatency, stop);
}

QCoro::Task<json> CloudAPIProcedures::metadataRPC(QString action, json data, std::stop_token stop)
{
    co_return co_await dataCall(Channel::metadata, endpoints_.metadata, std::move(action), std::move(data),
                                false, stop);
}

QCoro::Task<std::optional<json>> CloudAPIProcedures::recentPart(QString id, int part, std::uint64_t expectedHead,
                                                                std::stop_token stop)
{
    // Either the caller's stop or the end of the client's lifetime stops both sides of the race.
    const JointStop joint(stop, lifetime_);
    // Named, not temporaries of the co_await: gcc 12 destroys such a lambda's captures twice.
    const auto download = [this, id, part](std::stop_token s) -> QCoro::Task<std::optional<json>> {
        co_return co_await rpc(SyncAction::part, partData(id, part), false, s);
    };
    // None once the head has moved past what the caller expected.
    const auto watchdog = [this, expectedHead](std::stop_token s) -> QCoro::Task<std::optional<json>> {
        for (;;) {
            // Sleeping comes first, so a download that finishes within 500 ms costs no head call.
            co_await sleepFor(headPoll, s, clock_);
            const json head = co_await rpc(SyncAction::head, json::object(), false, s);
            // With expectedHead 7, a cursor of "7" or an unreadable one keeps polling, and "8"
            // ends the race with none. The loop has no other exit than this or an exception.
            if (const auto cursor = decimalCursor(head); cursor && *cursor > expectedHead)
                co_return std::nullopt;
        }
    };
    const std::optional<json> answer = co_await race(joint.token(), download, watchdog);
    co_return answer;
}

} // namespace tavrin
