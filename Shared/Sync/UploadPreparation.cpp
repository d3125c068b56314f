// Sealing a pending capture for upload and cutting it into parts.
#include "Shared/Sync/UploadPreparation.h"

#include "BuildConstants.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Shared/Model/ClipPresentation.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Sync/CloudPayload.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Sync/UploadBookkeeping.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace tavrin::UploadPreparation {

// Turns a pending capture into the request data for an upload. prepare() fingerprints the content,
// reuses or creates its sealed text, adds a sealed origin and counts the parts; partData() and
// commitData() then build the requests from that result. Staged parts fit together only if they
// are cut from the same sealed bytes, so reuse is tried first, from the previous cycle and then
// from the store. isPermanent() sorts the failures of this work into those worth another cycle and
// those that give the upload up.
QString fingerprint(const Clip& clip, HistoryStore& store)
{
    if (clip.imageFile)
        return ImageImport::fingerprint(store.blob(*clip.imageFile));
    return clip.fingerprint.value_or(ImageImport::textFingerprint(clip.text));
}

CloudProtocol::CaptureOriginPayload origin(const PendingCapture& chosen, const HistoryState& snapshot,
                                           const QString& scopedOwner, const QString& fingerprint, Date now)
{
    // An origin already known for this content wins over the capture's own data, so copying the
    // same content again keeps its first known origin.
    if (auto cache = snapshot.originCache.find(scopedOwner); cache != snapshot.originCache.end()) {
        if (auto entry = cache->second.find(fingerprint); entry != cache->second.end())
            return entry->second;
    }
    const Clip& clip = chosen.clip;
    CloudProtocol::CaptureOriginPayload o;
    o.version = 1;
    o.fingerprint = fingerprint;
    // The capture time falls back from the origin's time to the local capture time and then to
    // `now`.
    o.capturedAt = clip.originCapturedAt.value_or(clip.capturedAt.value_or(now)).truncatedUnixMilliseconds();
    o.deviceId = clip.originDeviceID.value_or(snapshot.deviceID);
    o.device = ClipPresentation::sourceDeviceLabel(clip);
    o.source = clip.source;
    o.sourceId = clip.sourceID.value_or(QString());
    return o;
}

namespace {

// The digest of the sealed form the entry keeps, without reading its file; none when it keeps none.
std::optional<QString> keptDigest(const PendingCapture& chosen)
{
    // The recorded hash spares reading the file; an envelope held in the entry has to be
    // serialised and hashed.
    if (chosen.envelopeFile)
        return chosen.envelopeFile->sha256;
    if (chosen.envelope)
        return PendingCapture::EnvelopeFile::digest(chosen.envelope->toBytes());
    return std::nullopt;
}

} // namespace

Prepared prepare(const PendingCapture& chosen, const HistoryState& snapshot, HistoryStore& store,
                 const Account& account, Date now, const Prepared* earlier)
{
    Prepared p;
    // The id alone is not enough, since the entry may have been sealed anew since then. An entry
    // that keeps no sealed form does not match either. This branch sets neither `envelope` nor
    // `freshlySealed`, so the caller has nothing to store.
    if (earlier && earlier->id == chosen.id && keptDigest(chosen) == earlier->sealedDigest) {
        p.id = earlier->id;
        p.sealedDigest = earlier->sealedDigest;
        p.fingerprint = earlier->fingerprint;
        p.sealedText = earlier->sealedText;
    } else {
        p.id = chosen.id;
        p.fingerprint = fingerprint(chosen.clip, store);
        // The same bytes on every attempt, so staged parts stay valid across cycles. A kept file that
        // is gone or damaged is sealed again.
        if (std::optional<QByteArray> sealed = store.sealedUpload(chosen)) {
            p.sealedText = std::move(*sealed);
        } else {
            const QByteArray payload = CloudProtocol::payload(chosen.clip, store, chosen.historyOnly.value_or(false));
            // Owner and capture id go into the additional data, so opening the envelope takes the
            // same two values.
            p.envelope = CipherEnvelope::seal(payload, account.contentKey, CloudProtocol::aad(account.owner, chosen.id));
            p.freshlySealed = true;
            p.sealedText = p.envelope.toBytes();
        }
        // Taken from the bytes that will be sent, whether kept or new, so the next cycle can
        // compare it with the entry.
        p.sealedDigest = PendingCapture::EnvelopeFile::digest(p.sealedText);
    }
    // Not to be confused with `sealedDigest`: this one depends on key, owner and content, so
    // sealing the same content again does not change it.
    p.digest = CloudProtocol::contentToken(account.contentKey, account.owner, p.fingerprint);
    p.origin = origin(chosen, snapshot, account.scopedOwner, p.fingerprint, now);

    // The origin is sealed on every call, even when the content's sealed text is reused. Its
    // additional data holds the content digest, which must therefore be computed first.
    const CipherEnvelope sealedOrigin = CipherEnvelope::seal(Json::dump(p.origin.toJson()), account.contentKey,
                                                             CloudProtocol::originAad(account.owner, p.digest));
    // A device on a temporary grant never vouches for content another device captured.
    if (!account.temporary || p.origin.deviceId == snapshot.deviceID) {
        // Without these fields mergeRequestData() adds nothing, and the request goes out with no
        // origin.
        p.originFields = json{{"origin", sealedOrigin.toJson()},
                              {"originAt", p.origin.capturedAt},
                              {"originDevice", Json::toStd(p.origin.deviceId)}};
    }

    // Empty text would give zero parts and so nothing to send. The message is one of those
    // isPermanent() lists, so the upload is given up instead of failing every cycle.
    if (p.sealedText.isEmpty() || p.sealedText.size() > maximumSealedBytes)
        throw ClipboardFailure::unavailable(QStringLiteral("此条内容超过云端传输限制，已保留本机记录"));
    p.partCount = partCount(p.sealedText.size());
    return p;
}

int partCount(qsizetype sealedBytes)
{
    // Rounds up: exactly `partBytes` bytes make one part, one byte more makes two.
    return int((sealedBytes + partBytes - 1) / partBytes);
}

QString partText(const QByteArray& sealedText, int part)
{
    // `part` counts from 0, so part 2 starts at 2 * partBytes; the last part is whatever remains.
    const QByteArray bytes = sealedText.mid(qsizetype(part) * partBytes, partBytes);
    // Each part is decoded on its own, so a multi-byte character cut by a part boundary counts as
    // an error. Plain ASCII text can be cut anywhere.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw ClipboardFailure::unavailable(QStringLiteral("密文分块无效"));
    return text;
}

json partData(const PendingCapture& chosen, const Prepared& prepared, const QString& device, int part)
{
    json data{
        {"id", Json::toStd(chosen.id)},
        {"device", Json::toStd(device)},
        {"parts", prepared.partCount},
        {"part", part},
        {"data", Json::toStd(partText(prepared.sealedText, part))},
        {"digest", Json::toStd(prepared.digest)},
        {"historyOnly", chosen.historyOnly.value_or(false)},
    };
    // The origin fields go out with every part, not just the first.
    return UploadBookkeeping::mergeRequestData(std::move(data), prepared.originFields);
}

json commitData(const PendingCapture& chosen, const Prepared& prepared)
{
    // Carries no content: the id and digest are the same values the parts were sent with.
    return json{{"id", Json::toStd(chosen.id)},
                {"digest", Json::toStd(prepared.digest)},
                {"historyOnly", chosen.historyOnly.value_or(false)}};
}

bool isPermanent(const std::exception& failure, const PendingCapture& chosen, const HistoryStore& store)
{
    // A damaged or foreign-keyed image blob stays so; a missing one does not come back.
    if (dynamic_cast<const DecodeError*>(&failure) || dynamic_cast<const AuthenticationFailure*>(&failure))
        return true;
    // A file error is final only when the clip has an image whose file is gone. If the file is
    // there but could not be read, the next cycle tries again.
    if (dynamic_cast<const FileError*>(&failure))
        return chosen.clip.imageFile && !QFileInfo::exists(store.blobURL(*chosen.clip.imageFile));
    return isPermanent(failure);
}

bool isPermanent(const std::exception& failure)
{
    const auto* clipboard = dynamic_cast<const ClipboardFailure*>(&failure);
    if (!clipboard)
        return false;
    // Failures are recognised by their exact text. Rewording a message where it is thrown, but not
    // here, would turn it into one that is retried every cycle.
    static const QStringList permanent{
        QStringLiteral("此条内容超过云端传输限制，已保留本机记录"),
        QStringLiteral("此条内容超过同步大小限制，仍保留在本机"),
        QStringLiteral("图片无法解码"),
        QStringLiteral("图片解码失败"),
        QStringLiteral("图片无法读取或超过 32 MiB / 1600 万像素限制"),
        QStringLiteral("图片标识无效"),
        QStringLiteral("密文分块无效"),
    };
    return permanent.contains(clipboard->errorDescription());
}

} // namespace tavrin::UploadPreparation
