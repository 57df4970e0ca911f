/*
 * Checks how TrackSplitsSection turns splits into table rows. A fourth section appears only when
 * there are splits. Each row has a title from its number, elapsed time and distance, and a detail
 * from split time and speed.
 */
#include "Velmora/analysis/TrackSplitsSection.hpp"
#include "support/ScopedSettings.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace velmora {
namespace {

TEST(TrackSplitsSection, RowsOfTheFourthSection) {
    ScopedSettings settings;
    UserDefaults::setInt(1, SettingsKey::units);
    std::vector<TrackSplit> splits(2, TrackSplit(Date::fromTimeIntervalSince1970(0)));
    splits[0].timeElapsed = 310;
    splits[0].time = 310;
    splits[0].distance = 1003;
    splits[0].speed = 1000.0 / 310;
    splits[1].timeElapsed = 600;
    splits[1].time = 0; // a split closed at once: speed S / 0
    splits[1].distance = 2400;
    splits[1].speed = std::numeric_limits<double>::infinity();

    EXPECT_EQ(TrackSplitsSection::numberOfSections(splits), 4u);
    EXPECT_EQ(TrackSplitsSection::numberOfSections({}), 3u);
    // 310 s shows as 05:10 and 1003 m as 1.00 km; 1000 / 310 m/s × 3.6 is about 11.6 km/h.
    EXPECT_EQ(TrackSplitsSection::rowTitle(splits, 0), "#1 @ 05:10, 1.00 km");
    EXPECT_EQ(TrackSplitsSection::rowDetail(splits, 0), "05:10, 11.6 km/h");
    // The distance never turns to metres: rounding factor 0.
    splits[1].distance = 40;
    EXPECT_EQ(TrackSplitsSection::rowTitle(splits, 1), "#2 @ 10:00, 0.04 km");
    EXPECT_EQ(TrackSplitsSection::rowDetail(splits, 1), "00:00, inf km/h");
    // An index past the last split gives no row.
    EXPECT_EQ(TrackSplitsSection::rowTitle(splits, 2), std::nullopt);
    EXPECT_EQ(TrackSplitsSection::rowDetail(splits, 2), std::nullopt);
}

} // namespace
} // namespace velmora
