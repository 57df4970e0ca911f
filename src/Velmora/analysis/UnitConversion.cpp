/*
 * Formats a compass heading in degrees or in mils, as the useMils setting chooses.
 */
#include "Velmora/analysis/UnitConversion.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/analysis/UnitFactors.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

namespace velmora {

std::string UnitConversion::convertHeadingForDisplay(double degrees) {
    // Mils scale the full circle: 90° × 6400 / 360 gives 1600 mils, printed without decimals.
    if (UserDefaults::checkIntDefaults(SettingsKey::useMils) != 0)
        return localizedStringWithFormat("%0.0f mils", degrees * UnitFactors::kMilsPerCircle /
                                                           UnitFactors::kDegreesPerCircle);
    return localizedStringWithFormat("%0.1f°", degrees);
}

} // namespace velmora
