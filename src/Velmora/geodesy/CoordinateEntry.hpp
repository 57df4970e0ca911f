#pragma once

#include "Velmora/geodesy/GeoCoordinate.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The coordinate entry screen without its views: one stored WGS 84 position, the text fields of
// the current coordinate format filled from it (on the selected datum), and the rules that turn
// an edited field back into a position. A rejected edit shows its message in `invalidText()`
// and leaves the stored position alone; an accepted one clears the message, stores the position
// and calls `coordinatesChanged`.
class CoordinateEntry {
  public:
    enum class Field {
        decimalLatitude,
        decimalLongitude,
        latitudeDegrees,
        latitudeMinutes,
        latitudeSeconds,
        longitudeDegrees,
        longitudeMinutes,
        longitudeSeconds,
        mgrsZoneNumber,
        mgrsZoneLetters,
        mgrsEasting,
        mgrsNorthing,
        utmZone,
        utmEasting,
        utmNorthing,
    };
    static constexpr const char* kMustBeBelowSixtyMessage = "Invalid: value must be less than 60";
    static constexpr const char* kInvalidCoordinateMessage = "Invalid Coordinate";

    // `coordinateIndex` as in "coordinateUnits" (0 decimal ... 4 UTM); the UTM zone type starts
    // as "utmType".
    CoordinateEntry(GeoCoordinate wgs84, int coordinateIndex);
    // The same with the index read from "coordinateUnits".
    explicit CoordinateEntry(GeoCoordinate wgs84);

    GeoCoordinate coordinate() const { return coordinate_; }
    int coordinateIndex() const { return coordinateIndex_; }
    // Changing the format refills every field from the stored position.
    void setCoordinateIndex(int coordinateIndex);
    int utmZoneType() const { return utmZoneType_; }
    void setUTMZoneType(int zoneType);

    // The fields of the current format, in screen order, and their texts.
    std::vector<Field> fields() const;
    std::string text(Field field) const;
    // Hemisphere buttons: "N"/"S" and "E"/"W" of the position on the selected datum.
    std::string latitudeHemisphere() const { return latitudeHemisphere_; }
    std::string longitudeHemisphere() const { return longitudeHemisphere_; }
    // A hemisphere button negates the stored latitude or longitude.
    void toggleLatitudeHemisphere();
    void toggleLongitudeHemisphere();

    // The user changed a field's text.
    void editField(Field field, std::string_view text);
    const std::string& invalidText() const { return invalidText_; }

    std::function<void(GeoCoordinate)> coordinatesChanged;

  private:
    void refill();
    void store(GeoCoordinate wgs84);
    void editSexagesimal(Field field);
    void editMGRS();
    void editUTM();

    GeoCoordinate coordinate_;
    int coordinateIndex_ = 0;
    int utmZoneType_ = 0;
    std::map<Field, std::string> texts_;
    std::string latitudeHemisphere_, longitudeHemisphere_;
    std::string invalidText_;
};

} // namespace velmora
