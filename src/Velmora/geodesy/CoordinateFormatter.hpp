#pragma once

#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/geodesy/GeoCoordinate.hpp"

#include <optional>
#include <string>

namespace velmora {

// The display text of WGS 84 positions in one coordinate format and datum, with everything the
// text depends on resolved once: the format ("coordinateUnits": 0 decimal, 1 degrees and
// minutes, 2 degrees, minutes and seconds, 3 MGRS, 4 UTM), the selected datum with its UTM
// series constants, and how a UTM zone is written ("utmType"). Making many texts reads no
// setting and builds nothing per position. The texts are those of ConvertCoordinates, which
// makes each of its texts through one of these.
class CoordinateFormatter {
  public:
    CoordinateFormatter(int coordinateUnits, SelectedDatum datum, bool utmBandMode);
    // Format, datum and UTM zone form from the settings.
    static CoordinateFormatter fromSettings();
    // An explicit format, the datum and UTM zone form from the settings.
    static CoordinateFormatter fromSettings(int coordinateUnits);

    int coordinateUnits() const { return coordinateUnits_; }
    const SelectedDatum& datum() const { return datum_; }
    bool utmBandMode() const { return utmBandMode_; }

    // The text of a WGS 84 position (degrees); absent for an unknown format. The caller checks
    // the range it accepts (the display's two forms accept different ranges).
    std::optional<std::string> text(GeoCoordinate wgs84) const;
    // The position on the selected datum.
    GeoCoordinate onDatum(GeoCoordinate wgs84) const { return datum_.datum.fromWGS84(wgs84); }

    // One axis of a position already on the datum: "%0.0f° %0.4f' %@" and
    // "%0.0f° %0.0f' %0.2f'' %@" with the hemisphere letter (`latitude` false: longitude).
    static std::string degreesMinutesText(double value, bool latitude);
    static std::string degreesMinutesSecondsText(double value, bool latitude);

  private:
    int coordinateUnits_;
    SelectedDatum datum_;
    bool utmBandMode_;
};

} // namespace velmora
