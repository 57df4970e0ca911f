/*
 * Each function turns a WGS 84 position into one piece of UTM or MGRS text. It gets the position's
 * grid values from detail::gridPosition and passes the part it needs to a formatter in detail or
 * MGRSReference. Nothing is kept between calls, so each call works out the grid position again.
 */
#include "Velmora/geodesy/FindCoordinates.hpp"

#include "Velmora/geodesy/detail/GridText.hpp"

namespace velmora {

using detail::gridPosition;

std::string FindCoordinates::findUTMZoneWithLat(double latitude, double longitude) {
    // The band mode is read on every call, so a change to the setting affects the next text.
    return detail::utmZoneText(gridPosition({latitude, longitude}), detail::utmBandMode());
}

std::string FindCoordinates::findUTMEastingWithLat(double latitude, double longitude) {
    return detail::utmMetresText(gridPosition({latitude, longitude}).utm.easting);
}

std::string FindCoordinates::findUTMNorthingWithLat(double latitude, double longitude) {
    return detail::utmMetresText(gridPosition({latitude, longitude}).utm.northing);
}

std::string FindCoordinates::findMGRSZoneWithLat(double latitude, double longitude) {
    return detail::mgrsZoneText(gridPosition({latitude, longitude}));
}

std::string FindCoordinates::findMGRSZoneBandsWithLat(double latitude, double longitude) {
    const auto grid = gridPosition({latitude, longitude});
    // The band and the square letters are separated by one space, for example "T WL".
    return detail::bandText(grid) + ' ' + detail::mgrsColumnRow(grid);
}

std::string FindCoordinates::findMGRSZoneLettersWithLat(double latitude, double longitude) {
    const auto grid = gridPosition({latitude, longitude});
    // This is the same text as findMGRSZoneBandsWithLat, but without the space.
    return detail::bandText(grid) + detail::mgrsColumnRow(grid);
}

std::string FindCoordinates::findMGRSZoneForGridWithLat(double latitude, double longitude) {
    // The result is identical to findMGRSZoneLettersWithLat.
    return findMGRSZoneLettersWithLat(latitude, longitude);
}

std::string FindCoordinates::findMGRSEastingWithLat(double latitude, double longitude) {
    // This gives only the digits inside the 100 km square; the zone and the letters come from the
    // other functions.
    return MGRSReference::squareDigitsText(gridPosition({latitude, longitude}).utm.easting);
}

std::string FindCoordinates::findMGRSNorthingWithLat(double latitude, double longitude) {
    return MGRSReference::squareDigitsText(gridPosition({latitude, longitude}).utm.northing);
}

} // namespace velmora
