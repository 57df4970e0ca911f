/*
 * Runs one-time and per-start repairs of stored data, each on its own background context that the
 * caller waits for. run calls the steps in a fixed order. The one-time steps are skipped once
 * their settings flag is true, and each sets its flag only after its work was saved, so a failed
 * step runs again at the next start. Object repairs go through changed, which saves and uploads in
 * batches. info and error log each line and append it to the report under reportMutex_, since they
 * are called from the context's queue.
 */
#include "VelmoraKit/store/StoreMaintenance.hpp"

#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <algorithm>
#include <cctype>

namespace velmora {

namespace {
// The number of changed objects that changed collects before it saves, and so the size of each
// upload.
constexpr std::size_t kUploadBatch = 100;

// The cast to unsigned char keeps std::tolower defined for bytes above 127, which are negative in
// a signed char.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string text) {
    for (char& c : text)
        c = lower(c);
    return text;
}

// Orders by lower-cased text and breaks ties by the exact text, so the order is strict and stable;
// e.g. "a.jpg" < "B.jpg" < "b.jpg".
bool lessIgnoringCase(const std::string& a, const std::string& b) {
    const auto la = lowered(a), lb = lowered(b);
    return la != lb ? la < lb : a < b;
}

} // namespace

// performAndWait blocks until work has finished, which is why callers' lambdas may capture their
// locals by reference.
bool StoreMaintenance::onBackgroundContext(const std::function<void(ManagedObjectContext&)>& work) {
    auto context = manager_.createBackgroundContext();
    if (!context) {
        error("maintenance: the store is not open");
        return false;
    }
    context->performAndWait([&] { work(*context); });
    return true;
}

void StoreMaintenance::info(std::string line) {
    Log::info("{}", line);
    std::lock_guard lock(reportMutex_);
    report_.lines.push_back(std::move(line));
}

void StoreMaintenance::error(std::string line) {
    Log::error("{}", line);
    std::lock_guard lock(reportMutex_);
    report_.errors.push_back(std::move(line));
}

StoreMaintenance::StoreMaintenance(CoreDataManager& manager) : manager_(manager) {}

std::filesystem::path StoreMaintenance::imagesFolder() const {
    return manager_.dependencies().home.documents() / "Images";
}

double StoreMaintenance::secondsSince(Date start) const {
    return manager_.dependencies().clock->now().timeIntervalSinceDate(start);
}

// A failed save reports the error and keeps the batch, so the next call tries the larger batch
// again; only a successful save uploads and clears it. Example: with 250 changes, the 100th and
// 200th calls each save and upload 100 objects, and the final call with finish set handles the
// last 50.
void StoreMaintenance::changed(ManagedObjectContext& context,
                               std::vector<std::shared_ptr<ManagedObject>>& batch, bool finish) {
    if (batch.empty() || (!finish && batch.size() < kUploadBatch)) return;
    if (auto s = context.save(); !s) {
        error(s.error().describe());
        return;
    }
    manager_.dependencies().cloud->updateObjects(context.shared_from_this(), batch, false, false, false);
    batch.clear();
}

// addMissingUniqueIDs and convertLegacyCustomMaps have no flag and run every time; the report is
// copied out under the lock.
MaintenanceReport StoreMaintenance::run() {
    report_ = {};
    if (!UserDefaults::checkDefaults(SettingsKey::orphanDeleteComplete)) deleteOrphanedPoints();
    if (!UserDefaults::checkDefaults(SettingsKey::findDuplicateImagesComplete2)) findDuplicateImages();
    if (!UserDefaults::checkDefaults(SettingsKey::fixImageNamesComplete)) fixImageNames();
    if (!UserDefaults::checkDefaults(SettingsKey::cleanDefaultStoreComplete)) cleanDefaultStore();
    addMissingUniqueIDs();
    convertLegacyCustomMaps();
    std::lock_guard lock(reportMutex_);
    return report_;
}

void StoreMaintenance::deleteOrphanedPoints() {
    const Date start = manager_.dependencies().clock->now();
    bool ok = true;
    // ok turns false when any of the three batch deletes fails; the time is then not logged and
    // the flag stays false, so all three run again at the next start.
    const bool ran = onBackgroundContext([&](ManagedObjectContext& context) {
        for (const auto* entity :
             {&TrackPoint::entity(), &CoursePoint::entity(), &SpeedAltitudePoint::entity()}) {
            // A point belongs to nothing when none of its owners holds it. Points of an imported
            // track that was not saved yet have an owner too and stay.
            Predicate orphan;
            // Each owning relationship adds the condition that its link column is null, joined
            // with &&, so a point with any owner set is kept.
            for (const auto* owner : entity->owningRelationships())
                orphan = orphan && Predicate::isNil(owner->inverseColumn);
            auto deleted = context.executeBatchDelete(*entity, orphan);
            if (!deleted) {
                error(deleted.error().describe());
                ok = false;
            }
        }
    });
    if (!ran || !ok) return;
    info(stringWithFormat("maintenance running time %@s", secondsSince(start)));
    UserDefaults::setBool(true, SettingsKey::orphanDeleteComplete);
}

void StoreMaintenance::findDuplicateImages() {
    const Date start = manager_.dependencies().clock->now();
    std::error_code ec;
    std::vector<std::string> names;
    // The error_code form makes a missing or unreadable Images folder yield no names instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(imagesFolder(), ec))
        names.push_back(entry.path().filename().string());
    // Sorting brings names that share their first 23 characters, ignoring case, near each other
    // for the single pass below.
    std::sort(names.begin(), names.end(), lessIgnoringCase);

    // A time-stamped photograph name has 28 characters with "Z" as the 24th; a longer name with
    // the same first 23 characters (ignoring case) is a second copy of that photograph.
    struct Duplicate {
        std::string name;
        std::string original;
    };
    std::vector<Duplicate> duplicates;
    std::string groupKey, groupName;
    // groupKey and groupName hold the most recent 28-character name; a longer name counts as its
    // copy only when its lower-cased first 23 characters equal that key. Names shorter than 24
    // characters or without z at index 23 leave the group unchanged.
    for (const auto& name : names) {
        if (name.size() < 24 || lower(name[23]) != 'z') continue;
        if (name.size() == 28) {
            groupKey = lowered(name.substr(0, 23));
            groupName = name;
        } else if (name.size() > 28 && !groupKey.empty() && lowered(name.substr(0, 23)) == groupKey) {
            duplicates.push_back({name, groupName});
        }
    }
    std::size_t count = 0;
    bool saved = false;
    onBackgroundContext([&](ManagedObjectContext& context) {
        std::vector<std::shared_ptr<ManagedObject>> batch;
        std::vector<std::filesystem::path> unreferenced;
        for (const auto& duplicate : duplicates) {
            for (const auto* entity : {&Waypoint::entity(), &TrackPoint::entity()}) {
                for (auto& object : context.fetch(
                         FetchRequest(*entity, Predicate::equal("imageName", Value(duplicate.name))))) {
                    // The objects take the name of the photograph that stays, exactly as it is
                    // spelt on disk, so that they still find it.
                    object->setValueForKey("imageName", Value(duplicate.original));
                    batch.push_back(std::move(object));
                    ++count;
                    changed(context, batch, false);
                }
            }
            // The copy's file is queued for removal whether or not any object named it.
            unreferenced.push_back(imagesFolder() / duplicate.name);
        }
        changed(context, batch, true);
        // hasChanges is false only when the last save succeeded, so a failed save keeps the copies
        // on disk and the flag unset.
        saved = !context.hasChanges();
        // The copies go only once no saved object names them any more.
        if (saved)
            for (const auto& file : unreferenced) {
                std::error_code removeError;
                std::filesystem::remove(file, removeError);
                if (removeError) error(file.string() + ": " + removeError.message());
            }
    });
    info(stringWithFormat("duplicate image count %@", static_cast<long long>(count)));
    info(stringWithFormat("duplicate time finished %@", secondsSince(start)));
    if (saved) UserDefaults::setBool(true, SettingsKey::findDuplicateImagesComplete2);
}

void StoreMaintenance::fixImageNames() {
    const Date start = manager_.dependencies().clock->now();
    std::size_t count = 0;
    bool saved = false;
    onBackgroundContext([&](ManagedObjectContext& context) {
        std::vector<std::shared_ptr<ManagedObject>> batch;
        for (const auto* entity : {&Waypoint::entity(), &TrackPoint::entity()}) {
            for (auto& object : context.fetch(FetchRequest(*entity, Predicate::notNil("imageName")))) {
                const std::string name = *object->valueForKey("imageName").ifString();
                std::string fixed;
                // A 27-character name with t at index 10 lacks the Z: every lower-case t becomes T
                // and the last ".jpg" becomes "Z.jpg", giving 28 characters. A name with a slash
                // is a stored path, and its last component is kept only when it already has the
                // 28-character form.
                if (name.size() == 27 && lower(name[10]) == 't') {
                    // "2015-03-01t10:20:30.123.jpg" -> "2015-03-01T10:20:30.123Z.jpg"
                    fixed = name;
                    std::replace(fixed.begin(), fixed.end(), 't', 'T');
                    if (const auto dot = fixed.rfind(".jpg"); dot != std::string::npos)
                        fixed.replace(dot, 4, "Z.jpg");
                } else if (name.find('/') != std::string::npos) {
                    const std::string last = std::filesystem::path(name).filename().string();
                    if (last.size() == 28 && lower(last[10]) == 't') fixed = last;
                }
                if (fixed.empty() || fixed == name) continue;
                // The photograph moves with its name when it is stored under the old one.
                const auto from = imagesFolder() / std::filesystem::path(name).filename();
                const auto to = imagesFolder() / fixed;
                std::error_code ec;
                // The file is renamed only for names without a folder, when the old file exists
                // and the new name is free. A failed rename skips the object so its name still
                // matches the file on disk.
                if (name.find('/') == std::string::npos && std::filesystem::exists(from, ec) &&
                    !std::filesystem::exists(to, ec)) {
                    std::filesystem::rename(from, to, ec);
                    if (ec) {
                        error(from.string() + ": " + ec.message());
                        continue;
                    }
                }
                object->setValueForKey("imageName", Value(fixed));
                batch.push_back(std::move(object));
                ++count;
                changed(context, batch, false);
            }
        }
        changed(context, batch, true);
        saved = !context.hasChanges();
    });
    info(stringWithFormat("incorrect imageName count %@", static_cast<long long>(count)));
    info(stringWithFormat("incorrect image time finished %@", secondsSince(start)));
    if (saved) UserDefaults::setBool(true, SettingsKey::fixImageNamesComplete);
}

void StoreMaintenance::cleanDefaultStore() {
    const auto cloud = UserDefaults::stores().cloud;
    // The first synchronize fetches the current values and the second pushes the removals; if
    // either fails the flag stays false.
    if (!cloud || !cloud->synchronize()) return; // tried again at the next start
    for (const auto& key : cloud->values().keys())
        if (key.rfind("coordinates", 0) == 0 || key.rfind("track2", 0) == 0 || key.rfind("track1", 0) == 0)
            cloud->values().removeObject(key);
    if (!cloud->synchronize()) return;
    UserDefaults::setBool(true, SettingsKey::cleanDefaultStoreComplete);
}

void StoreMaintenance::addMissingUniqueIDs() {
    const Date start = manager_.dependencies().clock->now();
    std::size_t count = 0;
    onBackgroundContext([&](ManagedObjectContext& context) {
        std::vector<std::shared_ptr<ManagedObject>> batch;
        for (const auto* entity : {&WaypointGroup::entity(), &Track::entity(), &TrackFolder::entity(),
                                   &Waypoint::entity(), &TrackPoint::entity()}) {
            // A null uniqueID and an empty one both count as missing; when none is missing, the
            // final changed call returns at once on the empty batch.
            const auto missing =
                Predicate::isNil("uniqueID") || Predicate::equal("uniqueID", Value(std::string()));
            for (auto& object : context.fetch(FetchRequest(*entity, missing))) {
                object->setValueForKey("uniqueID", Value(makeUniqueID()));
                batch.push_back(std::move(object));
                ++count;
                changed(context, batch, false);
            }
        }
        changed(context, batch, true);
    });
    info(stringWithFormat("missing uniqueID count %@", static_cast<long long>(count)));
    info(stringWithFormat("missing uniqueID time finished %@", secondsSince(start)));
}

void StoreMaintenance::convertLegacyCustomMaps() {
    const auto legacy = UserDefaults::checkObjectDefaults(SettingsKey::customMapArray);
    if (!legacy || !legacy->ifArray() || legacy->ifArray()->empty()) return;
    bool saved = false;
    onBackgroundContext([&](ManagedObjectContext& context) {
        const Date now = manager_.dependencies().clock->now();
        for (const auto& entry : *legacy->ifArray()) {
            // Non-dictionary entries are skipped; absent or mistyped fields keep the new object's
            // defaults, while alpha is always 1 and every map gets the same date.
            if (!entry.ifDictionary()) continue;
            auto map = context.insertNewObject<CustomMap>();
            map->setUniqueID(makeUniqueID());
            map->setDate(now);
            if (const auto* url = entry["url"].ifString()) map->setUrl(*url);
            map->setAlpha(1.0);
            map->setGeometryFlipped(entry["geometryFlipped"].boolValue());
            if (entry["urlCode"].isNumber()) map->setUrlCode(entry["urlCode"].integerValue());
            if (const auto* path = entry["localPath"].ifString()) map->setLocalPath(*path);
            if (const auto* first = entry["startIndex"].ifString()) map->setStartIndex(*first);
            if (const auto* last = entry["stopIndex"].ifString()) map->setStopIndex(*last);
        }
        // The maps are saved together in one save and do not pass through changed, so they are not
        // queued for upload here; a failed save leaves the setting in place.
        if (auto s = context.save(); !s) {
            error(s.error().describe());
            return;
        }
        saved = true;
    });
    // Converted once: the list goes only after its maps were saved, so nothing is lost and nothing
    // is converted twice.
    if (saved) UserDefaults::removeObject(SettingsKey::customMapArray);
}

} // namespace velmora
