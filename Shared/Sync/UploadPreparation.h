// Turning one pending capture into what the upload requests carry: its content token, its sealed
// origin, its sealed content cut into parts, and the request data of each part.
#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"
#include "Shared/Model/Wire/CaptureOriginPayload.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/History/HistoryState.h"
#include "Shared/Model/History/PendingCapture.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin {
class HistoryStore;
}

namespace tavrin::UploadPreparation {

inline constexpr qsizetype partBytes = 524'288;
inline constexpr qsizetype maximumSealedBytes = 67'108'864;

struct Account {
    QString owner;         // the account's owner, bound into every seal
    QString scopedOwner;   // the scope the history files the queue under
    QByteArray contentKey; // 32 bytes from the recovery key
    bool temporary = false;
};

struct Prepared {
    // The pending capture this was prepared for, and the SHA-256 (hex) of its sealed text: a later
    // cycle that finds the same entry with the same sealed form reuses the content part as it is.
    QString id;
    QString sealedDigest;
    QString fingerprint;
    QString digest;
    CloudProtocol::CaptureOriginPayload origin;
    // "origin", "originAt" and "originDevice", or empty when this device may not vouch for it.
    json originFields = json::object();
    // Set when sealed now: it still has to be kept on the queue entry. A kept form is sent as the
    // sealed text alone.
    CipherEnvelope envelope{1, QString(), QString()};
    bool freshlySealed = false;
    QByteArray sealedText;
    int partCount = 0;
};

// The content fingerprint the upload is known by: an image's from its stored file, else the
// record's own, else its text's.
QString fingerprint(const Clip& clip, HistoryStore& store);

// The origin to send: one learned earlier for the fingerprint, else where this record was captured.
CloudProtocol::CaptureOriginPayload origin(const PendingCapture& chosen, const HistoryState& snapshot,
                                           const QString& scopedOwner, const QString& fingerprint, Date now);

// Everything up to the parts. Throws the image and payload errors, and "此条内容超过云端传输限制，
// 已保留本机记录" when the sealed text is outside 1 to 64 MiB. With `earlier` prepared for the same
// entry and sealed form, its fingerprint and sealed text are taken over: a large upload then reads
// its image and its sealed file once, not once per cycle. The origin is made anew every time.
Prepared prepare(const PendingCapture& chosen, const HistoryState& snapshot, HistoryStore& store,
                 const Account& account, Date now, const Prepared* earlier = nullptr);

// Parts of n sealed bytes: 1 up to 512 KiB, one more per started 512 KiB.
int partCount(qsizetype sealedBytes);
// Part k as text; "密文分块无效" when its bytes are not UTF-8.
QString partText(const QByteArray& sealedText, int part);

// The data of "publish" or "stage" for part k.
json partData(const PendingCapture& chosen, const Prepared& prepared, const QString& device, int part);
json commitData(const PendingCapture& chosen, const Prepared& prepared);

// Whether a failure of preparing this record will recur on every attempt: its content can never
// be sent as it is (too large, image unreadable or undecodable).
bool isPermanent(const std::exception& failure);
// The same, also counting what the record's image blob threw: damaged, under another key, or gone.
bool isPermanent(const std::exception& failure, const PendingCapture& chosen, const HistoryStore& store);

} // namespace tavrin::UploadPreparation
