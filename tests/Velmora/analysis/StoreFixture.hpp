#pragma once

#include "Platform/SerialQueue.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmora::testing {

// A real store file in a temporary home, on a manual clock, with in-memory settings. Background
// queues run inline unless a test asks for threads.
class AnalysisStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SerialQueue::setDefaultMode(SerialQueue::Mode::Inline);
        open();
    }
    void TearDown() override {
        container.reset();
        SerialQueue::setDefaultMode(SerialQueue::Mode::Thread);
    }
    void open() {
        container = std::make_unique<PersistentContainer>("Velmora", home.home().library() / "Velmora.sqlite",
                                                          RunLoop::main());
        ASSERT_TRUE(container->loadPersistentStores());
    }
    // Drops every context and opens the file again, as the next start of the program would.
    void reopen() {
        container.reset();
        open();
    }
    StoreContext& main() { return *container->viewContext(); }

    // A saved track with the given points (in any order) and totals.
    std::shared_ptr<Track> saveTrack(const std::vector<CoursePointValues>& points,
                                     std::optional<double> distance, std::optional<double> time) {
        auto track = main().insertNewObject<Track>();
        track->setUniqueID(makeUniqueID());
        track->setDistance(distance);
        track->setTime(time);
        for (const auto& values : points) {
            auto point = main().insertNewObject<CoursePoint>();
            point->setValues(values);
            point->setTrack(track);
        }
        EXPECT_TRUE(main().save());
        return track;
    }

    ManualTime manualTime;
    TempHome home;
    ScopedSettings settings;
    std::unique_ptr<PersistentContainer> container;
};

} // namespace velmora::testing
