// JSON form of the decrypted inbox, every key optional with its default and strict about types, and
// the prune, order and cap that keep it whole.
#include "Shared/Verification/VerificationInboxState.h"

#include <algorithm>
#include <iterator>

namespace tavrin {

namespace {

// Returns the same reference it was given, so the check can stand inside a loop header or an
// initializer. The caller works out ok, and value must outlive the result.
const json& typed(const json& value, bool ok, const char* key, const char* what)
{
    if (!ok)
        throw DecodeError(std::string("JSON value \"") + key + "\" is not " + what);
    return value;
}

// An absent key gives an empty set, and repeated items collapse into one.
std::set<QString> stringSet(const json& object, const char* key)
{
    std::set<QString> out;
    if (const json* m = Json::member(object, key)) {
        for (const json& item : typed(*m, m->is_array(), key, "an array"))
            out.insert(Json::asString(item));
    }
    return out;
}

// A set iterates in sorted order, so equal sets give equal arrays. runTransaction relies on such
// stable output when it compares encoded bytes.
json setJson(const std::set<QString>& set)
{
    json out = json::array();
    for (const QString& item : set)
        out.push_back(Json::toStd(item));
    return out;
}

} // namespace

VerificationInboxState::ClearOperation VerificationInboxState::ClearOperation::fromJson(const json& value)
{
    const json& o = Json::object(value);
    return ClearOperation{Json::string(o, "id"), Json::integer(o, "before")};
}

json VerificationInboxState::ClearOperation::toJson() const
{
    return json{{"id", Json::toStd(id)}, {"before", before}};
}

// Expired tombstones must go first, or they would still remove records whose blocking time is
// over. The marks come last, once the surviving records are known.
void VerificationInboxState::prune(Date now)
{
    // A tombstone that expires exactly at now counts as expired.
    std::erase_if(deletedIDs, [&](const auto& tombstone) { return !(tombstone.second > now); });
    std::erase_if(records, [&](const VerificationCode& record) {
        return !record.isValid(now) || deletedIDs.contains(record.id);
    });
    std::vector<VerificationCode> kept;
    kept.reserve(records.size());
    for (VerificationCode& record : records) {
        // Compares only with the records already kept, so the first of several repeats survives
        // and records that were moved from are not looked at again.
        const bool repeated = std::any_of(kept.begin(), kept.end(),
                                          [&](const VerificationCode& earlier) { return record.sameDelivery(earlier); });
        if (!repeated)
            kept.push_back(std::move(record));
    }
    records = std::move(kept);
    dropOrphanedMarks();
}

// Uploads are filtered first because mailboxes are then checked against what is left. With record
// a, pending a and b, and mailboxes for b and c, only pending a remains. pendingDeletes is left
// alone, as those ids are meant to have no record.
void VerificationInboxState::dropOrphanedMarks()
{
    std::set<QString> ids;
    for (const VerificationCode& record : records)
        ids.insert(record.id);
    std::erase_if(pendingIDs, [&](const QString& id) { return !ids.contains(id); });
    std::erase_if(pendingMailboxes, [&](const auto& entry) { return !pendingIDs.contains(entry.first); });
}

void VerificationInboxState::orderAndCap(std::vector<VerificationCode>& records)
{
    // Stable, so codes with the same received time keep their relative order and the cap gives the
    // same result on each run.
    std::stable_sort(records.begin(), records.end(),
                     [](const VerificationCode& a, const VerificationCode& b) { return a.receivedAt < b.receivedAt; });
    // With 203 records the first three, the oldest, are erased. The size check also keeps the
    // subtraction from reaching before the start of the vector.
    if (records.size() > capacity)
        records.erase(records.begin(), records.end() - std::ptrdiff_t(capacity));
}

// Starts from a default state, so absent keys keep the member initializers. Nothing is pruned,
// ordered or capped here; callers must do that themselves.
VerificationInboxState VerificationInboxState::fromJson(const json& value)
{
    const json& o = Json::object(value);
    VerificationInboxState s;
    if (const json* records = Json::member(o, "records")) {
        for (const json& item : typed(*records, records->is_array(), "records", "an array"))
            s.records.push_back(VerificationCode::fromJson(item));
    }
    s.lastCapture = Json::optionalDate(o, "lastCapture");
    s.owner = Json::optionalString(o, "owner");
    s.pendingIDs = stringSet(o, "pendingIDs");
    if (const json* m = Json::member(o, "pendingMailboxes")) {
        for (const auto& [k, v] : typed(*m, m->is_object(), "pendingMailboxes", "an object").items())
            s.pendingMailboxes.emplace(Json::fromStd(k), Json::asString(v));
    }
    if (const json* clear = Json::member(o, "clear"))
        s.clear = ClearOperation::fromJson(*clear);
    // Assigned only when present, so that the default status text is not replaced by an empty one.
    if (const auto cloudState = Json::optionalString(o, "cloudState"))
        s.cloudState = *cloudState;
    s.hiddenBefore = Json::optionalInteger(o, "hiddenBefore").value_or(0);
    if (const json* m = Json::member(o, "deletedIDs")) {
        const json& tombstones = typed(*m, m->is_object(), "deletedIDs", "an object");
        for (auto it = tombstones.begin(); it != tombstones.end(); ++it) {
            // Json::date reads a member by key, so the bare value is wrapped in a small object to
            // go through the same date check as the other fields.
            const json entry = json{{"at", *it}};
            s.deletedIDs.emplace(Json::fromStd(it.key()), Json::date(entry, "at"));
        }
    }
    s.pendingDeletes = stringSet(o, "pendingDeletes");
    return s;
}

// lastCapture and clear are left out when unset, which fromJson reads back as unset; collections
// are written even when empty. The maps and sets are sorted and records keep their order, so equal
// states encode alike.
json VerificationInboxState::toJson() const
{
    json o = json::object();
    json list = json::array();
    for (const VerificationCode& record : records)
        list.push_back(record.toJson());
    o["records"] = std::move(list);
    if (lastCapture)
        o["lastCapture"] = lastCapture->referenceSeconds();
    Json::putOptional(o, "owner", owner);
    o["pendingIDs"] = setJson(pendingIDs);
    json mailboxes = json::object();
    for (const auto& [id, mailbox] : pendingMailboxes)
        mailboxes[Json::toStd(id)] = Json::toStd(mailbox);
    o["pendingMailboxes"] = std::move(mailboxes);
    if (clear)
        o["clear"] = clear->toJson();
    o["cloudState"] = Json::toStd(cloudState);
    o["hiddenBefore"] = hiddenBefore;
    json tombstones = json::object();
    for (const auto& [id, expiry] : deletedIDs)
        tombstones[Json::toStd(id)] = expiry.referenceSeconds();
    o["deletedIDs"] = std::move(tombstones);
    o["pendingDeletes"] = setJson(pendingDeletes);
    return o;
}

// Gives the state as stored, with expired codes still in it: runTransaction prunes after binding
// the owner, and the legacy merge checks each record itself.
VerificationInboxState VerificationInboxState::decode(const QByteArray& bytes)
{
    return fromJson(Json::parse(bytes));
}

QByteArray VerificationInboxState::encode() const
{
    return Json::dump(toJson());
}

} // namespace tavrin
