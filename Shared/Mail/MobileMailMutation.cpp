// JSON coding of an outbox entry; a removal has no "value".
#include "Shared/Mail/MobileMailMutation.h"

namespace tavrin {

MobileMailMutation MobileMailMutation::fromJson(const json& value)
{
    const json& o = Json::object(value);
    MobileMailMutation m{Json::string(o, "id"), Json::string(o, "mailbox"), std::nullopt};
    if (const json* draft = Json::member(o, "value"))
        m.value = MailAuthorizationDraft::fromJson(*draft);
    return m;
}

json MobileMailMutation::toJson() const
{
    json o = {{"id", Json::toStd(id)}, {"mailbox", Json::toStd(mailbox)}};
    if (value)
        o["value"] = value->toJson();
    return o;
}

} // namespace tavrin
