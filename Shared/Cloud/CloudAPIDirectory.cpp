// The cloud client's view of the account's device directory: this device's sealed profile out,
// every device's profile in.
#include "Shared/Cloud/CloudAPIDirectory.h"

#include "BuildConstants.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Cloud/CloudAPIAuth.h"
#include "Shared/Cloud/CloudAPIProcedures.h"
#include "Shared/Cloud/CloudAPIRelay.h"
#include "Shared/Cloud/CloudAPISession.h"
#include "Shared/Cloud/CloudAPITransport.h"
#include "Shared/Cloud/CloudAnswer.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/DeviceKind.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <QRegularExpression>
#include <QSysInfo>

namespace tavrin {

namespace {

// How long a profile announcement lasts: a relay that keeps its own presence list needs one a day.
constexpr double heartbeatInterval = 30;
constexpr double presenceHeartbeatInterval = 86400;

// Long before any real time: the profile heartbeat is due at once.
constexpr Date distantPast = Date::fromReferenceSeconds(-63114076800.0);

// The associated data of one device's envelope: the owner plus the label with the device id
// appended. deviceEnvelope() seals and decodeDeviceProfiles() opens with the bytes built here, so
// a change to the order or the label makes profiles that are already stored unopenable.
QString profileAad(const QString& owner, const QString& device)
{
    const auto label = BuildConstants::deviceProfileLabel;
    return CloudProtocol::aad(owner, QString::fromUtf8(label.data(), qsizetype(label.size())) + device);
}

// Derived anew on each call, so a changed recovery key takes effect at once. Without a recovery
// key nothing can be sealed or opened, and the caller's whole operation ends here.
QByteArray contentKey(const CloudCredentials& credentials)
{
    if (!credentials.recoveryKey)
        throw ClipboardFailure(QStringLiteral("请先配置恢复密钥"));
    return CloudProtocol::key(*credentials.recoveryKey);
}

// major.minor.patch of the running system, three parts always.
QString systemVersion()
{
    QList<int> parts;
    const QRegularExpression number(QStringLiteral("[0-9]+"));
    // Each run of digits is one part and everything between is dropped: "17.4" gives 17 and 4 and
    // is padded to "17.4.0", while a fourth part is ignored. A run too large for an int counts as
    // 0.
    auto it = number.globalMatch(QSysInfo::productVersion());
    while (it.hasNext() && parts.size() < 3)
        parts.append(it.next().captured().toInt());
    while (parts.size() < 3)
        parts.append(0);
    return QStringLiteral("%1.%2.%3").arg(parts[0]).arg(parts[1]).arg(parts[2]);
}

[[noreturn]] void invalidProfile()
{
    throw ClipboardFailure(QStringLiteral("设备资料无效"));
}

// None for a missing, non-string or malformed "lastSeen"; the device stays in the list without a
// date.
std::optional<Date> internetDate(const json& entry)
{
    // The form demands an offset because Qt reads a time without one as local time.
    // "2024-05-01T08:00:00+08:00" passes; the same text without "+08:00" gives none.
    static const QRegularExpression form(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})$"),
        QRegularExpression::CaseInsensitiveOption);
    const json* value = Json::member(entry, "lastSeen");
    if (!value || !value->is_string())
        return std::nullopt;
    const QString text = Json::fromStd(value->get<std::string>());
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return Date::fromQDateTime(parsed);
}

// None when "temporaryExpiresAt" is missing, not a number or outside the range; like the date, it
// never fails the entry.
std::optional<std::int64_t> wholeMilliseconds(const json& entry)
{
    const json* value = Json::member(entry, "temporaryExpiresAt");
    if (!value || !value->is_number())
        return std::nullopt;
    // Integers are taken exactly, without a detour through double, which would round above 2^53.
    // An unsigned value beyond INT64_MAX would turn negative, so it gives none.
    if (value->is_number_integer())
        return value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)
            ? std::nullopt
            : std::optional(value->get<std::int64_t>());
    const double number = value->get<double>();
    // Converting a double that does not fit is undefined, so the bounds lie just inside the int64
    // range. Written as a negation, the test also turns away NaN. Fractions are cut toward zero:
    // 1500.9 becomes 1500.
    if (!(number > -9.2e18 && number < 9.2e18))
        return std::nullopt;
    return std::int64_t(number);
}

bool hasLineBreak(const QString& text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
            return true;
        default:
            break;
        }
    }
    return false;
}

json announcement(const QString& device, const CipherEnvelope& sealed)
{
    return json{{"id", Json::toStd(device)}, {"envelope", sealed.toJson()}};
}

// Not built inside a coroutine: g++ 12 cannot take a braced JSON initializer there.
json profileBody(json profile)
{
    return json{{"p_profile", std::move(profile)}};
}

} // namespace

// Keeps references only, so everything passed in must outlive this object. The heartbeat starts in
// the distant past, which makes the first directory() call announce the profile.
CloudAPIDirectory::CloudAPIDirectory(CloudAPISession& session, CloudAPIAuth& auth, CloudAPITransport& transport,
                                     CloudAPIProcedures& procedures, const CloudAPIRelay& relay,
                                     const CloudEndpoints& endpoints, Clock& clock)
    : session_(session)
    , auth_(auth)
    , transport_(transport)
    , procedures_(procedures)
    , relay_(relay)
    , endpoints_(endpoints)
    , clock_(clock)
    , heartbeat_(distantPast)
{
}

// Sends nothing itself; the next directory() call finds the heartbeat due.
void CloudAPIDirectory::resetHeartbeat()
{
    heartbeat_ = distantPast;
}

// The device id is not among the sealed fields. It is bound through the associated data, so the
// envelope opens only for an entry that carries the same id and owner.
CipherEnvelope CloudAPIDirectory::deviceEnvelope(const QString& device, const QString& name) const
{
    const CloudCredentials& credentials = session_.credentials();
    const QByteArray key = contentKey(credentials);
    const json profile{{"name", Json::toStd(name)},
                       {"platform", "iOS"},
                       {"systemVersion", Json::toStd(systemVersion())},
                       {"deviceType", "smartphone"}};
    return CipherEnvelope::seal(Json::dump(profile), key, profileAad(credentials.owner, device));
}

QList<CloudDevice> CloudAPIDirectory::decodeDeviceProfiles(const json& entries, const QString&) const
{
    const CloudCredentials& credentials = session_.credentials();
    // Taken before the entries are looked at, so a missing recovery key throws even for an empty
    // list.
    const QByteArray key = contentKey(credentials);
    QList<CloudDevice> devices;
    if (!entries.is_array())
        return devices;
    for (const json& entry : entries) {
        if (!entry.is_object())
            invalidProfile();
        const json* id = Json::member(entry, "id");
        if (!id || !id->is_string() || !Uuid::parse(Json::fromStd(id->get<std::string>())))
            invalidProfile();
        const json* sealed = Json::member(entry, "profile");
        if (!sealed || !sealed->is_object())
            invalidProfile();
        // The id's text as received, not a normalised form, goes into the associated data; another
        // letter case would give different bytes than those the profile was sealed with.
        const QString deviceId = Json::fromStd(id->get<std::string>());
        // A placeholder to assign to inside the try. Only a malformed envelope gets the message
        // below; a failure to open it leaves with its own exception.
        CipherEnvelope envelope(0, {}, {});
        try {
            envelope = CipherEnvelope::fromJson(*sealed);
        } catch (const DecodeError&) {
            throw ClipboardFailure(CloudAnswer::unreadableMessage());
        }
        const json profile = CloudAnswer::parse(envelope.open(key, profileAad(credentials.owner, deviceId)));
        if (!profile.is_object())
            invalidProfile();
        // Unknown fields must be strings too. This check is what lets text() below read a field
        // without testing its type.
        for (const auto& [field, value] : profile.items()) {
            if (!value.is_string())
                invalidProfile();
        }
        const auto text = [&](const char* field) -> std::optional<QString> {
            const auto it = profile.find(field);
            if (it == profile.end())
                return std::nullopt;
            return Json::fromStd(it->get<std::string>());
        };
        const std::optional<QString> name = text("name");
        const std::optional<QString> platform = text("platform");
        const std::optional<QString> deviceType = text("deviceType");
        const std::optional<QString> version = text("systemVersion");
        // Limits count UTF-8 bytes, not characters: a name of 85 three-byte characters (255 bytes)
        // fits, one of 86 (258) does not.
        if (!name || name->isEmpty() || name->toUtf8().size() > 256)
            invalidProfile();
        if (!platform || platform->toUtf8().size() > 32)
            invalidProfile();
        static const QStringList deviceTypes{QStringLiteral("monitor"), QStringLiteral("laptop"),
                                             QStringLiteral("smartphone"), QStringLiteral("tablet")};
        if (!deviceType || !deviceTypes.contains(*deviceType))
            invalidProfile();
        // The version may be absent, but one that is present must be short and on a single line.
        if (version && (version->toUtf8().size() > 64 || hasLineBreak(*version)))
            throw ClipboardFailure(QStringLiteral("设备系统版本无效"));
        // The last-seen time and the expiry come from the outer entry, not from the sealed
        // profile.
        devices.append(CloudDevice(deviceId, *name, *platform, DeviceKind::ofType(*deviceType), internetDate(entry),
                                   wholeMilliseconds(entry), version));
    }
    return devices;
}

// A null profile is still posted, as a null "p_profile", and fetches the list without announcing
// anything.
QCoro::Task<json> CloudAPIDirectory::postProfile(json profile, std::stop_token stop)
{
    json body = profileBody(std::move(profile));
    const QString bearer = co_await auth_.token(stop);
    co_return co_await transport_.request(endpoints_.devices, std::move(body), bearer, false, {}, std::nullopt, false,
                                          stop);
}

QCoro::Task<QList<CloudDevice>> CloudAPIDirectory::directory(QString device, QString name, std::stop_token stop)
{
    // Sealed even when no announcement is due, so a missing recovery key fails the call before any
    // request goes out.
    const CipherEnvelope sealed = deviceEnvelope(device, name);
    const bool due = clock_.now() >= heartbeat_;
    const json profile = due ? announcement(device, sealed) : json(nullptr);

    json answer;
    // The grant is copied because the session's credentials can change while the call below is
    // awaited.
    if (const std::optional<TemporaryCloudGrant> grant = session_.credentials().temporary) {
        procedures_.requireLiveGrant(*grant);
        answer = co_await procedures_.grantDataCall(
            *grant, CloudAPIProcedures::grantBody(*grant, Channel::devices, Channel::heartbeat, profile), false, stop);
    } else {
        answer = co_await postProfile(profile, stop);
    }
    // Reached only once an answer has arrived: a failed request leaves the heartbeat due and the
    // next call announces again. The interval runs from the answer, so with 30 s an answer at
    // 12:00:00 keeps calls before 12:00:30 from announcing.
    if (due) {
        heartbeat_ =
            clock_.now().addingSeconds(relay_.usesCloudPresence() ? presenceHeartbeatInterval : heartbeatInterval);
    }
    const auto list = answer.find("devices");
    if (list == answer.end() || !list->is_array())
        throw ClipboardFailure(QStringLiteral("设备列表无效"));
    for (const json& entry : *list) {
        if (!entry.is_object())
            throw ClipboardFailure(QStringLiteral("设备列表无效"));
    }
    co_return decodeDeviceProfiles(*list, device);
}

} // namespace tavrin
