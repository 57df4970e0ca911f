// coords and geo: coordinate texts, pasted positions, datums, distances, measuring, the MGRS grid.
#include "Commands.hpp"

#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/geodesy/MGRSGrid.hpp"
#include "Velmora/geodesy/MeasureTool.hpp"
#include "Velmora/geodesy/TextDetector.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::cli {

namespace {

using nlohmann::json;

const std::map<std::string, int> kFormats{{"dec", 0}, {"dm", 1}, {"dms", 2}, {"mgrs", 3}, {"utm", 4}};
const std::map<std::string, int> kUTMTypes{{"hemisphere", 0}, {"band", 1}};

// Options that change a setting for one call: the commands read a copy of the settings with the
// values replaced, so nothing is written to the home folder.
void overrideSettings(const std::map<std::string, Value>& values) {
    if (values.empty()) return;
    SettingsStores copy = SettingsStores::inMemory();
    for (const auto& [key, value] : UserDefaults::stores().local->dictionaryRepresentation())
        copy.local->setObject(key, value);
    for (const auto& [key, value] : values)
        copy.local->setObject(key, value);
    UserDefaults::install(std::move(copy));
}

void requireFinite(const char* name, double value) {
    if (!std::isfinite(value)) throw CommandFailure{kExitUsage, fmt::format("{}: not a finite number", name)};
}

// Positions outside the globe have no text; the command says so.
void requireOnGlobe(double latitude, double longitude, const char* what = "position") {
    if (latitude < -90 || latitude > 90 || longitude < -180 || longitude > 180) {
        throw CommandFailure{kExitFailure,
                             fmt::format("{} {}, {} is out of range (latitude -90..90, longitude "
                                         "-180..180): no text",
                                         what, latitude, longitude)};
    }
}

void requireDatum(const std::string& key, const char* option) {
    if (!DatumManager::shared().hasDatum(key))
        throw CommandFailure{
            kExitUsage, fmt::format("{}: unknown datum \"{}\" (see velmora coords datums)", option, key)};
}

// "LAT,LON" of the measuring command.
GeoCoordinate parsePoint(const std::string& text, std::size_t index) {
    const auto fail = [&] {
        return CommandFailure{kExitUsage,
                              fmt::format("point {} \"{}\" is not LAT,LON in degrees", index, text)};
    };
    const auto comma = text.find(',');
    if (comma == std::string::npos) throw fail();
    const std::string latText = text.substr(0, comma), lonText = text.substr(comma + 1);
    char* end = nullptr;
    const double latitude = std::strtod(latText.c_str(), &end);
    if (latText.empty() || *end != '\0' || !std::isfinite(latitude)) throw fail();
    const double longitude = std::strtod(lonText.c_str(), &end);
    if (lonText.empty() || *end != '\0' || !std::isfinite(longitude)) throw fail();
    requireOnGlobe(latitude, longitude, fmt::format("point {}", index).c_str());
    return {latitude, longitude};
}

// "S,W,N,E" of the grid command.
GridBounds parseBounds(const std::string& text) {
    GridBounds bounds;
    double* parts[] = {&bounds.south, &bounds.west, &bounds.north, &bounds.east};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const auto comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        *parts[i] = std::strtod(part.c_str(), &end);
        if (part.empty() || *end != '\0' || !std::isfinite(*parts[i]) ||
            (i < 3) == (comma == std::string::npos))
            throw CommandFailure{kExitUsage, fmt::format("--bbox: \"{}\" is not S,W,N,E in degrees", text)};
        start = comma + 1;
    }
    if (bounds.south < -90 || bounds.north > 90 || bounds.south >= bounds.north || bounds.west < -180 ||
        bounds.east > 180 || bounds.west == bounds.east)
        throw CommandFailure{
            kExitUsage,
            fmt::format("--bbox: \"{}\" needs -90 <= S < N <= 90 and W, E within -180..180", text)};
    return bounds;
}

void print(bool asJson, const json& data, const std::string& text) {
    if (asJson) {
        std::cout << data.dump(2) << "\n";
    } else {
        std::cout << text << "\n";
    }
}

double roundTo(double value, double step) { return std::round(value / step) * step; }

void addShow(CLI::App& coords) {
    struct Options {
        double latitude = 0, longitude = 0;
        std::optional<std::string> format, datum, utmType;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* show =
        coords.add_subcommand("show", "A WGS 84 position as text in the coordinate format and datum");
    show->add_option("LAT", o->latitude, "Latitude, degrees")->required();
    show->add_option("LON", o->longitude, "Longitude, degrees")->required();
    show->add_option("--format", o->format, "dec, dm, dms, mgrs or utm (this call only)")
        ->check(CLI::IsMember({"dec", "dm", "dms", "mgrs", "utm"}));
    show->add_option("--datum", o->datum, "Datum key (this call only)");
    show->add_option("--utm-type", o->utmType,
                     "How a UTM zone is written: hemisphere or band (this call only)")
        ->check(CLI::IsMember({"hemisphere", "band"}));
    show->add_flag("--json", o->json, "Print JSON");
    show->callback([o] {
        requireFinite("LAT", o->latitude);
        requireFinite("LON", o->longitude);
        std::map<std::string, Value> values;
        if (o->format) values[SettingsKey::coordinateUnits] = Value(kFormats.at(*o->format));
        if (o->utmType) values[SettingsKey::utmType] = Value(kUTMTypes.at(*o->utmType));
        if (o->datum) {
            requireDatum(*o->datum, "--datum");
            values[SettingsKey::selectedDatum] = Value(*o->datum);
        }
        overrideSettings(values);
        const auto text = ConvertCoordinates::convertLat(o->latitude, o->longitude);
        if (!text) requireOnGlobe(o->latitude, o->longitude);
        if (!text) throw CommandFailure{kExitFailure, "no text for this coordinate format"};
        auto& datums = DatumManager::shared();
        const auto onDatum = datums.selectedFromDefault({o->latitude, o->longitude});
        const int index = static_cast<int>(UserDefaults::checkIntDefaults(SettingsKey::coordinateUnits));
        std::string format = "dec";
        for (const auto& [name, value] : kFormats) {
            if (value == index) format = name;
        }
        print(o->json,
              {{"latitude", o->latitude},
               {"longitude", o->longitude},
               {"format", format},
               {"datum", datums.selectedDatumKey()},
               {"datumLatitude", onDatum.latitude},
               {"datumLongitude", onDatum.longitude},
               {"text", *text}},
              *text);
    });
}

const char* shapeName(TextDetector::Shape shape) {
    switch (shape) {
    case TextDetector::Shape::decimalDegrees:
        return "decimal degrees";
    case TextDetector::Shape::degreesDecimalMinutes:
        return "degrees and minutes";
    case TextDetector::Shape::degreesMinutesSeconds:
        return "degrees, minutes and seconds";
    case TextDetector::Shape::mgrs:
        return "MGRS";
    case TextDetector::Shape::utm:
        return "UTM";
    case TextDetector::Shape::postalAddress:
        return "address";
    }
    return "";
}

void addParse(CLI::App& coords) {
    struct Options {
        std::string text;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* parse = coords.add_subcommand("parse", "The WGS 84 position in pasted text");
    parse->add_option("TEXT", o->text, "Decimal degrees, degrees and minutes, DMS, MGRS, UTM or an address")
        ->required();
    parse->add_flag("--json", o->json, "Print JSON");
    parse->callback([o] {
        std::optional<GeoCoordinate> found;
        const char* shape = shapeName(TextDetector::Shape::postalAddress);
        if (const auto detected = TextDetector::detectCoordinate(o->text)) {
            found = detected->coordinate;
            shape = shapeName(detected->shape);
        } else {
            // An address goes to the geocoder (which finds nothing here unless one is installed).
            TextDetector().detectLocation(
                o->text, [&](std::optional<GeoCoordinate> location, auto) { found = location; });
        }
        if (!found) {
            throw CommandFailure{
                kExitFailure,
                fmt::format("no position found in \"{}\": it matches none of decimal degrees, "
                            "degrees and minutes, degrees minutes seconds, MGRS, UTM or an address",
                            o->text)};
        }
        print(o->json, {{"latitude", found->latitude}, {"longitude", found->longitude}, {"shape", shape}},
              fmt::format("{:.6f}, {:.6f} ({})", found->latitude, found->longitude, shape));
    });
}

void addDatums(CLI::App& coords) {
    auto asJson = std::make_shared<bool>(false);
    auto* datums =
        coords.add_subcommand("datums", "The datums in table order, with ellipsoid and shift to WGS 84");
    datums->add_flag("--json", *asJson, "Print JSON");
    datums->callback([asJson] {
        const auto& manager = DatumManager::shared();
        // The stored choice as it stands; listing does not resolve or write it.
        const auto selected = UserDefaults::checkStringDefaults(SettingsKey::selectedDatum);
        json list = json::array();
        std::string text;
        for (const auto& key : manager.datumAndRegions()) {
            const auto ellipsoid = manager.getEllipsoidFromDatum(key);
            const double dx = manager.getDxFromDatum(key), dy = manager.getDyFromDatum(key),
                         dz = manager.getDzFromDatum(key);
            const bool isSelected = selected ? *selected == key : key == DatumManager::kWGS84Key;
            list.push_back({{"key", key},
                            {"ellipsoid", ellipsoid},
                            {"axis", manager.getAxisFromEllipsoid(ellipsoid)},
                            {"inverseFlattening", 1.0 / manager.getFlatteningFromEllipsoid(ellipsoid)},
                            {"dx", dx},
                            {"dy", dy},
                            {"dz", dz},
                            {"selected", isSelected}});
            text += fmt::format("{}{} | {} | {:g} {:g} {:g}\n", isSelected ? "* " : "", key, ellipsoid, dx,
                                dy, dz);
        }
        if (!text.empty()) text.pop_back();
        print(*asJson, list, text);
    });
}

void addShift(CLI::App& coords) {
    struct Options {
        double latitude = 0, longitude = 0;
        std::string from = DatumManager::kWGS84Key, to = DatumManager::kWGS84Key;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* shift =
        coords.add_subcommand("shift", "A position from one datum to another (Molodensky, through WGS 84)");
    shift->add_option("LAT", o->latitude, "Latitude on the --from datum, degrees")->required();
    shift->add_option("LON", o->longitude, "Longitude on the --from datum, degrees")->required();
    shift->add_option("--from", o->from, "Datum key of the position (default WGS 1984)");
    shift->add_option("--to", o->to, "Datum key wanted (default WGS 1984)");
    shift->add_flag("--json", o->json, "Print JSON");
    shift->callback([o] {
        requireFinite("LAT", o->latitude);
        requireFinite("LON", o->longitude);
        requireDatum(o->from, "--from");
        requireDatum(o->to, "--to");
        requireOnGlobe(o->latitude, o->longitude);
        const auto shifted =
            *DatumManager::shared().convertBetweenDatums({o->latitude, o->longitude}, o->from, o->to);
        print(o->json,
              {{"from", o->from},
               {"to", o->to},
               {"latitude", o->latitude},
               {"longitude", o->longitude},
               {"shiftedLatitude", shifted.latitude},
               {"shiftedLongitude", shifted.longitude}},
              fmt::format("{:.8f}, {:.8f}", shifted.latitude, shifted.longitude));
    });
}

void addGrid(CLI::App& coords) {
    struct Options {
        double span = 0;
        std::optional<std::string> bbox;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* grid = coords.add_subcommand("grid", "MGRS grid lines for a visible span, as GeoJSON");
    grid->add_option("--span", o->span, "Width of the visible map, metres")->required();
    grid->add_option("--bbox", o->bbox,
                     "Visible part S,W,N,E in degrees (W > E crosses 180; default the world)");
    grid->add_flag("--json", o->json, "Print JSON (the output is GeoJSON either way)");
    grid->callback([o] {
        requireFinite("--span", o->span);
        if (o->span <= 0) throw CommandFailure{kExitUsage, "--span: must be more than 0 metres"};
        const GridBounds bounds = o->bbox ? parseBounds(*o->bbox) : GridBounds::world();
        MGRSGrid mgrs;
        json features = json::array();
        for (const auto level : MGRSGrid::levelsForSpan(o->span, true)) {
            std::vector<GridLine> lines;
            if (level == MGRSGrid::Level::tenKilometre || level == MGRSGrid::Level::oneKilometre) {
                const double width = bounds.west <= bounds.east ? bounds.east - bounds.west
                                                                : 360.0 - (bounds.west - bounds.east);
                if (width > MGRSGrid::kFineLevelLimitDegrees ||
                    bounds.north - bounds.south > MGRSGrid::kFineLevelLimitDegrees) {
                    throw CommandFailure{
                        kExitUsage, fmt::format("--bbox: below a span of 300000 m the 10 km lines are drawn "
                                                "only for a part up to {:g} degrees across",
                                                MGRSGrid::kFineLevelLimitDegrees)};
                }
            }
            lines = mgrs.lines(level, bounds);
            for (const auto& line : lines) {
                json coordinates = json::array();
                for (const auto& p : line.points)
                    coordinates.push_back({roundTo(p.longitude, 1e-7), roundTo(p.latitude, 1e-7)});
                features.push_back({{"type", "Feature"},
                                    {"properties", {{"title", line.title}}},
                                    {"geometry", {{"type", "LineString"}, {"coordinates", coordinates}}}});
            }
        }
        std::cout << json{{"type", "FeatureCollection"}, {"features", features}}.dump() << "\n";
    });
}

void addDistance(CLI::App& geo) {
    struct Options {
        double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* distance =
        geo.add_subcommand("distance", "Great-circle distance and initial bearing between two positions");
    distance->add_option("LAT1", o->lat1, "From latitude, degrees")->required();
    distance->add_option("LON1", o->lon1, "From longitude, degrees")->required();
    distance->add_option("LAT2", o->lat2, "To latitude, degrees")->required();
    distance->add_option("LON2", o->lon2, "To longitude, degrees")->required();
    distance->add_flag("--json", o->json, "Print JSON");
    distance->callback([o] {
        requireFinite("LAT1", o->lat1);
        requireFinite("LON1", o->lon1);
        requireFinite("LAT2", o->lat2);
        requireFinite("LON2", o->lon2);
        requireOnGlobe(o->lat1, o->lon1, "from");
        requireOnGlobe(o->lat2, o->lon2, "to");
        const double metres =
            CoordinateDistance::getDoubleDistanceFromLat(o->lat1, o->lon1, o->lat2, o->lon2);
        const double bearing = CoordinateDistance::getAngleFromLat(o->lat1, o->lon1, o->lat2, o->lon2);
        const auto bearingText =
            CoordinateDistance::getAngleStringFromLat(o->lat1, o->lon1, o->lat2, o->lon2);
        const auto text = CoordinateDistance::getDistanceStringforDistance(metres);
        print(o->json,
              {{"meters", metres},
               {"bearing", bearing},
               {"bearingText", bearingText},
               {"text", text ? json(*text) : json(nullptr)}},
              fmt::format("{:.2f} m\n{}\n{}", metres, bearingText, text.value_or("")));
    });
}

void addDestination(CLI::App& geo) {
    struct Options {
        double latitude = 0, longitude = 0, bearing = 0, metres = 0;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* destination =
        geo.add_subcommand("destination", "The position at a distance and bearing from a start");
    destination->add_option("LAT", o->latitude, "Start latitude, degrees")->required();
    destination->add_option("LON", o->longitude, "Start longitude, degrees")->required();
    destination->add_option("BEARING", o->bearing, "Initial bearing, degrees from true north")->required();
    destination->add_option("METRES", o->metres, "Distance, metres")->required();
    destination->add_flag("--json", o->json, "Print JSON");
    destination->callback([o] {
        requireFinite("LAT", o->latitude);
        requireFinite("LON", o->longitude);
        requireFinite("BEARING", o->bearing);
        requireFinite("METRES", o->metres);
        requireOnGlobe(o->latitude, o->longitude, "start");
        const auto end =
            ConvertCoordinates::findCoordinateFromAngle(o->bearing, o->metres, {o->latitude, o->longitude});
        print(o->json, {{"latitude", end.latitude}, {"longitude", end.longitude}},
              fmt::format("{:.8f}, {:.8f}", end.latitude, end.longitude));
    });
}

void addMeasure(CLI::App& geo) {
    struct Options {
        bool area = false, length = false, json = false;
        std::vector<std::string> points;
        std::optional<std::string> unit;
    };
    auto o = std::make_shared<Options>();
    auto* measure =
        geo.add_subcommand("measure", "Length of a path or area of a polygon, as the measuring tool");
    auto* area = measure->add_flag("--area", o->area, "Area of the polygon (at least 3 points)");
    auto* length = measure->add_flag("--length", o->length, "Length of the path (at least 2 points)");
    area->excludes(length);
    measure->add_option("POINTS", o->points, "Points as LAT,LON")->required();
    measure->add_option("--unit", o->unit,
                        "ft, yd, mi, m, km, nm or acre (default: the tool's last choice, this call only)");
    measure->add_flag("--json", o->json, "Print JSON");
    measure->callback([o] {
        if (o->area == o->length) throw CommandFailure{kExitUsage, "give one of --area or --length"};
        std::vector<GeoCoordinate> points;
        for (std::size_t i = 0; i < o->points.size(); ++i)
            points.push_back(parsePoint(o->points[i], i + 1));

        MeasureTool tool;
        tool.setMode(o->area ? MeasureTool::Mode::area : MeasureTool::Mode::distance);
        const auto units =
            o->area ? std::vector<const char*>(MeasureTool::kAreaUnits.begin(), MeasureTool::kAreaUnits.end())
                    : std::vector<const char*>(MeasureTool::kDistanceUnits.begin(),
                                               MeasureTool::kDistanceUnits.end());
        std::string unit = units[static_cast<std::size_t>(tool.selectedUnitSegment())];
        if (o->unit) {
            if (std::find(units.begin(), units.end(), *o->unit) == units.end()) {
                throw CommandFailure{kExitUsage, fmt::format("--unit: \"{}\" is not a unit of the {} tool",
                                                             *o->unit, o->area ? "area" : "length")};
            }
            unit = *o->unit;
        }
        const double value =
            o->area ? MeasureTool::areaSquareMetres(points) : MeasureTool::lengthMetres(points);
        const auto text = o->area ? MeasureTool::areaText(value, unit) : MeasureTool::lengthText(value, unit);
        json out = {{"points", points.size()}, {"unit", unit}, {"text", text ? json(*text) : json(nullptr)}};
        out[o->area ? "squareMeters" : "meters"] = value;
        print(o->json, out, text.value_or(""));
    });
}

void addDeclination(CLI::App& geo) {
    struct Options {
        double trueHeading = 0, magneticHeading = 0;
        bool json = false;
    };
    auto o = std::make_shared<Options>();
    auto* declination =
        geo.add_subcommand("declination", "Magnetic declination from a compass sample (east positive)");
    declination->add_option("TRUE", o->trueHeading, "True heading, degrees")->required();
    declination->add_option("MAGNETIC", o->magneticHeading, "Magnetic heading, degrees")->required();
    declination->add_flag("--json", o->json, "Print JSON");
    declination->callback([o] {
        requireFinite("TRUE", o->trueHeading);
        requireFinite("MAGNETIC", o->magneticHeading);
        const double value = CoordinateDistance::magneticDeclination(o->trueHeading, o->magneticHeading);
        const char* side = value > 0 ? "east" : value < 0 ? "west" : "none";
        print(o->json,
              {{"trueHeading", o->trueHeading},
               {"magneticHeading", o->magneticHeading},
               {"declination", value},
               {"side", side}},
              fmt::format("{:g}° ({})", value, side));
    });
}

} // namespace

void addCoordsCommands(CLI::App& app, AppContext& context) {
    (void)context;
    auto* coords =
        app.add_subcommand("coords", "Coordinate texts, pasted positions, datums and the MGRS grid")
            ->require_subcommand(1);
    addShow(*coords);
    addParse(*coords);
    addDatums(*coords);
    addShift(*coords);
    addGrid(*coords);

    auto* geo = app.add_subcommand("geo", "Distances, bearings, destinations, measuring and declination")
                    ->require_subcommand(1);
    addDistance(*geo);
    addDestination(*geo);
    addMeasure(*geo);
    addDeclination(*geo);
}

} // namespace velmora::cli
