#include "VelmoraKit/settings/UserSettings.hpp"

#include <cmath>

namespace velmora::UserSettings {

namespace {
struct ChoiceRule {
    const char* key;
    std::int64_t last; // choices are 0..last
    const char* choices;
};
constexpr ChoiceRule kChoices[] = {
    {SettingsKey::units, 2, "0 (imperial), 1 (metric) or 2 (nautical)"},
    {SettingsKey::coordinateUnits, 4,
     "0 (decimal), 1 (degrees and minutes), 2 (degrees, minutes and seconds), 3 (MGRS) or 4 (UTM)"},
    {SettingsKey::compassHeading, 1, "0 (true north) or 1 (magnetic north)"},
};

struct DistanceRule {
    const char* key;
    bool zeroAllowed;
};
constexpr DistanceRule kDistances[] = {
    {SettingsKey::trackSplitDistance, false},
    {SettingsKey::trackFilterRadius, true},
};
} // namespace

std::optional<std::string> problemWithValue(std::string_view key, const Value& value) {
    for (const auto& rule : kChoices) {
        if (key != rule.key) continue;
        const bool whole = value.isNumber() && value.doubleValue() == std::floor(value.doubleValue());
        if (!whole || value.integerValue() < 0 || value.integerValue() > rule.last)
            return std::string(key) + " is " + rule.choices;
        return std::nullopt;
    }
    for (const auto& rule : kDistances) {
        if (key != rule.key) continue;
        const double metres = value.isNumber() ? value.doubleValue() : NAN;
        if (!std::isfinite(metres) || metres < 0 || (metres == 0 && !rule.zeroAllowed))
            return std::string(key) + " is a distance in metres " +
                   (rule.zeroAllowed ? "of 0 or more" : "greater than 0");
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace velmora::UserSettings
