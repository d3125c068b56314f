// One queued cloud upload of a record, with the rules that pick the next upload.
#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/Clip.h"

#include <QString>
#include <optional>
#include <vector>

namespace tavrin {

struct PendingCapture {
    // Uploads whose text and formats stay within this many bytes go out at once as one small part.
    static constexpr qsizetype quickUploadBytes = 65'536;

    // Where the sealed form lives once the store has moved it out of the history file: a file of
    // its own, named by a UUID, whose content must have this size and SHA-256.
    struct EnvelopeFile {
        QString name;
        qint64 size = 0;
        QString sha256; // lower-case hex

        // The digest a file of these sealed bytes is named with.
        static QString digest(const QByteArray& sealed);
        json toJson() const;
        static EnvelopeFile fromView(const JsonView& value);
        bool operator==(const EnvelopeFile&) const = default;
    };

    QString id;
    QString owner;
    Clip clip;
    // A sealed form kept by the sync engine; cleared whenever clip is replaced. It is held here
    // until the store writes the state, which moves it into envelopeFile; old files still hold it here.
    std::optional<CipherEnvelope> envelope;
    std::optional<EnvelopeFile> envelopeFile;
    std::optional<bool> historyOnly;
    std::optional<Date> enqueuedAt;

    // id defaults to a new lower-case UUID and enqueuedAt to the current time.
    static PendingCapture make(const QString& owner, Clip clip, std::optional<bool> historyOnly = std::nullopt,
                               std::optional<QString> id = std::nullopt,
                               std::optional<Date> enqueuedAt = Date::now(),
                               std::optional<CipherEnvelope> envelope = std::nullopt);

    bool isQuickUpload() const;
    // A sealed form is kept, inline or in its file.
    bool hasEnvelope() const { return envelope || envelopeFile; }
    void clearEnvelope()
    {
        envelope.reset();
        envelopeFile.reset();
    }
    // The entry the sync engine uploads next: the quick or the rotating bulk candidate.
    static std::optional<PendingCapture> nextUpload(const std::vector<PendingCapture>& queue,
                                                    const std::optional<QString>& afterBulk, bool preferText);

    json toJson() const;
    // id, owner and clip are required; the others decode as absent when missing.
    static PendingCapture fromJson(const json& value);
    static PendingCapture fromView(const JsonView& value);
    // Appends the text Json::dump(toJson()) gives.
    void appendJson(QByteArray& out) const;

    bool operator==(const PendingCapture&) const = default;
};

} // namespace tavrin
