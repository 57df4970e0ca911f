/*
 * Table test for FixQuality::evaluate. For each case it sets the units setting, then evaluates an
 * optional fix against one fixed now of 1700000000 s. It compares the returned state, message and
 * subtitle with the expected ones.
 */
#include "Velmora/recording/FixQualityIndicator.hpp"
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
using State = FixQuality::State;

TEST(FixQualityIndicator, StatesAndLabels) {
    ScopedSettings settings;
    // A whole-second now; the cached case places its fix 30 s before it.
    const double now = 1700000000.0;
    struct Case {
        const char* name;
        std::int64_t units;
        std::optional<LocationFix> fix;
        State state;
        const char* message;
        const char* subtitle;
    };
    // Unit 1 prints metres and 0 prints feet, so 10 m and 20 m round to 33 ft and 66 ft. A
    // vertical accuracy of 70 m is still good, while 71 m, a negative value or a horizontal 0
    // turns it poor.
    const std::vector<Case> cases = {
        {"no location", 1, std::nullopt, State::noSignal, "No Signal", ""},
        {"negative accuracy", 1, fixAt(1, 1, now, -1, -1), State::noSignal, "No Signal",
         "GPS: ± -1 m Alt: N/A"},
        {"good, metric", 1, fixAt(1, 1, now, 50, 70), State::good, "", "GPS: ± 50 m Alt: ± 70 m"},
        {"good, feet", 0, fixAt(1, 1, now, 10, 20), State::good, "", "GPS: ± 33 ft Alt: ± 66 ft"},
        {"vertical 71 m: poor", 1, fixAt(1, 1, now, 5, 71), State::poor, "", "GPS: ± 5 m Alt: ± 71 m"},
        {"no altitude: poor", 1, fixAt(1, 1, now, 5, -1), State::poor, "", "GPS: ± 5 m Alt: N/A"},
        {"accuracy 0: poor", 1, fixAt(1, 1, now, 0, 5), State::poor, "", "GPS: ± 0 m Alt: ± 5 m"},
        {"30 s old: cached", 1, fixAt(1, 1, now - 30, 5, 5), State::cached, "Cached Signal",
         "GPS: ± 5 m Alt: ± 5 m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set per case because the subtitle formats both accuracies in the chosen unit.
        UserDefaults::setInt(c.units, SettingsKey::units);
        // The same now goes to every case, so only the fix's own timestamp sets its age.
        const auto quality = FixQuality::evaluate(c.fix, Date::fromTimeIntervalSince1970(now));
        EXPECT_EQ(quality.state, c.state);
        EXPECT_EQ(quality.message, c.message);
        EXPECT_EQ(quality.subtitle, c.subtitle);
    }
}

} // namespace
} // namespace velmora
