// Turns what the general pasteboard holds into a history record, and puts the programs' own copies there.
#pragma once

#include "Shared/Model/Clip.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

namespace tavrin {

class HistoryStore;

namespace CaptureService {

inline constexpr qsizetype maxTextBytes = 1'048'576;
inline constexpr qsizetype maxFormatBytes = 8'388'608;
inline constexpr qsizetype titleLength = 120;
inline const QString htmlFormat = QStringLiteral("HTML Format");
inline const QString rtfFormat = QStringLiteral("Rich Text Format");
// The failure of a text that is empty, past the limits above or holds a NUL character.
inline const QString textRefusedMessage = QStringLiteral("文本为空或超过大小限制");

// The text rule: checks the text, tells a link from a text and builds the record with its fingerprint.
// Throws "文本为空或超过大小限制".
Clip text(const QString& text, const QString& source, const std::map<QString, QByteArray>& formats = {});
// One scan: own copies are only remembered, an image comes before text, and nothing is written when the
// pasteboard changed meanwhile.
void pasteboard(const QString& source);
// Remembers the current change count and fingerprint so that the next scan skips them; never fails.
void suppressCurrentPasteboard(std::optional<std::int64_t> expectedChange = std::nullopt,
                               const std::optional<QString>& event = std::nullopt) noexcept;
// Puts the text on the pasteboard as an own copy.
void copyText(const QString& text, const QString& event);
// Puts a secret on the pasteboard as an own copy that clipboard managers are asked not to keep
// ("x-kde-passwordManagerHint: secret"); returns the pasteboard's change count after the write.
std::int64_t copySecret(const QString& text, const QString& event);
// Puts a record received from the cloud on the pasteboard as an own copy.
void receive(const Clip& clip, const QString& event, HistoryStore& store);
// The fingerprint of what the pasteboard holds now; nothing without a usable image or text.
std::optional<QString> currentFingerprint();

} // namespace CaptureService
} // namespace tavrin
