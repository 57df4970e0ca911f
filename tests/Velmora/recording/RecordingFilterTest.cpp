/*
 * Checks the decision the recording filter makes for one fix against the last recorded fix, the
 * stored recording date and filter radius, and the average accuracies passed in. Each case runs on
 * a fresh filter, and the test also checks what a decision leaves behind: only a recorded fix
 * replaces the last fix and clears the first-fix flag. A second test covers settings that were
 * never stored.
 */
#include "Velmora/recording/RecordingFilter.hpp"
#include "support/ScopedSettings.hpp"

#include "Velmora/recording/RecordingTestSupport.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velmora {
namespace {

using testing::fixAt;
using testing::metresNorth;
using Decision = RecordingFilter::Decision;

// Every fix is stamped relative to this time, and the recording date is set to it, so a fix
// stamped exactly kStart is refused as before the start.
constexpr double kStart = 1700000000.0;

TEST(RecordingFilter, Decisions) {
    ScopedSettings settings;
    UserDefaults::setObject(Value(Date::fromTimeIntervalSince1970(kStart)), SettingsKey::trackRecordingDate);
    UserDefaults::setDouble(10.0, SettingsKey::trackFilterRadius);
    // The last recorded fix sits at the origin one second after the start; no case fix shares its
    // timestamp, so a timestamp match below shows the fix was taken over.
    const LocationFix last = fixAt(0, 0, kStart + 1);
    struct Case {
        const char* name;
        LocationFix fix;
        bool firstFix;
        bool tracking;
        double averageHorizontal, averageVertical;
        Decision decision;
    };
    // The cases mark the edges of each rule: 9.9 m stays inside the 10 m radius unless it is the
    // recording's first fix, and 10.0001 m is recorded. A 60 m horizontal accuracy passes against
    // an average of 59 but not 58, and 50 m passes even against 1. A vertical accuracy of 71 fails
    // against 69 and passes against 70. A negative horizontal accuracy is refused, while a
    // negative vertical one is still recorded.
    const std::vector<Case> cases = {
        {"9.9 m from the last recorded fix", fixAt(metresNorth(9.9), 0, kStart + 2), false, true, 5, 5,
         Decision::withinFilterRadius},
        {"9.9 m, but the first fix of the recording", fixAt(metresNorth(9.9), 0, kStart + 2), true, true, 5,
         5, Decision::recorded},
        {"10 m", fixAt(metresNorth(10.0001), 0, kStart + 2), false, true, 5, 5, Decision::recorded},
        {"at the recording's start", fixAt(metresNorth(20), 0, kStart), false, true, 5, 5,
         Decision::beforeRecordingStart},
        {"60 m against an average of 59 m", fixAt(metresNorth(20), 0, kStart + 2, 60, 5), false, true, 59, 5,
         Decision::recorded},
        {"60 m against an average of 58 m", fixAt(metresNorth(20), 0, kStart + 2, 60, 5), false, true, 58, 5,
         Decision::horizontalAccuracy},
        {"50 m always passes", fixAt(metresNorth(20), 0, kStart + 2, 50, 5), false, true, 1, 5,
         Decision::recorded},
        {"vertical 71 m against 69 m", fixAt(metresNorth(20), 0, kStart + 2, 5, 71), false, true, 5, 69,
         Decision::verticalAccuracy},
        {"vertical 71 m against 70 m", fixAt(metresNorth(20), 0, kStart + 2, 5, 71), false, true, 5, 70,
         Decision::recorded},
        {"no valid position", fixAt(metresNorth(20), 0, kStart + 2, -1, 5), false, true, 5, 5,
         Decision::invalidPosition},
        {"no valid altitude: the position is recorded", fixAt(metresNorth(20), 0, kStart + 2, 5, -1), false,
         true, 5, 5, Decision::recorded},
        {"no recording running", fixAt(metresNorth(20), 0, kStart + 2), false, false, 5, 5,
         Decision::notRecording},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new filter for each case keeps one case's last fix and flags out of the next.
        RecordingFilter filter;
        filter.oldCurrentLocation = last;
        filter.startTracking = c.firstFix;
        filter.isTrackingUser = c.tracking;
        EXPECT_EQ(filter.consider(c.fix, c.averageHorizontal, c.averageVertical), c.decision);
        const bool recorded = c.decision == Decision::recorded;
        EXPECT_EQ(filter.oldCurrentLocation->timestamp == c.fix.timestamp, recorded);
        // A refused first fix leaves startTracking set, so the next fix is still treated as the
        // first.
        EXPECT_EQ(filter.startTracking, c.firstFix && !recorded);
    }
}

// With no recording date stored, every fix counts as before the start.
TEST(RecordingFilter, WithoutARecordingDateOrRadius) {
    ScopedSettings settings;
    RecordingFilter filter;
    filter.isTrackingUser = true;
    EXPECT_EQ(filter.consider(fixAt(0, 0, kStart), 5, 5), Decision::beforeRecordingStart);
    UserDefaults::setObject(Value(Date::fromTimeIntervalSince1970(kStart - 1)),
                            SettingsKey::trackRecordingDate);
    // No radius stored: reads as 0, so the same position again is recorded.
    EXPECT_EQ(filter.consider(fixAt(0, 0, kStart), 5, 5), Decision::recorded);
    // A second fix at the same position is recorded too, because a radius of 0 refuses nothing.
    EXPECT_EQ(filter.consider(fixAt(0, 0, kStart + 1), 5, 5), Decision::recorded);
}

} // namespace
} // namespace velmora
