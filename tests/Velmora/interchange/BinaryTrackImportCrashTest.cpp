// An import killed at any moment must leave no half-imported track: the store holds the track
// whole (with every point of its archive) or not at all, and the next import completes. The test
// runs this very program again as a child that imports two long archives over and over (each
// first as a new track, then as an update of the stored one), reports every batch of points
// stored and every finished import through a pipe, and is killed at a moment of the parent's
// choosing: between batches, within a batch, between imports.

#include "Velmora/interchange/BinaryTrackImport.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/records/TrackObject.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "VelmoraKit/store/StoreCheck.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"
#include "support/KilledChild.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora {
namespace {

constexpr const char* kHomeVariable = "VELMORA_IMPORT_LOOP_HOME";
constexpr const char* kPipeVariable = "VELMORA_IMPORT_LOOP_FD";
// Several batches of the point writer per import, so that kills land between batches as well as
// within one.
constexpr int kPoints = 45000;
constexpr int kSamples = 15000;

std::filesystem::path archivePath(const Home& home, int which) {
    return home.documents() / ("long-" + std::to_string(which) + ".bin");
}

// Two tracks of the same length; the second import of each replaces its points by the same
// number, so a track with any other count is half-imported.
void writeArchives(const Home& home) {
    std::filesystem::create_directories(home.documents());
    for (int which = 0; which < 2; ++which) {
        TrackObject record;
        record.uniqueID = which == 0 ? "11111111-2222-4333-8444-555555555555" : makeUniqueID();
        record.name = "Long " + std::to_string(which);
        std::vector<CoursePointObject> points;
        for (int i = 0; i < kPoints; ++i) {
            CoursePointData point;
            point.date = Date::fromTimeIntervalSince1970(1.7e9 + i);
            point.latitude = 46.0 + i * 1e-6;
            point.longitude = 7.0 + which;
            point.speed = 3.5;
            points.emplace_back(point);
        }
        record.coursePoints = std::move(points);
        std::vector<SpeedAltitudePointsObject> samples;
        for (int i = 0; i < kSamples; ++i) {
            SpeedAltitudePointData sample;
            sample.date = Date::fromTimeIntervalSince1970(1.7e9 + i);
            sample.altitude = 500.0 + i;
            samples.emplace_back(sample);
        }
        record.speedAltitudePoints = std::move(samples);
        ASSERT_TRUE(record.writeToFile(archivePath(home, which)));
    }
}

std::int64_t importOnce(PersistentContainer& container, const Home& home, int which,
                        std::function<void(std::uint64_t)> progress = {}) {
    ImportRequest request;
    request.url = archivePath(home, which);
    request.home = home;
    std::int64_t tracks = -1;
    request.progress = progress;
    request.completion = [&](const ImportOutcome& outcome) {
        tracks = outcome.error ? -1 : static_cast<std::int64_t>(outcome.tracks.size());
    };
    BinaryTrackImport::importBinUrl(request, container.viewContext());
    return tracks;
}

[[noreturn]] void importForever(const char* folder, int reportFd) {
    const Home home(folder);
    PersistentContainer container("Velmora", home.library() / "Velmora.sqlite", nullptr);
    if (!container.loadPersistentStores()) _exit(3);
    for (int round = 0;; ++round) {
        auto batch = [reportFd](std::uint64_t) {
            if (::write(reportFd, "b", 1) != 1) _exit(5);
        };
        if (importOnce(container, home, round % 2, batch) != 1) _exit(4);
        if (::write(reportFd, "i", 1) != 1) _exit(5);
    }
}

const bool kChild = [] {
    const char* folder = std::getenv(kHomeVariable);
    const char* fd = std::getenv(kPipeVariable);
    if (folder && fd) importForever(folder, std::atoi(fd));
    return false;
}();

// Starts the child on `home`, waits for `reports` reports (batches and imports), kills it and
// reaps it.
void killWhileImporting(const Home& home, int reports) {
    testing::killChildAfterReports({std::string(kHomeVariable) + "=" + home.root().string()}, kPipeVariable,
                                   reports);
}

TEST(BinaryTrackImportCrash, AnImportKilledAtAnyMomentLeavesWholeTracksAndTheNextImportCompletes) {
    testing::TempHome temp;
    const Home& home = temp.home();
    writeArchives(home);
    if (::testing::Test::HasFatalFailure()) return;
    const auto file = home.library() / "Velmora.sqlite";
    // Each import reports three batches of 20,000 points and then its end: kills during the first
    // import of each track, between batches and within one, and after the last batch of an update
    // before its points replace the stored ones.
    for (int reports : {2, 6, 5, 11}) {
        SCOPED_TRACE(reports);
        killWhileImporting(home, reports);
        {
            // Opening the store removes what an unfinished import left.
            auto store = PersistentStore::open(file);
            ASSERT_TRUE(store) << store.error().describe();
            auto report = StoreCheck::run(**store);
            ASSERT_TRUE(report);
            EXPECT_TRUE(report->isSound());
        }
        PersistentContainer container("Velmora", file, nullptr);
        ASSERT_TRUE(container.loadPersistentStores());
        auto& context = *container.viewContext();
        const auto tracks = context.fetch<Track>();
        ASSERT_LE(tracks.size(), 2u);
        for (const auto& track : tracks) {
            EXPECT_EQ(track->coursePointsCount(), kPoints) << track->name().value_or("");
            EXPECT_EQ(track->speedAltitudePointsCount(), kSamples) << track->name().value_or("");
        }
        // The import's folder is saved with its track or not at all: no empty folder is left for
        // the next import to add a second one beside.
        for (const auto& folder : context.fetch<TrackFolder>())
            EXPECT_FALSE(folder->tracks().empty()) << folder->name().value_or("");
        EXPECT_EQ(context.count(FetchRequest(CoursePoint::entity())),
                  static_cast<std::int64_t>(tracks.size()) * kPoints);
        EXPECT_EQ(context.count(FetchRequest(SpeedAltitudePoint::entity())),
                  static_cast<std::int64_t>(tracks.size()) * kSamples);
        auto db = SQLiteDatabase::open(file);
        ASSERT_TRUE(db);
        EXPECT_EQ((*db)->queryInteger("SELECT COUNT(*) FROM \"velmora_unfinished_points\"")->value_or(-1), 0);
    }
    // And an import after the last kill completes.
    PersistentContainer container("Velmora", file, nullptr);
    ASSERT_TRUE(container.loadPersistentStores());
    EXPECT_EQ(importOnce(container, home, 0), 1);
    EXPECT_EQ(importOnce(container, home, 1), 1);
    EXPECT_EQ(container.viewContext()->count(FetchRequest(Track::entity())), 2);
    EXPECT_EQ(container.viewContext()->count(FetchRequest(CoursePoint::entity())), 2 * kPoints);
}

} // namespace
} // namespace velmora
