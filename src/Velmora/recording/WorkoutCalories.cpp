/*
 * Estimates kilocalories as body mass x kilometres x a per-activity factor. The factor is looked
 * up by an exact, case-sensitive match on the track type's name; any other name, or no type, uses
 * 1.0, the cost of moving on foot.
 */
#include "Velmora/recording/WorkoutCalories.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace velmora {

double WorkoutCalories::costFactor(const std::optional<std::string>& type) {
    static constexpr std::array<std::pair<std::string_view, double>, 17> kFactors{{
        {"Cycling", 0.3},
        {"Mountain Biking", 0.4},
        {"Skiing", 0.5},
        {"Snowboarding", 0.5},
        {"Cross Country Skiing", 0.8},
        {"Skating Sports", 0.5},
        {"Swimming", 4.0}, // water resists: about four times the cost of walking the distance
        {"Rowing", 1.5},
        {"Paddle Sports", 1.5},
        {"SUP Boarding", 1.5},
        {"Horseback Riding", 0.2},
        {"Sailing", 0.1},
        {"Kite Surfing", 0.3},
        {"Driving", 0.0},
        {"Flying", 0.0},
        {"Boating", 0.0},
        {"Offroad", 0.0},
    }};
    if (!type) return 1.0;
    for (const auto& [name, factor] : kFactors)
        if (name == *type) return factor;
    return 1.0;
}

double WorkoutCalories::calories(const std::optional<std::string>& type, double distanceMetres,
                                 double bodyMassKilograms) {
    // Example: 70 kg over 5000 m of cycling gives 70 x 5 x 0.3 = 105 kcal. The clamp turns a
    // negative mass or distance into 0.
    return std::max(0.0, bodyMassKilograms * distanceMetres / 1000.0 * costFactor(type));
}

} // namespace velmora
