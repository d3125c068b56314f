// Checks of received events, origins and pieces.
#include "Shared/Sync/EventDownload.h"

#include "Platform/Core/Uuid.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Sync/RecentSyncQueue.h"
#include "Shared/Sync/ReceiveBookkeeping.h"
#include "Shared/Sync/SyncAnswer.h"

#include <algorithm>
#include <cmath>

namespace tavrin::EventDownload {

namespace {

// Validates what the receiving side gets from the cloud before it is used: descriptions become
// typed Event values, origins and content are opened with the given key, and sizes are bounded. A
// cycle picks its events with downloadList, takes pieces through pieceData within piecesLimit, and
// passes the joined text to openContent. The functions keep no state and reject bad input by
// throwing.
ClipboardFailure invalidEvent()
{
    return ClipboardFailure::unavailable(QStringLiteral("同步事件无效"));
}

} // namespace

Event Event::read(const json& description)
{
    Event e;
    const auto id = SyncAnswer::text(description, "id");
    const auto device = SyncAnswer::text(description, "device");
    const auto cursor = SyncAnswer::cursor(description, "cursor");
    const auto parts = SyncAnswer::integer(description, "parts");
    // The range test on parts comes before the narrowing to int below, so that conversion cannot
    // overflow: 0 and 129 are rejected, 1 and 128 pass.
    if (!id || !Uuid::parse(*id) || !device || !Uuid::parse(*device) || !cursor || !parts || *parts < 1
        || *parts > maximumParts)
        throw invalidEvent();
    e.id = *id;
    e.device = *device;
    e.cursor = *cursor;
    e.parts = int(*parts);
    // An empty inline text counts as absent, so a set inlineText has content.
    if (auto text = SyncAnswer::text(description, "inline"); text && !text->isEmpty())
        e.inlineText = *text;
    e.historyOnly = SyncAnswer::isTrue(description, "historyOnly");
    e.backfill = SyncAnswer::isTrue(description, "_metadataBackfill");
    e.expectedFingerprint = SyncAnswer::text(description, "_expectedFingerprint");
    return e;
}

CloudProtocol::CaptureOriginPayload openOrigin(const json& record, const QByteArray& key, const QString& owner)
{
    const auto digest = SyncAnswer::text(record, "digest");
    const json* envelope = SyncAnswer::member(record, "envelope");
    if (!digest || !envelope || envelope->is_null())
        throw ClipboardFailure::unavailable(QStringLiteral("来源信息无效"));
    const CipherEnvelope sealed = CipherEnvelope::fromJson(Json::parse(Json::dump(*envelope)));
    // The record's digest is part of the associated data, so an envelope placed under another
    // digest does not open.
    const QByteArray plaintext = sealed.open(key, CloudProtocol::originAad(owner, *digest));
    const auto origin = CloudProtocol::CaptureOriginPayload::fromJson(Json::parse(plaintext));

    const auto capturedAt = SyncAnswer::number(record, "capturedAt");
    const auto device = SyncAnswer::text(record, "device");
    // The finite and range tests come first because converting an out-of-range floating-point
    // value to int64 is undefined; 9.2e18 lies just below the type's limit of about 9.22e18.
    const bool capturedMatches = capturedAt && std::isfinite(*capturedAt) && std::fabs(*capturedAt) < 9.2e18
        && std::int64_t(*capturedAt) == origin.capturedAt;
    // A missing device compares unequal and fails. The text limits count UTF-8 bytes, so 100
    // Chinese characters, at 300 bytes, are too long for device. The last test recomputes the
    // digest from the opened fingerprint.
    const bool valid = origin.version == 1 && origin.capturedAt >= 1 && Uuid::parse(origin.deviceId)
        && capturedMatches && device == origin.deviceId && origin.device.toUtf8().size() <= 256
        && origin.source.toUtf8().size() <= 4096 && origin.sourceId.toUtf8().size() <= 4096
        && CloudProtocol::contentToken(key, owner, origin.fingerprint) == *digest;
    if (!valid)
        throw ClipboardFailure::unavailable(QStringLiteral("来源校验失败"));
    return origin;
}

std::vector<json> downloadList(const std::optional<json>& chosen, std::vector<json> backfill, bool isKeyboard)
{
    std::vector<json> list;
    if (chosen)
        list.push_back(*chosen);
    ReceiveBookkeeping::cursorOrder(backfill);
    if (backfill.empty())
        return list;
    const json& first = backfill.front();
    // Only the lowest cursor is considered: if it has several pieces, the keyboard gets no
    // backfill from this call, even when a later one has a single piece.
    if (isKeyboard && SyncAnswer::integer(first, "parts") != 1)
        return list;
    const auto id = SyncAnswer::text(first, "id");
    auto same = std::find_if(list.begin(), list.end(), [&](const json& e) { return SyncAnswer::text(e, "id") == id; });
    if (same != list.end())
        *same = first;
    else
        list.push_back(first);
    return list;
}

qsizetype piecesLimit(bool backfill, bool isKeyboard)
{
    return backfill && !isKeyboard ? maximumBackfillBytes : CloudProtocol::RecentSyncQueue::automaticByteLimit;
}

QString pieceData(const json& answer)
{
    const auto data = SyncAnswer::text(answer, "data");
    // Measured in UTF-8 bytes and inclusive: 128 pieces of 524,288 bytes come to 67,108,864.
    if (!data || data->toUtf8().size() > maximumPieceBytes)
        throw ClipboardFailure::unavailable(QStringLiteral("图片密文分块缺失"));
    return *data;
}

QByteArray openContent(const QString& sealedText, const QByteArray& key, const QString& owner, const QString& eventID)
{
    const CipherEnvelope envelope = CipherEnvelope::fromBytes(sealedText.toUtf8());
    QByteArray plaintext = envelope.open(key, CloudProtocol::aad(owner, eventID));
    if (plaintext.size() > maximumPayloadBytes)
        throw ClipboardFailure::unavailable(QStringLiteral("内容超过大小限制"));
    return plaintext;
}

} // namespace tavrin::EventDownload
