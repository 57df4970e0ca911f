/*
 * Builds the UTM and MGRS display strings from a GridPosition. utmText and mgrsText join the
 * outputs of the zone, band, column/row and metre helpers, so each piece matches the full text it
 * appears in. Only utmBandMode reads settings; its result reaches the others through the bandMode
 * argument.
 */
#include "Velmora/geodesy/detail/GridText.hpp"

#include "Platform/StringFormat.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <charconv>
#include <cstdio>

namespace velmora::detail {

namespace {

// Sixteen characters hold any 32-bit int with its sign, and to_chars does not depend on the
// locale.
void appendInt(std::string& text, int value) {
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    text.append(buffer, end);
}

} // namespace

bool utmBandMode() { return UserDefaults::checkIntDefaults(SettingsKey::utmType) == 1; }

std::string bandText(const GridPosition& grid) {
    // A '\0' band, at latitude 90 or more, writes nothing, so the zone stands alone.
    return grid.band ? std::string(1, grid.band) : std::string();
}

std::string utmZoneText(const GridPosition& grid, bool bandMode) {
    std::string text;
    appendInt(text, grid.zone);
    text += ' ';
    if (bandMode) {
        text += bandText(grid);
    } else {
        // The letter follows the rule of the false northing: the equator itself is north,
        // with northing 0, so the text reads back where it was made.
        text += Localization::localized(grid.shifted.latitude < 0 ? "S" : "N");
    }
    return text;
}

std::string utmMetresText(double metres) {
    char buffer[64];
    // One decimal, so 583960.44 becomes "583960.4".
    const int length = std::snprintf(buffer, sizeof buffer, "%0.1f", metres);
    return std::string(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
}

std::string mgrsColumnRow(const GridPosition& grid) {
    // The column letter comes from the easting and the row letter from the northing, each read
    // together with the zone.
    std::string text =
        MGRSReference::columnLetter(grid.zone, MGRSReference::referenceMetres(grid.utm.easting));
    text += MGRSReference::rowLetter(grid.zone, MGRSReference::referenceMetres(grid.utm.northing));
    return text;
}

std::string mgrsZoneText(const GridPosition& grid) {
    std::string text;
    appendInt(text, grid.zone);
    text += bandText(grid);
    text += ' ';
    text += mgrsColumnRow(grid);
    return text;
}

std::string utmText(const GridPosition& grid, bool bandMode) {
    return utmZoneText(grid, bandMode) + ' ' + utmMetresText(grid.utm.easting) + "mE " +
           utmMetresText(grid.utm.northing) + "mN";
}

std::string mgrsText(const GridPosition& grid) {
    return mgrsZoneText(grid) + ' ' + MGRSReference::squareDigitsText(grid.utm.easting) + ' ' +
           MGRSReference::squareDigitsText(grid.utm.northing);
}

} // namespace velmora::detail
