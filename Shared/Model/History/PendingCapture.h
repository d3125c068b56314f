// One queued cloud upload of a record, with the rules that pick the next upload.
#pragma once

#include "Platform/Date.h"
#include "Platform/Json.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/Clip.h"

#include <QString>
#include <optional>
#include <vector>

namespace tavrin {

struct PendingCapture {
    // Uploads whose text and formats stay within this many bytes go out at once as one small part.
    static constexpr qsizetype quickUploadBytes = 65'536;

    QString id;
    QString owner;
    Clip clip;
    // A sealed form kept by the sync engine; cleared whenever clip is replaced.
    std::optional<CipherEnvelope> envelope;
    std::optional<bool> historyOnly;
    std::optional<Date> enqueuedAt;

    // id defaults to a new lower-case UUID and enqueuedAt to the current time.
    static PendingCapture make(const QString& owner, Clip clip, std::optional<bool> historyOnly = std::nullopt,
                               std::optional<QString> id = std::nullopt,
                               std::optional<Date> enqueuedAt = Date::now(),
                               std::optional<CipherEnvelope> envelope = std::nullopt);

    bool isQuickUpload() const;
    // The entry the sync engine uploads next: the quick or the rotating bulk candidate.
    static std::optional<PendingCapture> nextUpload(const std::vector<PendingCapture>& queue,
                                                    const std::optional<QString>& afterBulk, bool preferText);

    json toJson() const;
    // id, owner and clip are required; the other three decode as absent when missing.
    static PendingCapture fromJson(const json& value);
    static PendingCapture fromView(const JsonView& value);
    // Appends the text Json::dump(toJson()) gives.
    void appendJson(QByteArray& out) const;

    bool operator==(const PendingCapture&) const = default;
};

} // namespace tavrin
