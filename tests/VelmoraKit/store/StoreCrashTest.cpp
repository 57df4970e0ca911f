// A process killed in the middle of a save must leave a store that opens, passes SQLite's
// integrity check and holds whole saves only. The test runs this very program again as a child
// that saves in a loop, reports every finished save through a pipe and is killed at a moment of
// the parent's choosing.

#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "VelmoraKit/store/StoreCheck.hpp"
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

constexpr const char* kStoreVariable = "VELMORA_SAVE_LOOP_STORE";
constexpr const char* kPipeVariable = "VELMORA_SAVE_LOOP_FD";
constexpr int kPointsPerSave = 500;

// The child: one track of 500 points per save, and the previous track's distance changed in the
// same save, so that every save inserts and updates.
[[noreturn]] void saveForever(const char* file, int reportFd) {
    PersistentContainer container("Velmora", file, nullptr);
    if (!container.loadPersistentStores()) _exit(3);
    auto& context = *container.viewContext();
    std::shared_ptr<Track> previous;
    for (int round = 0;; ++round) {
        auto track = context.insertNewObject<Track>();
        track->setUniqueID(makeUniqueID());
        track->setName("round " + std::to_string(round));
        for (int i = 0; i < kPointsPerSave; ++i) {
            auto point = context.insertNewObject<CoursePoint>();
            point->setDate(Date::fromTimeIntervalSince1970(round * 1000.0 + i));
            point->setLatitude(45.0 + i * 1e-4);
            point->setTrack(track);
        }
        if (previous) previous->setDistance(round * 10.0);
        if (!context.save()) _exit(4);
        if (::write(reportFd, "s", 1) != 1) _exit(5);
        previous = track;
    }
}

// Runs before the tests: in the child, the loop above takes the process over.
const bool kChild = [] {
    const char* file = std::getenv(kStoreVariable);
    const char* fd = std::getenv(kPipeVariable);
    if (file && fd) saveForever(file, std::atoi(fd));
    return false;
}();

// Starts the child on `file`, waits for `saves` finished saves, kills it and reaps it.
void killWhileSaving(const std::filesystem::path& file, int saves) {
    testing::killChildAfterReports({std::string(kStoreVariable) + "=" + file.string()}, kPipeVariable, saves);
}

TEST(StoreCrash, AProcessKilledWhileSavingLeavesASoundStoreOfWholeSaves) {
    testing::TempHome home;
    const auto file = home.home().library() / "Velmora.sqlite";
    // Several kills at different moments; the store carries on from each.
    int finished = 0;
    for (int saves : {3, 7, 12}) {
        SCOPED_TRACE(saves);
        killWhileSaving(file, saves);
        finished += saves;

        auto store = PersistentStore::open(file);
        ASSERT_TRUE(store) << store.error().describe();
        auto report = StoreCheck::run(**store);
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->isSound());
        for (const auto& [entity, count] : report->orphanedPoints)
            EXPECT_EQ(count, 0) << entity;

        PersistentContainer container("Velmora", file, nullptr);
        ASSERT_TRUE(container.loadPersistentStores());
        auto& context = *container.viewContext();
        const auto tracks = context.fetch<Track>();
        EXPECT_GE(static_cast<int>(tracks.size()), finished);
        for (const auto& track : tracks)
            EXPECT_EQ(track->coursePointsCount(), kPointsPerSave);
        EXPECT_EQ(context.count(FetchRequest(CoursePoint::entity())),
                  static_cast<std::int64_t>(tracks.size()) * kPointsPerSave);
        finished = static_cast<int>(tracks.size());
    }
}

} // namespace
} // namespace velmora
