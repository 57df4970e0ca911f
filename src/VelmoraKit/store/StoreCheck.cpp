#include "VelmoraKit/store/StoreCheck.hpp"

#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/store/PersistentStore.hpp"
#include "VelmoraKit/store/StoreSchema.hpp"
#include "VelmoraKit/store/detail/SQLite.hpp"

namespace velmora {

Result<StoreCheckReport> StoreCheck::run(const PersistentStore& store) {
    auto db = store.openConnection();
    if (!db) return db.error();
    StoreCheckReport report;
    {
        auto statement = detail::SQLiteStatement::prepare(**db, "PRAGMA integrity_check");
        if (!statement) return statement.error();
        while (true) {
            auto row = (*statement)->step();
            if (!row) return row.error();
            if (!*row) break;
            const std::string line = (*statement)->textColumn(0);
            if (line != "ok") report.integrityProblems.push_back(line);
        }
    }
    for (const auto* entity :
         {&TrackPoint::entity(), &CoursePoint::entity(), &SpeedAltitudePoint::entity()}) {
        std::string condition;
        for (const auto* owner : entity->owningRelationships())
            condition +=
                (condition.empty() ? "" : " AND ") + detail::identifier(owner->inverseColumn) + " IS NULL";
        auto count = (*db)->queryInteger("SELECT COUNT(*) FROM " + StoreSchema::tableName(*entity) +
                                         " WHERE " + condition);
        if (!count) return count.error();
        report.orphanedPoints.emplace_back(entity->name(), count->value_or(0));
    }
    for (const auto& entity : ManagedObjectModel::shared().entities()) {
        if (!entity->hasAttribute("uniqueID")) continue;
        auto count = (*db)->queryInteger("SELECT COUNT(*) FROM " + StoreSchema::tableName(*entity) +
                                         " WHERE \"uniqueID\" IS NULL OR \"uniqueID\" = ''");
        if (!count) return count.error();
        report.missingUniqueIDs.emplace_back(entity->name(), count->value_or(0));
    }
    return report;
}

} // namespace velmora
