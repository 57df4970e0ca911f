/*
 * Checks that DayDistance::updateCurrentDayDistance keeps one entry per track, keyed by the
 * track's whole start second, in the dictionary read through UserDefaults::defaults(). It also
 * checks that each save copies the units setting into that same store.
 */
#include "Velmora/recording/DayDistance.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

class DayDistanceTest : public ::testing::Test {
  protected:
    // Gives an empty dictionary when the key is absent, so size checks see 0 instead of failing on
    // a missing value.
    Value::Dictionary days() const {
        return UserDefaults::defaults()
            ->dictionaryForKey(SettingsKey::currentDayDistanceDict)
            .value_or(Value::Dictionary{});
    }
    // Starts a quarter second past a whole second, so the keys show whether the fraction is
    // dropped.
    ManualTime time{Date::fromTimeIntervalSince1970(1700000000.25)};
    ScopedSettings settings;
};

TEST_F(DayDistanceTest, EachTrackIsKeptUnderItsStartSecondBesideTheOthers) {
    const Date morning = time.clock().now();
    DayDistance::updateCurrentDayDistance(4200.5, morning);
    // Three hours on: 1700000000.25 + 10800 gives the separate key 1700010800.
    time.advance(3 * 3600.0);
    DayDistance::updateCurrentDayDistance(800.0, time.clock().now());
    const auto stored = days();
    ASSERT_EQ(stored.size(), 2u);
    // Whole seconds: the fraction of the start second does not make a second key.
    EXPECT_EQ(stored.at("1700000000").doubleValue(), 4200.5);
    EXPECT_EQ(stored.at("1700010800").doubleValue(), 800.0);
    // The same track saved again replaces its entry.
    DayDistance::updateCurrentDayDistance(4300.0, morning);
    // Still two keys, because the morning start second maps to the same key as before.
    EXPECT_EQ(days().size(), 2u);
    EXPECT_EQ(days().at("1700000000").doubleValue(), 4300.0);
    // Nothing of it lands in the application's own settings.
    EXPECT_FALSE(UserDefaults::checkObjectDefaults(SettingsKey::currentDayDistanceDict));
}

TEST_F(DayDistanceTest, TheWidgetsGetTheUnitOfTheLastSave) {
    // Each value differs from the one before it, so a pass can only succeed if its own save copied
    // the units.
    for (const std::int64_t units : {1, 0, 2}) {
        SCOPED_TRACE(units);
        UserDefaults::setInt(units, SettingsKey::units);
        DayDistance::updateCurrentDayDistance(10.0, time.clock().now());
        EXPECT_EQ(UserDefaults::defaults()->integerForKey(SettingsKey::units), units);
    }
}

} // namespace
} // namespace velmora::testing
