// Coding of the adoption backup and the records it says the user kept.
#include "Shared/Model/History/MetadataBackup.h"

#include "Platform/Json/JsonView.h"
#include "Shared/Model/History/HistoryState.h"

namespace tavrin {

// Clips and groups are coded one by one by their own toJson, in list order, and the result is an
// object that decode reads back.
QByteArray MetadataBackup::encode() const
{
    json doc = json::object();
    // An explicit array, because a default json value with nothing pushed would be dumped as null,
    // which decode refuses.
    json r = json::array();
    for (const Clip& clip : records)
        r.push_back(clip.toJson());
    json g = json::array();
    for (const ClipGroup& group : groups)
        g.push_back(group.toJson());
    doc["records"] = std::move(r);
    doc["groups"] = std::move(g);
    return Json::dump(doc);
}

MetadataBackup MetadataBackup::decode(const QByteArray& bytes)
{
    const JsonView::Document document(bytes);
    const JsonView::Object doc(document.root());
    const JsonView r = doc.required("records");
    const JsonView g = doc.required("groups");
    // required only proves that the keys are there, so their type is checked before the loops walk
    // them.
    if (!r.isArray() || !g.isArray())
        throw DecodeError("backup: records and groups must be arrays");
    MetadataBackup backup;
    for (const auto item : r.array("records"))
        backup.records.push_back(Clip::fromView(JsonView(item)));
    for (const auto item : g.array("groups"))
        backup.groups.push_back(ClipGroup::fromJson(JsonView(item).toJson()));
    return backup;
}

bool MetadataBackup::Kept::contains(const Clip& clip) const
{
    // Content is matched as well as identity, so a copy with another id is still kept; a clip
    // without a fingerprint can match by id only.
    return ids.contains(clip.id) || (clip.fingerprint && fingerprints.contains(*clip.fingerprint));
}

MetadataBackup::Kept MetadataBackup::kept() const
{
    // Membership counts only against the groups of this same backup. With B as the sole backed-up
    // group, a record in A and B is kept, while a non-favourite in A alone is skipped.
    QSet<QUuid> groupIDs;
    for (const ClipGroup& g : groups)
        groupIDs.insert(g.id);
    Kept out;
    for (const Clip& clip : records) {
        bool grouped = false;
        for (const QUuid& id : clip.groupIDs.value_or(QList<QUuid>()))
            grouped = grouped || groupIDs.contains(id);
        if (!clip.favorite && !grouped)
            continue;
        out.ids.insert(clip.id);
        if (clip.fingerprint)
            out.fingerprints.insert(*clip.fingerprint);
    }
    return out;
}

MetadataBackup::Kept MetadataBackup::kept(const HistoryState& state)
{
    Kept out;
    for (const auto& [owner, bytes] : state.metadataBackups) {
        try {
            // Decoding finishes before out is touched, so a backup that fails halfway adds
            // nothing.
            const Kept one = decode(bytes).kept();
            out.ids.unite(one.ids);
            out.fingerprints.unite(one.fingerprints);
        } catch (const std::exception&) {
            // A damaged backup protects nothing but must not stop retention.
        }
    }
    return out;
}

} // namespace tavrin
