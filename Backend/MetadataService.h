// The metadata procedure: sealed rows per entity with per-entity
// revisions, compare-and-swap puts and a per-owner change cursor.
#pragma once

#include "Backend/Caller.h"
#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/ServerClock.h"
#include "Platform/Json/Json.h"

namespace tavrin {

class MetadataService {
public:
    static constexpr int pageSize = 100;
    static constexpr int maxGroupIds = 256;

    MetadataService(Database& database, ChangeBus& bus, ServerClock clock, bool initialized);

    json call(const QString& action, const json& data, const Caller& caller);

    static QStringList schema();

private:
    json pull(const json& data, const Caller& caller);
    json put(const json& data, const Caller& caller);
    std::optional<json> row(const QString& ownerId, const QString& entity);
    json rowObject(const QString& ownerId, const Database::Row& row);

    Database& database_;
    ChangeBus& bus_;
    ServerClock clock_;
    bool initialized_;
};

} // namespace tavrin
