/*
 * A fixed table of the activities a track can have, in menu order, with a look-up of an activity's
 * icon by its display name. Display names are matched exactly, so a stored type that differs in
 * any character finds no icon.
 */
#include "VelmoraKit/model/ActivityType.hpp"

#include <array>

namespace velmora {

namespace {
// The order of this table is the menu order that all() returns. "Other" reuses the running icon,
// so icon names are not unique and cannot be mapped back to a display name.
constexpr std::array<ActivityType::Entry, 31> kActivities{{
    {"Running", "running"},
    {"Cycling", "cycling"},
    {"Mountain Biking", "mountainBiking"},
    {"Walking", "walking"},
    {"Hiking", "hiking"},
    {"Skiing", "skiing"},
    {"Snowboarding", "snowboarding"},
    {"Cross Country Skiing", "crossCountrySkiing"},
    {"Rowing", "rowing"},
    {"Other", "running"},
    {"Strength Training", "strengthTraining"},
    {"Hunting", "hunting"},
    {"Fishing", "fishing"},
    {"Sailing", "sailing"},
    {"Swimming", "swimming"},
    {"Boating", "boating"},
    {"Cardio Training", "cardio"},
    {"Climbing", "climbing"},
    {"Driving", "driving"},
    {"Flying", "flying"},
    {"Kite Surfing", "kiteSurfing"},
    {"Paddle Sports", "paddleSports"},
    {"Skating Sports", "skating"},
    {"SUP Boarding", "supBoarding"},
    {"Water Sports", "waterSports"},
    {"Snow Sports", "snowSports"},
    {"Offroad", "offroad"},
    {"Touring", "tourBus"},
    {"Vacation", "camper"},
    {"Photography", "camera"},
    {"Horseback Riding", "horsebackRiding"},
}};
} // namespace

std::span<const ActivityType::Entry> ActivityType::all() { return kActivities; }

// A linear, case-sensitive scan in which the first entry with that display name wins.
std::optional<std::string_view> ActivityType::iconNameForType(std::string_view displayName) {
    for (const auto& entry : kActivities)
        if (entry.displayName == displayName) return entry.iconName;
    return std::nullopt;
}

} // namespace velmora
