/*
 * Answers UTM zone, band and easting/northing queries for a WGS 84 position after shifting it onto
 * the datum selected in the settings. Each call goes through DatumManager, so each call reads the
 * current selection.
 */
#include "Velmora/geodesy/CoordinateLookup.hpp"

#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/geodesy/UTMProjection.hpp"

namespace velmora {

// Longitude comes first in the parameters, and the zone depends only on the shifted longitude;
// latitude matters only through the datum shift.
int CoordinateLookup::findLongZones(double longitude, double latitude) {
    const auto shifted = DatumManager::shared().selectedFromDefault({latitude, longitude});
    return UTMProjection::zoneForLongitude(shifted.longitude);
}

std::optional<std::string> CoordinateLookup::findLatZones(double latitude, double longitude) {
    const auto shifted = DatumManager::shared().selectedFromDefault({latitude, longitude});
    const char band = UTMProjection::bandForLatitude(shifted.latitude);
    // bandForLatitude signals no band with a NUL character, which becomes an absent result.
    if (band == '\0') return std::nullopt;
    return std::string(1, band);
}

EastingNorthing CoordinateLookup::findEastingandNorthingWithLat(double latitude, double longitude, int zone) {
    // One selectedDatum call supplies both the shift and the UTM constants, so the two always come
    // from the same datum.
    const auto datum = DatumManager::shared().selectedDatum();
    const auto shifted = datum.datum.fromWGS84({latitude, longitude});
    return UTMProjection::forward(shifted.latitude, shifted.longitude, zone, datum.utm);
}

double CoordinateLookup::findLatDegrees(std::string_view band) {
    // An empty band text returns 0, the same value given for a letter that names no band.
    if (band.empty()) return 0.0;
    return UTMProjection::bandLowerLatitude(band.front());
}

} // namespace velmora
