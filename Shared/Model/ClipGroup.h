// A group the user makes for records; records refer to it by id.
#pragma once

#include "Platform/Json/Json.h"

#include <QString>
#include <QUuid>

namespace tavrin {

class ClipGroup {
public:
    // A new group under a new random id.
    explicit ClipGroup(QString name);
    ClipGroup(QUuid id, QString name);

    // Strict: "id" (UUID text) and "name" required. Throws DecodeError.
    static ClipGroup fromJson(const json& value);
    json toJson() const;

    bool operator==(const ClipGroup&) const = default;

    QUuid id;
    // Its rules are enforced where groups are made, not here.
    QString name;
};

} // namespace tavrin
