// Construction, JSON form and upload selection of queued cloud uploads.
#include "Shared/Model/History/PendingCapture.h"

#include "Platform/Crypto/Crypto.h"
#include "Platform/Json/JsonView.h"
#include "Platform/Core/Uuid.h"

namespace tavrin {

// enqueuedAt is the current time only when the argument is omitted; passing nullopt leaves the
// entry without a time. envelopeFile starts empty, so a given envelope is held inline.
PendingCapture PendingCapture::make(const QString& owner, Clip clip, std::optional<bool> historyOnly,
                                    std::optional<QString> id, std::optional<Date> enqueuedAt,
                                    std::optional<CipherEnvelope> envelope)
{
    PendingCapture p;
    p.id = id.value_or(Uuid::lowerText(Uuid::random()));
    p.owner = owner;
    p.clip = std::move(clip);
    p.envelope = std::move(envelope);
    p.historyOnly = historyOnly;
    p.enqueuedAt = enqueuedAt;
    return p;
}

bool PendingCapture::isQuickUpload() const
{
    if (historyOnly.value_or(false) || clip.kind == Clip::Kind::image)
        return false;
    // Counted in UTF-8 bytes, not characters: 30,000 Chinese characters of three bytes each make
    // 90,000 and are bulk. Exactly 65,536 bytes is still quick.
    qsizetype bytes = clip.text.toUtf8().size();
    if (clip.formats) {
        for (const auto& [type, data] : *clip.formats)
            bytes += data.size();
    }
    return bytes <= quickUploadBytes;
}

std::optional<PendingCapture> PendingCapture::nextUpload(const std::vector<PendingCapture>& queue,
                                                         const std::optional<QString>& afterBulk, bool preferText)
{
    const PendingCapture* quick = nullptr;
    std::vector<const PendingCapture*> bulk;
    for (const PendingCapture& entry : queue) {
        if (entry.isQuickUpload()) {
            // The first quick entry in queue order is taken; quick entries do not rotate.
            if (!quick)
                quick = &entry;
        } else {
            bulk.push_back(&entry);
        }
    }

    // Bulk entries rotate, so one large upload that keeps failing does not starve the others.
    const PendingCapture* bulkCandidate = nullptr;
    if (!bulk.empty()) {
        bulkCandidate = bulk.front();
        if (afterBulk) {
            // With bulk entries A, B, C, an afterBulk of B gives C, and C wraps round to A. If
            // that id has left the queue, the front entry chosen above stands.
            for (size_t i = 0; i < bulk.size(); ++i) {
                if (bulk[i]->id == *afterBulk) {
                    bulkCandidate = bulk[(i + 1) % bulk.size()];
                    break;
                }
            }
        }
    }

    // preferText only sets which kind goes first; each falls back to the other, so nothing is
    // chosen only when the queue is empty.
    const PendingCapture* chosen = preferText ? (quick ? quick : bulkCandidate) : (bulkCandidate ? bulkCandidate : quick);
    if (!chosen)
        return std::nullopt;
    // Returns a copy, so the result stays valid when the queue changes afterwards.
    return *chosen;
}

QString PendingCapture::EnvelopeFile::digest(const QByteArray& sealed)
{
    return QString::fromLatin1(Crypto::sha256(sealed).toHex());
}

json PendingCapture::EnvelopeFile::toJson() const
{
    return json{{"name", Json::toStd(name)}, {"size", size}, {"sha256", Json::toStd(sha256)}};
}

PendingCapture::EnvelopeFile PendingCapture::EnvelopeFile::fromView(const JsonView& value)
{
    const JsonView::Object o(value);
    EnvelopeFile f;
    f.name = o.string("name");
    f.sha256 = o.string("sha256");
    f.size = o.integer("size");
    return f;
}

json PendingCapture::toJson() const
{
    // Optional members are written only when set, so an absent value decodes as absent again
    // rather than as false or zero.
    json j{{"id", Json::toStd(id)}, {"owner", Json::toStd(owner)}, {"clip", clip.toJson()}};
    if (envelope)
        j["envelope"] = envelope->toJson();
    if (envelopeFile)
        j["envelopeFile"] = envelopeFile->toJson();
    if (historyOnly)
        j["historyOnly"] = *historyOnly;
    if (enqueuedAt)
        j["enqueuedAt"] = enqueuedAt->referenceSeconds();
    return j;
}

PendingCapture PendingCapture::fromJson(const json& value)
{
    // Goes through text so that both entry points share the one decoder in fromView.
    const JsonView::Document document(Json::dump(value));
    return fromView(document.root());
}

PendingCapture PendingCapture::fromView(const JsonView& value)
{
    // In the keys' sorted order, the order they are written in.
    const JsonView::Object o(value);
    PendingCapture p;
    p.clip = Clip::fromView(o.required("clip"));
    p.enqueuedAt = o.optionalDate("enqueuedAt");
    if (const auto envelope = o.member("envelope"))
        p.envelope = CipherEnvelope::fromJson(envelope->toJson());
    if (const auto file = o.member("envelopeFile"))
        p.envelopeFile = EnvelopeFile::fromView(*file);
    p.historyOnly = o.optionalBoolean("historyOnly");
    p.id = o.string("id");
    p.owner = o.string("owner");
    return p;
}

// Must stay in step with toJson: a member added there is needed here too, and a key sorting before
// "clip" would have to be written ahead of it.
void PendingCapture::appendJson(QByteArray& out) const
{
    // "clip" sorts first; the small rest is nlohmann's own dump, spliced in after it.
    out.append("{\"clip\":");
    clip.appendJson(out);
    json rest{{"id", Json::toStd(id)}, {"owner", Json::toStd(owner)}};
    if (envelope)
        rest["envelope"] = envelope->toJson();
    if (envelopeFile)
        rest["envelopeFile"] = envelopeFile->toJson();
    if (historyOnly)
        rest["historyOnly"] = *historyOnly;
    if (enqueuedAt)
        rest["enqueuedAt"] = enqueuedAt->referenceSeconds();
    // The replace handler turns invalid UTF-8 into the replacement character, where the default
    // handler would throw.
    const std::string text = rest.dump(-1, ' ', false, json::error_handler_t::replace);
    // Skipping the first character drops the opening brace: {"id":"a","owner":"b"} is appended as
    // ,"id":"a","owner":"b"} and its last brace closes the whole object. id and owner are always
    // in rest, so the comma never stands before a bare brace.
    out.append(',').append(text.data() + 1, qsizetype(text.size() - 1));
}

} // namespace tavrin
