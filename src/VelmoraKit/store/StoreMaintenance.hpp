#pragma once

#include "VelmoraKit/model/ManagedObjectContext.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {

class CoreDataManager;

// What one maintenance run did: the counts and times it reports, and every failure on the way
// (a failed step is tried again at the next start, but the caller learns of it now).
struct MaintenanceReport {
    std::vector<std::string> lines;
    std::vector<std::string> errors;
    bool ok() const { return errors.empty(); }
};

// The repairs of old data. The one-time steps each run while their setting flag is false and set
// it once done; the missing-identity pass and the conversion of legacy custom tile sources run on
// every start. Each step works on a background context of its own; repaired objects are saved and
// handed to the cloud upload every 100 changes and at the end.
class StoreMaintenance {
  public:
    explicit StoreMaintenance(CoreDataManager& manager);

    // Every step in order, waiting for each.
    MaintenanceReport run();

    // "orphanDeleteComplete": deletes the points that belong to nothing.
    void deleteOrphanedPoints();
    // "findDuplicateImagesComplete2": photographs stored twice under one time stamp.
    void findDuplicateImages();
    // "fixImageNamesComplete": photograph names of older forms.
    void fixImageNames();
    // "cleanDefaultStoreComplete": stale keys of the synchronised key-value store.
    void cleanDefaultStore();
    // Every start: a new uniqueID for objects that have none.
    void addMissingUniqueIDs();
    // Every start: the custom tile sources of the setting "customMapArray" become CustomMap objects.
    void convertLegacyCustomMaps();

    // The folder of photographs: "Images" in the documents folder.
    std::filesystem::path imagesFolder() const;

  private:
    // Saves and queues for upload whenever the batch reaches 100 objects (and at the end when
    // `finish`).
    void changed(ManagedObjectContext& context, std::vector<std::shared_ptr<ManagedObject>>& batch,
                 bool finish);
    double secondsSince(Date start) const;
    // Runs `work` on a fresh background context and waits for it; false when none could be made.
    bool onBackgroundContext(const std::function<void(ManagedObjectContext&)>& work);
    // Log a line and keep it in the report.
    void info(std::string line);
    void error(std::string line);

    std::mutex reportMutex_;
    MaintenanceReport report_;

    CoreDataManager& manager_;
};

} // namespace velmora
