/*
 * Checks TrackLookup::find on a freshly loaded store holding one track with a known identity, two
 * tracks sharing a name, and one track whose name is that identity in lower case. Each case gives
 * a key together with the expected found flag, match count and message. Identity keys match in any
 * letter case, names match only exactly, and a name held by several tracks is refused with the
 * count.
 */
#include "VelmoraKit/store/TrackLookup.hpp"

#include "Platform/SerialQueue.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace velmora {

TEST(TrackLookup, AnIdentityInAnyLetterCaseOrANameNoOtherTrackHas) {
    testing::ManualTime time;
    testing::TempHome home;
    ScopedSettings settings;
    CoreDataManager::Dependencies deps;
    deps.home = home.home();
    deps.mainLoop = RunLoop::main();
    deps.notificationCenter = NotificationCenter::create();
    deps.clock = Clock::shared();
    CoreDataManager manager(deps);
    manager.setupCoreDataWithCompletion(nullptr);
    // The assertion stops the test unless loading finished within the setup call, since the
    // inserts below need the context.
    ASSERT_TRUE(manager.doneLoading());
    auto& main = *manager.managedObjectContext();

    const std::string id = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    auto morning = main.insertNewObject<Track>();
    morning->setUniqueID(id);
    morning->setName("Morning");
    for (int i = 0; i < 2; ++i) {
        auto evening = main.insertNewObject<Track>();
        evening->setUniqueID(makeUniqueID());
        evening->setName("Evening");
    }
    // A track named like another track's identity is found by its name only when no identity matches.
    auto odd = main.insertNewObject<Track>();
    odd->setUniqueID(makeUniqueID());
    odd->setName("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    ASSERT_TRUE(main.save());

    struct Case {
        const char* key;
        bool found;
        std::size_t matches;
        const char* message;
    };
    const Case cases[] = {
        {"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", true, 1, ""},
        {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", true, 1, ""},
        {"Morning", true, 1, ""},
        {"morning", false, 0, "no track \"morning\""},
        {"Evening", false, 2, "2 tracks are named \"Evening\"; name one by its uniqueID"},
        {"", false, 0, "no track \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto lookup = TrackLookup::find(main, c.key);
        EXPECT_EQ(lookup.found(), c.found);
        EXPECT_EQ(lookup.matches, c.matches);
        EXPECT_EQ(lookup.message, c.message);
        // For both identity keys the found track must be the one holding id, not the track whose
        // name equals the lower-case key.
        if (c.found && std::string(c.key) != "Morning") {
            EXPECT_EQ(lookup.track->uniqueID(), id);
        }
    }
}

} // namespace velmora
