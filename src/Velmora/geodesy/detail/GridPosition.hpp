#pragma once

#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/geodesy/GeoCoordinate.hpp"
#include "Velmora/geodesy/MGRSReference.hpp"
#include "Velmora/geodesy/UTMProjection.hpp"

namespace velmora::detail {

// A WGS 84 position worked out once on the selected datum: the shifted position, its zone and
// band, and its UTM easting and northing on the datum's ellipsoid. Every UTM and MGRS text is
// made from one of these.
struct GridPosition {
    GeoCoordinate shifted;
    int zone = 0;
    char band = '\0'; // '\0': no band (latitude 90 or more)
    EastingNorthing utm;
};

inline GridPosition gridPosition(GeoCoordinate wgs84, const SelectedDatum& datum) {
    GridPosition grid;
    grid.shifted = datum.datum.fromWGS84(wgs84);
    grid.zone = UTMProjection::zoneForLongitude(grid.shifted.longitude);
    grid.band = UTMProjection::bandForLatitude(grid.shifted.latitude);
    grid.utm = UTMProjection::forward(grid.shifted.latitude, grid.shifted.longitude, grid.zone, datum.utm);
    return grid;
}

inline GridPosition gridPosition(GeoCoordinate wgs84) {
    return gridPosition(wgs84, DatumManager::shared().selectedDatum());
}

} // namespace velmora::detail
