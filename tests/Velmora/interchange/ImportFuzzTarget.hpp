#pragma once

#include "Platform/SerialQueue.hpp"
#include "Velmora/interchange/ImportGPX.hpp"
#include "Velmora/interchange/ImportKML.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "support/TestSupport.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::testing {

// The properties every document must keep, for the fuzz targets and the random-input test: the
// reader never crashes, a document it refuses leaves nothing in the store, and what it reports
// as imported is what the store gained. Returns an empty text or what broke.
enum class ImportFormat { Gpx, Kml };

class ImportFuzzStore {
  public:
    ImportFuzzStore() {
        SerialQueue::setDefaultMode(SerialQueue::Mode::Inline);
        container_ = std::make_unique<PersistentContainer>(
            "Velmora", home_.home().library() / "Velmora.sqlite", RunLoop::main());
        (void)container_->loadPersistentStores();
    }
    std::shared_ptr<ManagedObjectContext> context() { return container_->viewContext(); }
    const Home& home() const { return home_.home(); }

    // Tracks, course points, named points and waypoints stored.
    std::array<std::int64_t, 4> counts() {
        std::array<std::int64_t, 4> out{};
        const char* entities[] = {"Track", "CoursePoint", "TrackPoint", "Waypoint"};
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = context()->count(FetchRequest(*ManagedObjectModel::shared().entityNamed(entities[i])));
        return out;
    }

  private:
    TempHome home_;
    std::unique_ptr<PersistentContainer> container_;
};

inline std::string checkImport(std::string_view text, ImportFormat format) {
    static ImportFuzzStore store;
    ImportTarget target;
    target.context = store.context();
    target.home = store.home();
    const auto before = store.counts();
    const auto outcome = format == ImportFormat::Gpx ? ImportGPX::importGpxText(text, "fuzz", target)
                                                     : ImportKML::importKmlText(text, "fuzz", target);
    const auto after = store.counts();
    if (outcome.error) {
        if (!outcome.nothingImported()) return "a refused document reports objects";
        if (after != before) return "a refused document left objects in the store";
        return {};
    }
    if (after[0] - before[0] != static_cast<std::int64_t>(outcome.tracks.size())) return "tracks miscounted";
    if (after[2] - before[2] != static_cast<std::int64_t>(outcome.trackPoints.size()))
        return "named points miscounted";
    if (after[3] - before[3] != static_cast<std::int64_t>(outcome.waypoints.size()))
        return "waypoints miscounted";
    std::int64_t points = 0;
    for (const auto& track : outcome.tracks)
        points += track->coursePointsCount();
    if (after[1] - before[1] != points) return "course points miscounted";
    return {};
}

} // namespace velmora::testing
