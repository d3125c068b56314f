// The checks of the receiving end: capture origins of a pull answer, event descriptions, the
// list of events one cycle fetches, piece answers and their limits, and opening sealed content.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Model/Wire/CaptureOriginPayload.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin::EventDownload {

inline constexpr qsizetype maximumPieceBytes = 524'288;
inline constexpr qsizetype maximumBackfillBytes = 134'217'728;
inline constexpr qsizetype maximumPayloadBytes = 67'108'864;
inline constexpr int maximumParts = 128;

// The fields of one event description that the download needs; "同步事件无效" when one is missing
// or out of range.
struct Event {
    QString id;
    QString device;
    std::uint64_t cursor = 0;
    int parts = 0;
    std::optional<QString> inlineText;
    bool historyOnly = false;
    bool backfill = false;
    std::optional<QString> expectedFingerprint;

    static Event read(const json& description);
};

// Opens and checks one origin record of a pull answer: "来源信息无效" when it lacks its digest or
// envelope, "来源校验失败" when the opened origin does not match the record or the account.
CloudProtocol::CaptureOriginPayload openOrigin(const json& record, const QByteArray& key, const QString& owner);

// The chosen event and at most one backfill event (the lowest cursor; in the keyboard only one of
// a single piece), the backfill replacing an entry of the same id.
std::vector<json> downloadList(const std::optional<json>& chosen, std::vector<json> backfill, bool isKeyboard);

// All pieces of an event together may not exceed this many UTF-8 bytes.
qsizetype piecesLimit(bool backfill, bool isKeyboard);

// The "data" of a piece answer; "图片密文分块缺失" when it is missing or too long.
QString pieceData(const json& answer);

// Opens the joined sealed text of an event; "内容超过大小限制" when the payload is too large.
QByteArray openContent(const QString& sealedText, const QByteArray& key, const QString& owner, const QString& eventID);

} // namespace tavrin::EventDownload
