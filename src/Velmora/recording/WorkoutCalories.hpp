#pragma once

#include <optional>
#include <string>

namespace velmora {

// The application's own estimate of the energy a recording burned, used when the health store
// has none: kilocalories = body mass (kg) x distance (km) x the activity's cost factor.
//
// The cost of moving on foot is close to 1 kcal per kilogram and kilometre whatever the pace,
// which is why the estimate rests on distance rather than time; wheels and skis carry the body
// for part of the work, and an engine for all of it.
class WorkoutCalories {
  public:
    static constexpr double kDefaultBodyMassKilograms = 70.0;

    // kcal per kg and km for a track type (its name); unknown and absent types count as on foot.
    static double costFactor(const std::optional<std::string>& type);
    // Kilocalories, never negative.
    static double calories(const std::optional<std::string>& type, double distanceMetres,
                           double bodyMassKilograms = kDefaultBodyMassKilograms);
};

} // namespace velmora
