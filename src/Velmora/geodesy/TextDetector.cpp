#include "Velmora/geodesy/TextDetector.hpp"

#include "Velmora/geodesy/MGRSReference.hpp"
#include "Velmora/geodesy/UTMProjection.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace velmora {

namespace {

using re2::StringPiece;

// The shapes in the order they are tried. RE2 reads UTF-8, so a degree sign or a prime (two or
// three bytes) is the one non-word character `\W` allows, and invalid UTF-8 matches nothing.
// Where several readings of a text exist, the leftmost alternative with the longest repetitions
// first wins, as in any Perl-style matcher, but the automaton never backtracks.
enum ShapeIndex { kSigned, kLettered, kMinutes, kSeconds, kLetterFirstMinutes, kMGRS, kUTM, kShapeCount };

const std::array<const char*, kShapeCount> kPatterns{{
    // 40.7128, -74.0060
    R"(([+-]?\d*\.?\d+),?\s*([+-]?\d*\.?\d+)\s*)",
    // 47.50000°N, 8.50000°E: the decimal display text. Tried before the minutes shape, which
    // would otherwise split "47.50000" into 47 degrees and 50000 minutes.
    R"(\s*(\d*\.?\d+)\s*(?:°|º)?\s*([NSns])\s*,?\s*(\d*\.?\d+)\s*(?:°|º)?\s*([EWew])\s*)",
    // 40° 42.768' N, 74° 0.360' W
    R"(\s*(\d*)\s*\W?\s*(\d+\.?\d+)\s*\W?\s*(\w?),?\s*(\d*)\s*\W?\s*(\d+\.?\d+)\s*\W?\s*(\w?)\s*)",
    // 33° 52' 7.68'' S, 151° 12' 33.48'' E: seconds marked with one sign or with two primes.
    R"(\s*(\d*)\s*\W?\s*(\d+)\s*\W?\s*(\d+\.?\d+)\s*(?:''|\W)?\s*(\w?),?\+?\s*(\d*)\s*\W?\s*(\d+)\s*\W?\s*)"
    R"((\d+\.?\d+)\s*(?:''|\W)?\s*(\w?)\s*)",
    // N 46° 33.486 E 007° 50.130: the hemisphere letter in front, as geocaching listings and many
    // receivers write a position; the degree sign or a blank ends the degrees, a minute mark is
    // optional.
    R"(\s*([NSns])\s*(\d{1,3})(?:\s*(?:°|º)\s*|\s+)(\d+\.?\d*)\s*(?:'|′)?\s*,?\s*)"
    R"(([EWew])\s*(\d{1,3})(?:\s*(?:°|º)\s*|\s+)(\d+\.?\d*)\s*(?:'|′)?\s*)",
    // 18T WL 83959 07351
    R"(\s*(\d*)\s*([a-zA-Z\s]{3,5})\s*(\d{5})\s*(\d{5})\s*)",
    // 18 N 583959.4mE 4507351.0mN, the metre marks optional
    R"(\s*(\d*)\s*(\w+)\s*(\d+\.?\d*)\s*(?:m\s*E)?\s*(\d+\.?\d*)\s*(?:m\s*N)?\s*)",
}};

const RE2& pattern(ShapeIndex shape) {
    static const std::array<std::unique_ptr<RE2>, kShapeCount> compiled = [] {
        std::array<std::unique_ptr<RE2>, kShapeCount> result;
        RE2::Options options;
        options.set_log_errors(false);
        for (std::size_t i = 0; i < kShapeCount; ++i)
            result[i] = std::make_unique<RE2>(kPatterns[i], options);
        return result;
    }();
    return *compiled[shape];
}

constexpr int kMostGroups = 8;
using Groups = std::array<StringPiece, kMostGroups + 1>;

bool matches(std::string_view text, ShapeIndex shape, Groups& groups) {
    const RE2& re = pattern(shape);
    const int count = re.NumberOfCapturingGroups() + 1;
    return re.Match(StringPiece(text.data(), text.size()), 0, text.size(), RE2::ANCHOR_BOTH, groups.data(),
                    count);
}

bool nonEmpty(const Groups& groups, std::initializer_list<int> indices) {
    for (const int i : indices) {
        if (groups[static_cast<std::size_t>(i)].empty()) return false;
    }
    return true;
}

// Groups hold ASCII digits with at most a sign and a point.
double number(StringPiece group) {
    return std::strtod(std::string(group.data(), group.size()).c_str(), nullptr);
}

bool letterIs(StringPiece group, char lower) {
    return group.size() == 1 && (group[0] == lower || group[0] == lower - ('a' - 'A'));
}

// A UTM zone as typed: 1..60, and 61 for the zone the display gives longitude 180.
std::optional<int> zoneNumber(StringPiece group) {
    if (group.empty() || group.size() > 2) return std::nullopt;
    const int zone = static_cast<int>(number(group));
    if (zone < 1 || zone > 61) return std::nullopt;
    return zone;
}

std::string withoutBlanks(StringPiece group) {
    std::string result;
    for (const char c : group) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') result.push_back(c);
    }
    return result;
}

bool onGlobe(double latitude, double longitude) {
    return latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0;
}

// Degrees, minutes and seconds as the display writes them carry no carry, so 60 itself occurs.
bool sexagesimalPart(double value) { return value >= 0.0 && value <= 60.0; }

// A position read in the selected datum, back on WGS 84.
std::optional<GeoCoordinate> fromDatum(GeoCoordinate onDatum, const TextDetector::Reading& reading) {
    if (!onGlobe(onDatum.latitude, onDatum.longitude)) return std::nullopt;
    return normalizedPosition(reading.datum.datum.toWGS84(onDatum));
}

// Grid metres as the display can write them: an easting within the million metres of a zone's
// grid, a northing between the equator (or the false northing's origin) and 10 000 000 m.
bool onGrid(double easting, double northing) {
    return easting >= 0.0 && easting <= 1000000.0 && northing >= 0.0 &&
           northing <= UTMProjection::kFalseNorthingSouthMetres;
}

std::optional<GeoCoordinate> fromGrid(int zone, double easting, double northing, bool south,
                                      const TextDetector::Reading& reading) {
    if (!onGrid(easting, northing)) return std::nullopt;
    const auto onDatum = UTMProjection::inverse(zone, easting, northing, south, reading.datum.utm);
    // The footpoint series carries a text of the pole itself a hair beyond it (folded back over
    // the pole below); a grid position much further on is no position.
    constexpr double kBeyondPoleDegrees = 90.5;
    if (!(std::fabs(onDatum.latitude) <= kBeyondPoleDegrees) || !std::isfinite(onDatum.longitude))
        return std::nullopt;
    return normalizedPosition(reading.datum.datum.toWGS84(normalizedPosition(onDatum)));
}

using Detection = TextDetector::Detection;
using Shape = TextDetector::Shape;

std::optional<Detection> detected(Shape shape, std::optional<GeoCoordinate> position) {
    if (!position) return std::nullopt;
    return Detection{shape, *position};
}

} // namespace

TextDetector::Reading TextDetector::Reading::fromSettings() {
    return Reading{DatumManager::shared().selectedDatum(),
                   UserDefaults::checkIntDefaults(SettingsKey::utmType) == 1};
}

TextDetector::TextDetector(std::shared_ptr<Geocoder> geocoder)
    : geocoder_(geocoder ? std::move(geocoder) : Geocoder::shared()) {}

std::optional<TextDetector::Detection> TextDetector::detectCoordinate(std::string_view text) {
    return detectCoordinate(text, Reading::fromSettings());
}

namespace {

std::string groupText(StringPiece group) { return std::string(group.data(), group.size()); }

std::string degreesText(double value) { return fmt::format("{:.10g}", value); }

// Why a position read in the selected datum is none: which of its values is off the globe.
std::string offTheGlobe(double latitude, double longitude) {
    if (!(latitude >= -90.0 && latitude <= 90.0))
        return "latitude " + degreesText(latitude) + " is off the globe (-90..90)";
    return "longitude " + degreesText(longitude) + " is off the globe (-180..180)";
}

std::string zoneRefusal(StringPiece group) {
    return "UTM zone " + groupText(group) + " does not exist (1..60)";
}

// Why grid metres name no position, or nothing when they are on the grid.
std::optional<std::string> gridRefusal(double easting, double northing) {
    if (!(easting >= 0.0 && easting <= 1000000.0))
        return "easting " + degreesText(easting) + " m is outside every UTM zone (0..1000000 m)";
    if (!(northing >= 0.0 && northing <= UTMProjection::kFalseNorthingSouthMetres))
        return "northing " + degreesText(northing) + " m is off the globe (0..10000000 m)";
    return std::nullopt;
}

// The shapes in order; `why` learns why a matching shape names no position.
std::optional<Detection> detect(std::string_view text, const TextDetector::Reading& reading,
                                std::string& why) {
    Groups m;
    if (matches(text, kSigned, m) && nonEmpty(m, {1, 2})) {
        const GeoCoordinate position{number(m[1]), number(m[2])};
        if (!onGlobe(position.latitude, position.longitude)) {
            why = offTheGlobe(position.latitude, position.longitude);
            return std::nullopt;
        }
        return Detection{Shape::decimalDegrees, position};
    }
    const auto fromDatumOrWhy = [&](Shape shape, double latitude,
                                    double longitude) -> std::optional<Detection> {
        if (!onGlobe(latitude, longitude)) {
            why = offTheGlobe(latitude, longitude);
            return std::nullopt;
        }
        return detected(shape, fromDatum({latitude, longitude}, reading));
    };
    const auto sexagesimal = [&](std::initializer_list<StringPiece> parts) {
        for (const auto& part : parts)
            if (!sexagesimalPart(number(part))) {
                why = "minutes and seconds run from 0 to 60, not " + groupText(part);
                return false;
            }
        return true;
    };
    if (matches(text, kLettered, m) && nonEmpty(m, {1, 2, 3, 4})) {
        double latitude = number(m[1]), longitude = number(m[3]);
        if (letterIs(m[2], 's')) latitude = -latitude;
        if (letterIs(m[4], 'w')) longitude = -longitude;
        return fromDatumOrWhy(Shape::decimalDegrees, latitude, longitude);
    }
    if (matches(text, kMinutes, m) && nonEmpty(m, {1, 2, 4, 5})) {
        if (!sexagesimal({m[2], m[5]})) return std::nullopt;
        double latitude = number(m[1]) + number(m[2]) / 60.0;
        double longitude = number(m[4]) + number(m[5]) / 60.0;
        if (letterIs(m[3], 's')) latitude = -latitude;
        if (letterIs(m[6], 'w')) longitude = -longitude;
        return fromDatumOrWhy(Shape::degreesDecimalMinutes, latitude, longitude);
    }
    if (matches(text, kLetterFirstMinutes, m) && nonEmpty(m, {1, 2, 3, 4, 5, 6})) {
        if (!sexagesimal({m[3], m[6]})) return std::nullopt;
        double latitude = number(m[2]) + number(m[3]) / 60.0;
        double longitude = number(m[5]) + number(m[6]) / 60.0;
        if (letterIs(m[1], 's')) latitude = -latitude;
        if (letterIs(m[4], 'w')) longitude = -longitude;
        return fromDatumOrWhy(Shape::degreesDecimalMinutes, latitude, longitude);
    }
    if (matches(text, kSeconds, m) && nonEmpty(m, {1, 2, 3, 5, 6, 7})) {
        if (!sexagesimal({m[2], m[3], m[6], m[7]})) return std::nullopt;
        double latitude = number(m[1]) + number(m[2]) / 60.0 + number(m[3]) / 3600.0;
        double longitude = number(m[5]) + number(m[6]) / 60.0 + number(m[7]) / 3600.0;
        if (letterIs(m[4], 's')) latitude = -latitude;
        if (letterIs(m[8], 'w')) longitude = -longitude;
        return fromDatumOrWhy(Shape::degreesMinutesSeconds, latitude, longitude);
    }
    const auto fromGridOrWhy = [&](Shape shape, int zone, double easting, double northing,
                                   bool south) -> std::optional<Detection> {
        if (auto refusal = gridRefusal(easting, northing)) {
            why = *refusal;
            return std::nullopt;
        }
        auto found = detected(shape, fromGrid(zone, easting, northing, south, reading));
        if (!found) why = "the grid position lies beyond the pole";
        return found;
    };
    if (matches(text, kMGRS, m) && nonEmpty(m, {1, 2, 3, 4})) {
        const auto zone = zoneNumber(m[1]);
        if (!zone) {
            why = zoneRefusal(m[1]);
            return std::nullopt;
        }
        const auto utm =
            MGRSReference::toUTM(*zone, withoutBlanks(m[2]), number(m[3]), number(m[4]), reading.datum.utm);
        if (!utm) {
            why = "the MGRS reference names no 100 km square of zone " + std::to_string(*zone);
            return std::nullopt;
        }
        return fromGridOrWhy(Shape::mgrs, *zone, utm->easting, utm->northing, utm->south);
    }
    if (matches(text, kUTM, m) && nonEmpty(m, {1, 2, 3, 4})) {
        const std::string letter = withoutBlanks(m[2]);
        const bool south =
            reading.utmBandMode ? UTMProjection::bandLowerLatitude(letter.front()) < 0 : letter == "S";
        const auto zone = zoneNumber(m[1]);
        if (!zone) {
            why = zoneRefusal(m[1]);
            return std::nullopt;
        }
        return fromGridOrWhy(Shape::utm, *zone, number(m[3]), number(m[4]), south);
    }
    return std::nullopt;
}

// Two numbers in any notation strtod reads ("1e308", "inf"): values no shape takes, named when
// they could not be a position anyway.
std::optional<std::string> numberPairRefusal(std::string_view input) {
    std::vector<std::string> parts;
    std::string current;
    for (const char c : input) {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    if (parts.size() != 2) return std::nullopt;
    double values[2] = {0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
        char* end = nullptr;
        values[i] = std::strtod(parts[i].c_str(), &end);
        if (end == parts[i].c_str() || *end != '\0') return std::nullopt;
    }
    if (!(values[0] >= -90.0 && values[0] <= 90.0))
        return "latitude " + parts[0] + " is off the globe (-90..90)";
    if (!(values[1] >= -180.0 && values[1] <= 180.0))
        return "longitude " + parts[1] + " is off the globe (-180..180)";
    return std::nullopt;
}

} // namespace

std::optional<TextDetector::Detection> TextDetector::detectCoordinate(std::string_view text,
                                                                      const Reading& reading) {
    std::string why;
    return detect(text, reading, why);
}

std::optional<std::string> TextDetector::whyNoPosition(std::string_view text, const Reading& reading) {
    std::string why;
    if (detect(text, reading, why)) return std::nullopt;
    if (!why.empty()) return why;
    return numberPairRefusal(text);
}

void TextDetector::detectLocation(const std::optional<std::string>& text,
                                  const Completion& completion) const {
    detectLocation(text, Reading::fromSettings(), completion);
}

void TextDetector::detectLocation(const std::optional<std::string>& text, const Reading& reading,
                                  const Completion& completion) const {
    if (!completion) return;
    if (!text) {
        completion(std::nullopt, Error{"string is nil", 0});
        return;
    }
    if (const auto found = detectCoordinate(*text, reading)) {
        completion(found->coordinate, std::nullopt);
        return;
    }
    // Whether the text is an address is the geocoder's business; the first result wins.
    geocoder_->geocodeAddressString(*text, [completion](std::vector<GeoCoordinate> results) {
        if (!results.empty()) completion(results.front(), std::nullopt);
    });
}

} // namespace velmora
