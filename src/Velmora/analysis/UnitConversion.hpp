#pragma once

#include <string>

namespace velmora {

// Compass headings for display.
class UnitConversion {
  public:
    // "%0.0f mils" when "useMils" is non-zero, otherwise one decimal, "%0.1f°" (so 359.96° reads
    // "360.0°", unlike the whole degrees of ConvertTimeDistance::convertAngle).
    static std::string convertHeadingForDisplay(double degrees);
};

} // namespace velmora
