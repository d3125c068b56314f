// UUID text forms: upper case in the local stores, lower case on the wire.
#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace tavrin::Uuid {

QUuid random();
QString upperText(const QUuid& id);
QString lowerText(const QUuid& id);
// Only the canonical 36-character form, in either case; no braces.
std::optional<QUuid> parse(QStringView text);
// The same on text held as bytes; any byte outside ASCII fails it.
std::optional<QUuid> parse(QLatin1StringView text);

} // namespace tavrin::Uuid
