// One frame from the relay, read the way the phone trusts it: the size and kind of the frame, the
// protocol members that must be right, and every other member counted as absent when mistyped;
// plus the two frames the phone writes ("lifecycle" and "profile").
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Model/Wire/CipherEnvelope.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tavrin {

struct RelayMessage {
    // Inbound text is bounded by its UTF-8 size; exactly this many bytes are still read.
    static constexpr qsizetype maximumBytes = 32'768;

    // One of "ready", "state", "change", "presence", "recovery" for a message the phone knows;
    // anything else is kept as sent, for the handshake rule to refuse.
    QString type;
    std::optional<QString> environment;
    std::optional<QString> rpcBase;
    std::optional<QString> presenceMode;
    std::optional<bool> eventOnly;
    std::optional<QStringList> devices;
    // Whether the message has a member "profiles" at all, whatever its type.
    bool hasProfilesMember = false;
    // The member when it is an array of objects (an empty one too).
    std::optional<json> profiles;
    std::optional<bool> recovering;
    std::optional<QString> channel;

    // True for the bare keep-alive answer.
    static bool isPong(const QString& text) { return text == QLatin1String("pong"); }

    // Refuses a text of more than maximumBytes UTF-8 bytes with ClipboardFailure "通知消息无效".
    static void checkSize(const QString& text);

    // Reads one JSON relay message. Text that is not JSON throws DecodeError; an object without
    // the integer "version" 1 or without a string "type" throws ClipboardFailure "通知协议无效".
    static RelayMessage decode(const QString& text);

    // {"type":"lifecycle","state":<state>}, "type" first, no blanks.
    static QString lifecycle(const QString& state);
    // {"type":"profile","envelope":<the envelope as an object>}.
    static QString profile(const CipherEnvelope& envelope);
};

} // namespace tavrin
