#include "Velmora/geodesy/MGRSReference.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace velmora {

namespace {

constexpr double kSquareMetres = 100000.0;
constexpr double kRowCycleMetres = 2000000.0;
// Metres per degree of longitude at the equator as one nautical mile per minute of arc.
constexpr double kMetresPerDegreeAtEquator = 60.0 * 1852.0;

int positiveModulo(int value, int modulus) {
    const int r = value % modulus;
    return r < 0 ? r + modulus : r;
}

char upper(char letter) { return static_cast<char>(std::toupper(static_cast<unsigned char>(letter))); }

// Height of a latitude band in degrees: 8, but 12 for X (72 to 84) and 6 for A and Z, the caps
// below -84 and from 84. A letter that names no band reads as band N (lower edge 0), 8 high.
double bandHeightDegrees(char letter) {
    switch (upper(letter)) {
    case 'X':
        return 12.0;
    case 'A':
    case 'Z':
        return 6.0;
    default:
        return 8.0;
    }
}

} // namespace

double MGRSReference::referenceMetres(double metres) { return std::round(metres); }

const char* MGRSReference::columnLetter(int zone, double easting) {
    const int set = positiveModulo(zone - 1, 3);
    const double index = std::trunc(easting / kSquareMetres + 8.0 * set);
    if (!(index >= 0.0 && index < 25.0)) return kColumnLetters[0];
    return kColumnLetters[static_cast<int>(index)];
}

const char* MGRSReference::rowLetter(int zone, double northing) {
    const double raw = std::trunc(northing / kSquareMetres + 5.0 * positiveModulo(zone - 1, 2) + 1.0);
    if (!std::isfinite(raw)) return kRowLetters[0];
    const double index = std::fmod(raw, 20.0);
    return kRowLetters[static_cast<int>(index < 0 ? index + 20.0 : index)];
}

int MGRSReference::squareDigits(double metres) {
    const double rounded = std::round(metres);
    if (!std::isfinite(rounded)) return 0;
    const double digits = std::fmod(rounded, kSquareMetres);
    return static_cast<int>(digits < 0 ? digits + kSquareMetres : digits);
}

std::string MGRSReference::squareDigitsText(double metres) {
    const double rounded = std::round(metres);
    char buffer[32];
    int length = 0;
    if (std::isfinite(rounded) && std::fabs(rounded) < 2e9) {
        length = std::snprintf(buffer, sizeof buffer, "%05d", static_cast<int>(rounded));
    } else {
        length = std::snprintf(buffer, sizeof buffer, "%05d", 0);
    }
    const std::string_view text(buffer, static_cast<std::size_t>(length));
    return std::string(text.size() > 5 ? text.substr(text.size() - 5) : text);
}

std::optional<int> MGRSReference::columnIndex(char letter) {
    const char wanted = upper(letter);
    for (int i = 1; i < 25; ++i) {
        if (kColumnLetters[i][0] == wanted) return i;
    }
    return std::nullopt;
}

std::optional<int> MGRSReference::rowIndex(char letter) {
    const char wanted = upper(letter);
    for (int i = 0; i < 21; ++i) {
        if (kRowLetters[i][0] == wanted) return i;
    }
    return std::nullopt;
}

int MGRSReference::columnOffset(int zone) {
    switch (positiveModulo(zone, 3)) {
    case 0:
        return -16;
    case 2:
        return -8;
    default:
        return 0;
    }
}

double MGRSReference::bandNorthing(double bandLatitude, int zone, std::string_view letters,
                                   double squareEasting, const UTMSeriesConstants& constants) {
    const int column = letters.size() >= 2 ? columnIndex(letters[1]).value_or(0) : 0;
    const double easting = (column + columnOffset(zone)) * kSquareMetres + squareEasting;
    const double offsetDegrees =
        (easting - UTMProjection::kFalseEastingMetres) /
        (std::cos(bandLatitude * std::numbers::pi / 180.0) * kMetresPerDegreeAtEquator);
    // The forward series adds the false northing itself below the equator.
    return UTMProjection::forward(bandLatitude, UTMProjection::centralMeridian(zone) + offsetDegrees, zone,
                                  constants)
        .northing;
}

std::optional<MGRSReference::UTMPosition> MGRSReference::toUTM(int zone, std::string_view letters,
                                                               double squareEasting, double squareNorthing,
                                                               const UTMSeriesConstants& constants) {
    if (letters.size() < 3) return std::nullopt;
    const auto column = columnIndex(letters[1]);
    const auto row = rowIndex(letters.back());
    if (!column || !row) return std::nullopt;

    const double bandLatitude = UTMProjection::bandLowerLatitude(letters[0]);
    // The row letter names a square in every 2 000 000 m of northing; the one meant is the
    // repetition nearest the middle of the band. A band spans at most 1 333 km (X, 72 to 84
    // degrees), so the true square lies within 667 km of the band's middle and every other
    // repetition at least 1 333 km away: the choice holds with hundreds of kilometres to spare,
    // where a comparison with the band's lower edge, estimated at an approximate longitude,
    // put positions within about 30 m above that edge into the next repetition, 2 000 km north.
    const double middleLatitude = bandLatitude + bandHeightDegrees(letters[0]) / 2.0;
    const double middleNorthing =
        UTMProjection::forward(middleLatitude, UTMProjection::centralMeridian(zone), zone, constants)
            .northing;
    const int rowOffset = zone % 2 == 1 ? *row - 1 : *row - 6;
    const double inCycle = rowOffset * kSquareMetres + squareNorthing;
    const double cycles = std::round((middleNorthing - inCycle) / kRowCycleMetres);

    UTMPosition position;
    position.northing = inCycle + cycles * kRowCycleMetres;
    position.easting = (*column + columnOffset(zone)) * kSquareMetres + squareEasting;
    position.south = bandLatitude < 0;
    return position;
}

} // namespace velmora
