// Reading relay frames and writing the phone's own.
#include "Shared/Cloud/Relay/RelayMessage.h"

#include "Shared/Model/ClipboardFailure.h"

namespace tavrin {

namespace {

// A mistyped member reads the same as a missing one, so an optional member cannot make decode()
// throw.
std::optional<QString> stringMember(const json& o, const char* key)
{
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string())
        return std::nullopt;
    return Json::fromStd(it->get<std::string>());
}

std::optional<bool> booleanMember(const json& o, const char* key)
{
    const auto it = o.find(key);
    if (it == o.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

// One element that is not a string discards the whole list, so a partial member list is never
// taken for a full one. An empty array gives an empty list, not an absent one.
std::optional<QStringList> stringArrayMember(const json& o, const char* key)
{
    const auto it = o.find(key);
    if (it == o.end() || !it->is_array())
        return std::nullopt;
    QStringList out;
    out.reserve(qsizetype(it->size()));
    for (const json& element : *it) {
        if (!element.is_string())
            return std::nullopt;
        out.append(Json::fromStd(element.get<std::string>()));
    }
    return out;
}

// Only integers count: 1.0, "1" and true are refused. Comparing in 64 bits keeps a large number
// such as 4294967297 from being narrowed to 1.
bool isVersionOne(const json& o)
{
    const auto it = o.find("version");
    if (it == o.end())
        return false;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() == 1;
    if (it->is_number_integer())
        return it->get<std::int64_t>() == 1;
    return false;
}

} // namespace

void RelayMessage::checkSize(const QString& text)
{
    // One UTF-16 code unit never needs more than three UTF-8 bytes, so a text this short
    // cannot be too long and the copy is skipped.
    if (text.size() * 3 <= maximumBytes)
        return;
    // Reached from 10,923 code units on, since 10,922 * 3 = 32,766 still fits. 20,000 ASCII
    // letters pass here at 20,000 bytes, while 20,000 Chinese characters of three bytes each are
    // refused.
    if (text.toUtf8().size() > maximumBytes)
        throw ClipboardFailure(QStringLiteral("通知消息无效"));
}

RelayMessage RelayMessage::decode(const QString& text)
{
    const json value = Json::parse(text.toUtf8());
    if (!value.is_object() || !isVersionOne(value))
        throw ClipboardFailure(QStringLiteral("通知协议无效"));
    const auto type = value.find("type");
    if (type == value.end() || !type->is_string())
        throw ClipboardFailure(QStringLiteral("通知协议无效"));

    RelayMessage m;
    m.type = Json::fromStd(type->get<std::string>());
    m.environment = stringMember(value, "environment");
    m.rpcBase = stringMember(value, "rpcBase");
    m.presenceMode = stringMember(value, "presenceMode");
    m.eventOnly = booleanMember(value, "eventOnly");
    m.devices = stringArrayMember(value, "devices");
    const auto profiles = value.find("profiles");
    // Presence is recorded apart from usability: "profiles": null sets this flag but leaves
    // `profiles` absent, so RelayState::apply() neither replaces its list nor marks the directory
    // dirty for that message.
    m.hasProfilesMember = profiles != value.end();
    if (m.hasProfilesMember && profiles->is_array()) {
        // Starts true so that an empty array is stored too; it then counts as a list of no
        // profiles. A single element that is not an object leaves the member absent.
        bool objects = true;
        for (const json& element : *profiles)
            objects = objects && element.is_object();
        if (objects)
            m.profiles = *profiles;
    }
    m.recovering = booleanMember(value, "recovering");
    m.channel = stringMember(value, "channel");
    return m;
}

QString RelayMessage::lifecycle(const QString& state)
{
    // Written by hand: the relay expects "type" first, and the JSON writer sorts keys.
    json stateText = Json::toStd(state);
    // The state goes through the JSON writer so that its quotes and escapes are right; only the
    // fixed text around it is written by hand.
    return QStringLiteral("{\"type\":\"lifecycle\",\"state\":") + QString::fromUtf8(Json::dump(stateText))
         + QLatin1Char('}');
}

QString RelayMessage::profile(const CipherEnvelope& envelope)
{
    json o = json::object();
    o["type"] = "profile";
    o["envelope"] = envelope.toJson();
    return QString::fromUtf8(Json::dump(o));
}

} // namespace tavrin
