// The small marker put beside every copy the programs make, so that a later scan knows the copy as its own.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin::ClipboardEventMarker {

// Longer marker data is never read.
inline constexpr qsizetype maxBytes = 1024;
inline constexpr int version = 1;

// {"v":1,"event":…} with the event unchanged; throws ClipboardFailure "复制事件标识无效" unless it is a UUID.
QByteArray encode(const QString& event);
// The event of a valid marker (its letter case unchanged); nothing for anything else.
std::optional<QString> event(const std::optional<QByteArray>& data) noexcept;

} // namespace tavrin::ClipboardEventMarker
