/*
 * Checks that the split-distance editor opens the track split distance setting, which is held in
 * metres, as one-decimal text with a kilometre or mile label. It also checks that typed text is
 * saved back as metres, both returned and written to the same setting. Units setting 1 means
 * kilometres, 0 means miles, and 2 (nautical) also edits in miles.
 */
#include "Velmora/analysis/SplitDistanceEditor.hpp"
#include "support/ScopedSettings.hpp"

#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velmora {
namespace {

TEST(SplitDistanceEditor, OpensWithTheValueInKilometresOrMiles) {
    ScopedSettings settings;
    struct Case {
        std::int64_t units;
        std::optional<double> stored;
        std::string text;
        std::string label;
    };
    // An absent setting opens as 5.0 km or 3.1 mi, the texts 5000 m gives (5000 / 1609.344 =
    // 3.107). 12345 m rounds to 12.3 km, and 1852 m is 1.15 mi, shown as 1.2.
    const std::vector<Case> cases = {
        {1, std::nullopt, "5.0", "(km)"}, {0, std::nullopt, "3.1", "(mi)"},
        {2, 1852, "1.2", "(mi)"}, // nautical units edit in statute miles too
        {1, 12345, "12.3", "(km)"},       {0, 0, "0.0", "(mi)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.units << " " << c.stored.value_or(-1));
        UserDefaults::setInt(c.units, SettingsKey::units);
        if (c.stored) {
            UserDefaults::setDouble(*c.stored, SettingsKey::trackSplitDistance);
        } else {
            UserDefaults::removeObject(SettingsKey::trackSplitDistance);
        }
        const auto field = SplitDistanceEditor::configureTrackSplitDistance();
        EXPECT_EQ(field.text, c.text);
        EXPECT_EQ(field.units, c.label);
    }
}

TEST(SplitDistanceEditor, SavesTheTypedValueInMetres) {
    ScopedSettings settings;
    struct Case {
        std::int64_t units;
        const char* text;
        double meters;
    };
    // Parsing takes a leading number and skips a leading space and trailing text, so " 3 km" is 3.
    // Unreadable or empty text saves 0. Signs, exponents and a missing leading digit are accepted,
    // and kilometres multiply by 1000.
    const std::vector<Case> cases = {
        {1, "2.5", 2500},
        // The mile factor keeps its tail: not 1609.344.
        {0, "1", 1609.34400000001},
        {2, "1", 1609.34400000001},
        {1, " 3 km", 3000},
        {1, "abc", 0},
        {1, "", 0},
        {1, "-2", -2000},
        {1, "1e1", 10000},
        {1, ".5", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        UserDefaults::setInt(c.units, SettingsKey::units);
        EXPECT_EQ(SplitDistanceEditor::editTextViewControllerDidSaveText(c.text), c.meters);
        EXPECT_EQ(UserDefaults::checkDoubleDefaults(SettingsKey::trackSplitDistance), c.meters);
    }
    // Confirms the two constants differ as doubles, so the mile cases above would fail if the
    // rounder factor were used.
    EXPECT_NE(1609.34400000001, 1609.344);
}

} // namespace
} // namespace velmora
