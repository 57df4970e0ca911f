/*
 * Answers the viewer's requests from the store. It sends JSON for settings, track lists and
 * details, waypoints, overlays, offline areas, coordinate text and MGRS grid lines, and raw bytes
 * for chart series, overlay pictures, exported files and map tiles. Every reply carries a status,
 * a content type and a body; errors carry {"error": message}. The detail, series, sample and
 * x-label requests go through open(), which analyses one track and keeps the result in opened_
 * until another track is asked for. A map needs prepareTileMap before tile() can serve it;
 * overlays_ is guarded by tileMutex_.
 */
#include "Velmora/viewer/ViewerApi.hpp"

#include "Platform/Clock.hpp"
#include "Platform/DateFormat.hpp"
#include "Platform/HttpClient.hpp"
#include "Platform/Log.hpp"
#include "Velmora/analysis/ChartLayout.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/analysis/TrackDetailLoader.hpp"
#include "Velmora/analysis/TrackSplitsHelper.hpp"
#include "Velmora/analysis/TrackSplitsSection.hpp"
#include "Velmora/analysis/TrackStatistics.hpp"
#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/MGRSGrid.hpp"
#include "Velmora/interchange/ExportTrack.hpp"
#include "Velmora/interchange/FormatRegistry.hpp"
#include "Velmora/interchange/ImageStore.hpp"
#include "Velmora/interchange/ImportFile.hpp"
#include "Velmora/maps/CustomMapTemplates.hpp"
#include "Velmora/maps/OfflineArea.hpp"
#include "Velmora/maps/TileOverlay.hpp"
#include "Velmora/viewer/TrackShape.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>

namespace velmora {

namespace {

using Json = nlohmann::ordered_json;

// Points of the line the map draws; the charts get every point.
constexpr std::size_t kMapPointLimit = 8000;

// JSON has no NaN or infinity, so such values are sent as null.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }
Json optionalNumber(const std::optional<double>& value) { return value ? number(*value) : Json(nullptr); }
std::string dateText(const std::optional<Date>& date) {
    return date ? DateFormat::iso8601(*date) : std::string();
}

// A missing distance is shown as the text for 0 m; a failed conversion gives an empty string.
std::string distanceText(std::optional<double> metres) {
    return ConvertTimeDistance::convertMetersToDistance(metres.value_or(0.0), 0.25, 2).value_or("");
}

// Reads the whole file as binary, with no change to line endings.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A file name for a Content-Disposition header: the plain form keeps printable ASCII only; the
// extended form carries the whole name percent-encoded.
std::string attachment(const std::string& name) {
    // Example: "Café run.gpx" gives filename="Caf__ run.gpx", where each of the two UTF-8 bytes of
    // é becomes _, and filename*=UTF-8''Caf%C3%A9%20run.gpx. Quotes and backslashes are replaced
    // in the plain form because they would end or escape the quoted string.
    std::string plain, encoded;
    for (unsigned char c : name) {
        plain += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
            encoded += static_cast<char>(c);
        else
            encoded += fmt::format("%{:02X}", c);
    }
    return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", plain, encoded);
}

// The ticks and labels come from the shared chart layout over the series' minimum and maximum, the
// same axis the charts draw.
Json seriesJson(const ChartDataDisplayObject& series, const std::string& axisKey) {
    const ChartArray& c = series.chartArray;
    const double min = c.minValueOrZero(), max = c.maxValueOrZero();
    Json ticks = Json::array();
    for (double v : ChartLayout::valueAxisValues(min, max))
        ticks.push_back(number(v));
    Json labels = Json::array();
    for (const auto& text : ChartLayout::valueAxisLabels(axisKey, min, max))
        labels.push_back(text);
    return Json{{"key", series.key},     {"axisKey", axisKey}, {"title", series.title},
                {"units", series.units}, {"min", number(min)}, {"max", number(max)},
                {"ticks", ticks},        {"labels", labels},   {"average", number(c.avgValue)}};
}

// An overlay's picture: its own data, else the image its KML named, kept in the image store.
std::optional<std::vector<std::uint8_t>> overlayPicture(const Overlay& overlay, const Home& home) {
    // An overlay's own stored bytes take precedence over the image named by its URL.
    if (auto icon = overlay.icon(); icon && !icon->empty())
        return std::vector<std::uint8_t>(icon->begin(), icon->end());
    if (const auto name = overlay.iconURL(); name && !name->empty()) return ImageStore(home).imageData(*name);
    return std::nullopt;
}

std::string imageType(std::string_view bytes) {
    // The type is chosen from the leading signature bytes of PNG, JPEG and GIF; anything else is
    // served as plain bytes.
    if (bytes.starts_with("\x89PNG")) return "image/png";
    if (bytes.starts_with("\xff\xd8")) return "image/jpeg";
    if (bytes.starts_with("GIF8")) return "image/gif";
    return "application/octet-stream";
}

} // namespace

ViewerReply ViewerReply::error(int status, const std::string& message) {
    return ViewerReply{status, "application/json", Json{{"error", message}}.dump(), {}};
}

// The track last opened: its answer and its full series, kept so that the series and the
// samples that follow the opening read the same pass.
struct ViewerApi::Opened {
    // The identifier the cache holds; open() rebuilds only when a different one is asked for.
    std::string uniqueID;
    // The detail JSON, serialised once and sent as is on every detail request.
    std::string detail;
    // Parallel arrays with one entry per chart sample. latitude and longitude hold NaN where the
    // sample has no position.
    std::vector<double> x, speed, altitude, heartRate, latitude, longitude;
    // The key used to format speed samples, the same key the speed chart's axis uses.
    std::string speedAxisKey;
    // Whether x holds distances in metres rather than times in seconds; sample() formats x
    // accordingly.
    bool distanceAxis = false;
    // The series as the page reads them, made once.
    std::shared_ptr<const std::string> seriesBody;
};

// offline is passed to every tile overlay that prepareTileMap builds, so that it uses local maps
// only.
ViewerApi::ViewerApi(std::shared_ptr<CoreDataManager> store, Home home, bool offline)
    : store_(std::move(store)), home_(std::move(home)), offline_(offline) {}

ViewerApi::~ViewerApi() = default;

ViewerReply ViewerApi::settings() const {
    auto integer = [](const char* key) { return UserDefaults::checkIntDefaults(key); };
    auto flag = [](const char* key) { return UserDefaults::checkDefaults(key); };
    Json maps = Json::array();
    // Tile sizes in points: the own maps' tiles are 512 wide, drawn a zoom level lower.
    Json sizes = Json::object();
    // The built-in map types come first, then every custom map that has a name, each with its
    // original tile size.
    for (const auto& title : TileOverlay::builtInMapTypes()) {
        maps.push_back(title);
        sizes[title] = TileOverlay::originalTileSizeForCustomMapType(title);
    }
    if (auto main = store_->managedObjectContext())
        for (const auto& custom : main->fetch<CustomMap>())
            if (custom->name()) {
                maps.push_back(*custom->name());
                sizes[*custom->name()] = TileOverlay::originalTileSizeForCustomMapType(*custom->name());
            }
    return ViewerReply::json(
        Json{{"units", integer(SettingsKey::units)},
             {"coordinateUnits", integer(SettingsKey::coordinateUnits)},
             {"trackMapColor", integer(SettingsKey::trackMapColor)},
             {"colorTheme", integer(SettingsKey::colorTheme)},
             {"useSystemTheme", flag(SettingsKey::useSystemTheme)},
             {"trackGraphAxis", integer(SettingsKey::trackGraphAxis)},
             {"showMGRSGrid", flag(SettingsKey::showMGRSGrid)},
             {"showTrackSpeedGraph", ChartLayout::seriesShown(0)},
             {"showTrackAltitudeGraph", ChartLayout::seriesShown(1)},
             {"showTrackHeartRateGraph", ChartLayout::seriesShown(2)},
             {"mapType",
              UserDefaults::checkStringDefaults(SettingsKey::customMapType).value_or("Velmora Street Maps")},
             {"mapTypes", maps},
             {"tileSizes", sizes},
             {"exportFormats", FormatRegistry::trackFormatNames()},
             {"importExtensions", FormatRegistry::readableExtensions()}}
            .dump());
}

ViewerReply ViewerApi::tracks() const {
    auto main = store_->managedObjectContext();
    if (!main) return ViewerReply::error(500, "the store has no main context");
    Json out = Json::array();
    // Every track, sorted on date with the ascending flag off. A track without a date gets null,
    // while a missing distance or time gives a null number together with the text for 0.
    for (const auto& t : main->fetch<Track>(Predicate(), {SortDescriptor{"date", false}})) {
        const auto folder = t->trackFolder();
        out.push_back({{"uniqueID", t->uniqueID().value_or("")},
                       {"name", t->name().value_or("")},
                       {"date", t->date() ? Json(dateText(t->date())) : Json(nullptr)},
                       {"type", t->type().value_or("")},
                       {"folder", folder ? folder->name().value_or("") : ""},
                       {"distance", optionalNumber(t->distance())},
                       {"time", optionalNumber(t->time())},
                       {"distanceText", distanceText(t->distance())},
                       {"timeText", ConvertTimeDistance::convertSecondsToTime(t->time().value_or(0.0))}});
    }
    return ViewerReply::json(out.dump());
}

// Returns the cached analysis when the same track is asked for again. Otherwise it reads every
// course point once and builds the splits, chart series, map line, detail JSON and series body in
// that one pass, then replaces the cache. It returns null when there is no context, no such track,
// or the points cannot be read, and callers then answer 404. The pointer it returns stays valid
// until a different track is opened.
ViewerApi::Opened* ViewerApi::open(const std::string& uniqueID) {
    if (opened_ && opened_->uniqueID == uniqueID) return opened_.get();
    auto main = store_->managedObjectContext();
    if (!main) return nullptr;
    auto track = main->objectWithUniqueID<Track>(uniqueID);
    if (!track) return nullptr;

    auto opened = std::make_unique<Opened>();
    opened->uniqueID = uniqueID;
    // Every analysed point in order: its position and whether it has a place on a distance axis.
    std::vector<double> latitudes, longitudes;
    std::vector<char> hasDistance;
    // A negative count reserves nothing.
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(0, track->coursePointsCount()));
    latitudes.reserve(count);
    longitudes.reserve(count);
    hasDistance.reserve(count);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // The splits in the same pass, from the points as the track check passes them on, as the
    // splits of the detail screen see them.
    TrackSplitsBuilder splitter(TrackSplitsHelper::splitDistance(), Clock::shared()->now());
    // The callback sees each point once and in order, so latitudes, longitudes and hasDistance
    // share one index. The map line below uses that same index for a.colorValues.
    auto loaded =
        TrackDetailLoader::loadTrack(track, store_->dependencies().cloud, [&](const CoursePointValues& p) {
            splitter.add(p);
            const bool placed = p.latitude && p.longitude;
            latitudes.push_back(placed ? *p.latitude : nan);
            longitudes.push_back(placed ? *p.longitude : nan);
            hasDistance.push_back(p.distance.has_value());
        });
    // After a read error nothing is cached, and the previous track stays in opened_.
    if (loaded.readError) {
        Json out{{"error", "the track's points could not be read: " + loaded.readError->describe()}};
        opened->detail = out.dump();
        return nullptr;
    }
    const TrackAnalysis& a = loaded.analysis;

    // The series, with the position of each sample for the map's marker. The arrays are taken
    // over, not copied: a long track's are tens of megabytes.
    const std::size_t n = a.speedChart.chartArray.dataArray.size();
    opened->x = std::move(loaded.analysis.speedChart.chartArray.timeArray);
    opened->speed = std::move(loaded.analysis.speedChart.chartArray.dataArray);
    opened->altitude = std::move(loaded.analysis.altitudeChart.chartArray.dataArray);
    opened->heartRate = std::move(loaded.analysis.heartRateChart.chartArray.dataArray);
    opened->latitude.reserve(n);
    opened->longitude.reserve(n);
    // On a distance axis, a point without a distance has no chart sample. When the counts differ,
    // such points are skipped so that positions line up with samples. Example: five points, the
    // third without a distance, and four samples take the positions of points 1, 2, 4 and 5. The
    // loop also stops once n positions have been taken.
    for (std::size_t i = 0; i < latitudes.size() && opened->latitude.size() < n; ++i) {
        if (a.distanceAxis && n != latitudes.size() && !hasDistance[i]) continue;
        opened->latitude.push_back(latitudes[i]);
        opened->longitude.push_back(longitudes[i]);
    }
    // If there are fewer positions than samples, the rest are padded with NaN, meaning no
    // position.
    opened->latitude.resize(n, nan);
    opened->longitude.resize(n, nan);
    opened->speedAxisKey = a.speedAxisKey();
    opened->distanceAxis = a.distanceAxis;

    // Statistics rows and splits, as `velmora stats` and `velmora splits` print them.
    Json texts = Json::array();
    for (const auto& row : TrackStatistics::rows(track->distance(), track->time(), a))
        texts.push_back({{"title", row.title}, {"value", row.value}});
    // The splits are complete only after every point has been added, so they are finished here,
    // after loading.
    const auto splits = splitter.finish();
    Json splitRows = Json::array();
    for (std::size_t i = 0; i < splits.size(); ++i)
        splitRows.push_back({{"title", TrackSplitsSection::rowTitle(splits, i).value_or("")},
                             {"detail", TrackSplitsSection::rowDetail(splits, i).value_or("")}});

    // The line for the map: the shape-keeping points, each with its colour value.
    const auto kept = TrackShape::simplifyTo(latitudes, longitudes, kMapPointLimit);
    const bool coloured = !a.colorValues.empty();
    Json line = Json::array();
    // The range covers finite colour values only. It stays infinite when there are none, and then
    // no colour scale is sent.
    double colourMin = std::numeric_limits<double>::infinity(), colourMax = -colourMin;
    for (double v : a.colorValues)
        if (std::isfinite(v)) {
            colourMin = std::min(colourMin, v);
            colourMax = std::max(colourMax, v);
        }
    for (std::size_t index : kept) {
        Json point = Json::array({latitudes[index], longitudes[index]});
        // A point gets a third value only when a colour value exists at its index.
        if (coloured && index < a.colorValues.size()) point.push_back(number(a.colorValues[index]));
        line.push_back(std::move(point));
    }
    const auto mapColor = UserDefaults::checkIntDefaults(SettingsKey::trackMapColor);
    Json colour = nullptr;
    if (coloured && std::isfinite(colourMin)) {
        // Map colour setting 2 labels the scale as altitude; any other value labels it as speed.
        const bool altitude = mapColor == 2;
        // The speed end of the scale in the unit the speed chart shows: speed or pace.
        auto text = [&](double v) {
            return altitude ? ConvertTimeDistance::convertAltitude(v)
                            : ChartLayout::sampleText(a.speedAxisKey(), v) + " " + a.speedChart.units;
        };
        colour = {{"key", altitude ? "altitude" : "speed"},
                  {"title", altitude ? a.altitudeChart.title : a.speedChart.title},
                  {"min", colourMin},
                  {"max", colourMax},
                  {"minText", text(colourMin)},
                  {"maxText", text(colourMax)}};
    }

    Json named = Json::array();
    for (const auto& p : track->trackPoints())
        if (p->latitude() && p->longitude())
            named.push_back({{"name", p->name().value_or("")},
                             {"latitude", *p->latitude()},
                             {"longitude", *p->longitude()},
                             {"notes", p->notes().value_or("")}});
    Json overlays = Json::array();
    for (const auto& o : track->overlays())
        if (o->north() && o->south() && o->east() && o->west())
            overlays.push_back({{"uniqueID", o->uniqueID().value_or("")},
                                {"name", o->name().value_or("")},
                                {"north", *o->north()},
                                {"south", *o->south()},
                                {"east", *o->east()},
                                {"west", *o->west()},
                                {"rotation", optionalNumber(o->rotation())},
                                {"transparency", optionalNumber(o->transparency())},
                                {"hasImage", overlayPicture(*o, home_).has_value()}});

    const auto folder = track->trackFolder();
    // count is the number of samples in every series and in the binary body.
    Json charts{{"axis", a.distanceAxis ? "distance" : "time"},
                {"xUnit", ChartLayout::xSampleUnit(a.distanceAxis)},
                {"count", n},
                {"noData", a.noChartData},
                {"series", Json::array({seriesJson(a.speedChart, a.speedAxisKey()),
                                        seriesJson(a.altitudeChart, a.altitudeChart.key),
                                        seriesJson(a.heartRateChart, a.heartRateChart.key)})}};
    Json detail{{"uniqueID", uniqueID},
                {"name", track->name().value_or("")},
                {"date", dateText(track->date())},
                {"type", track->type().value_or("")},
                {"folder", folder ? folder->name().value_or("") : ""},
                {"coursePoints", loaded.coursePointCount},
                {"texts", texts},
                {"splits", splitRows},
                {"charts", charts},
                {"line", line},
                {"colour", colour},
                {"namedPoints", named},
                {"overlays", overlays}};
    opened->detail = detail.dump();

    // x and the three series as 32-bit floats (a chart needs no more), positions as doubles.
    auto body = std::make_shared<std::string>(n * (4 * sizeof(float) + 2 * sizeof(double)), '\0');
    char* out = body->data();
    for (const auto* values : {&opened->x, &opened->speed, &opened->altitude, &opened->heartRate})
        for (double v : *values) {
            // Narrowing keeps NaN as NaN, so gaps in a series survive in the float form.
            const auto f = static_cast<float>(v);
            std::memcpy(out, &f, sizeof f);
            out += sizeof f;
        }
    for (const auto* values : {&opened->latitude, &opened->longitude}) {
        std::memcpy(out, values->data(), n * sizeof(double));
        out += n * sizeof(double);
    }
    opened->seriesBody = std::move(body);
    // The cache is replaced only after everything has been built, so a failed open leaves the
    // previous track usable.
    opened_ = std::move(opened);
    return opened_.get();
}

// Sends the detail JSON that open() built.
ViewerReply ViewerApi::track(const std::string& uniqueID) {
    const Opened* opened = open(uniqueID);
    if (!opened) return ViewerReply::error(404, "no track " + uniqueID);
    return ViewerReply::json(opened->detail);
}

// The reply shares the cached body through sharedBody rather than copying it. The body stays alive
// as long as a reply holds it, even after another track is opened.
ViewerReply ViewerApi::series(const std::string& uniqueID) {
    const Opened* opened = open(uniqueID);
    if (!opened) return ViewerReply::error(404, "no track " + uniqueID);
    ViewerReply reply{200, "application/octet-stream", {}, {}};
    reply.sharedBody = opened->seriesBody;
    return reply;
}

ViewerReply ViewerApi::sample(const std::string& uniqueID, std::int64_t index) {
    const Opened* o = open(uniqueID);
    if (!o) return ViewerReply::error(404, "no track " + uniqueID);
    // The index is checked against the sample count, the size of x.
    if (index < 0 || static_cast<std::size_t>(index) >= o->x.size())
        return ViewerReply::error(400, "no sample " + std::to_string(index));
    const auto i = static_cast<std::size_t>(index);
    const double lat = o->latitude[i], lon = o->longitude[i];
    // A sample without a position gives null latitude and longitude and an empty position text.
    const bool placed = std::isfinite(lat) && std::isfinite(lon);
    return ViewerReply::json(Json{
        {"index", index},
        {"x", ChartLayout::xSampleText(o->x[i], o->distanceAxis)},
        {"xText", o->distanceAxis ? ConvertTimeDistance::convertMetersToDistance(o->x[i], 0.0, 2).value_or("")
                                  : ConvertTimeDistance::convertSecondsToTime(o->x[i])},
        {"values", Json::array({ChartLayout::sampleText(o->speedAxisKey, o->speed[i]),
                                ChartLayout::sampleText("altitude", o->altitude[i]),
                                ChartLayout::sampleText("heartRate", o->heartRate[i])})},
        {"latitude", placed ? Json(lat) : Json(nullptr)},
        {"longitude", placed ? Json(lon) : Json(nullptr)},
        {"position", placed
                         ? ConvertCoordinates::convertLat(lat, lon).value_or("")
                         : ""}}.dump());
}

ViewerReply ViewerApi::xLabels(const std::string& uniqueID, double from, double to) {
    const Opened* o = open(uniqueID);
    if (!o) return ViewerReply::error(404, "no track " + uniqueID);
    // The negated test also rejects a from or to that is NaN.
    if (!(std::isfinite(from) && std::isfinite(to) && to > from))
        return ViewerReply::error(400, "from and to: the visible part of the x axis");
    const double lastX = o->x.empty() ? 0.0 : o->x.back();
    // The chart as wide as the whole track, scrolled to `from`, showing `to - from` of it.
    const double width = lastX > 0 ? lastX : to;
    const auto values = ChartLayout::xAxisLabelValues(lastX, width, to - from, from);
    Json positions = Json::array();
    for (const auto& v : values)
        positions.push_back(v ? Json(*v) : Json(nullptr));
    Json texts = Json::array();
    for (const auto& text : ChartLayout::xAxisLabels(values, o->distanceAxis))
        texts.push_back(text);
    return ViewerReply::json(Json{{"values", positions}, {"texts", texts}}.dump());
}

// Reads course points straight from the store, not from the opened cache, one page at a time.
ViewerReply ViewerApi::points(const std::string& uniqueID, std::int64_t offset, std::int64_t limit) const {
    auto main = store_->managedObjectContext();
    auto track = main ? main->objectWithUniqueID<Track>(uniqueID) : nullptr;
    if (!track) return ViewerReply::error(404, "no track " + uniqueID);
    if (offset < 0 || limit < 1 || limit > kMaxPageSize)
        return ViewerReply::error(400, fmt::format("offset 0 or more, limit 1 to {}", kMaxPageSize));
    Json page = Json::array();
    std::int64_t index = 0;
    const Status read = main->forEachCoursePoint(*track, [&](const CoursePointValues& p) {
        // Points before offset are counted and passed over. Once limit points are collected, the
        // callback returns false. Example: offset 100 and limit 50 give points 100 to 149.
        if (index++ < offset) return true;
        page.push_back({{"date", dateText(p.date)},
                        {"latitude", optionalNumber(p.latitude)},
                        {"longitude", optionalNumber(p.longitude)},
                        {"altitude", optionalNumber(p.altitude)},
                        {"speed", optionalNumber(p.speed)},
                        {"averageSpeed", optionalNumber(p.averageSpeed)},
                        {"course", optionalNumber(p.course)},
                        {"timeElapsed", optionalNumber(p.timeElapsed)},
                        {"distance", optionalNumber(p.distance)},
                        {"heartRate", optionalNumber(p.heartRate)}});
        return static_cast<std::int64_t>(page.size()) < limit;
    });
    // A read error is answered with 500; the points collected so far are dropped.
    if (!read) return ViewerReply::error(500, read.error().describe());
    return ViewerReply::json(
        Json{{"offset", offset}, {"total", track->coursePointsCount()}, {"points", page}}.dump());
}

ViewerReply ViewerApi::waypoints() const {
    auto main = store_->managedObjectContext();
    if (!main) return ViewerReply::error(500, "the store has no main context");
    // Altitude and position texts are empty unless the values they need are present.
    auto waypointJson = [](const Waypoint& w) {
        const bool placed = w.latitude() && w.longitude();
        return Json{
            {"uniqueID", w.uniqueID().value_or("")},
            {"name", w.name().value_or("")},
            {"latitude", optionalNumber(w.latitude())},
            {"longitude", optionalNumber(w.longitude())},
            {"altitudeText", w.altitude() ? ConvertTimeDistance::convertAltitude(*w.altitude()) : ""},
            {"position",
             placed ? ConvertCoordinates::convertLat(*w.latitude(), *w.longitude()).value_or("") : ""},
            {"notes", w.notes().value_or("")}};
    };
    Json groups = Json::array();
    for (const auto& g : main->fetch<WaypointGroup>(Predicate(), {SortDescriptor{"name", true}})) {
        Json members = Json::array();
        auto list = g->waypoint();
        // Each group's waypoints are sorted by name here; a missing name sorts as an empty string,
        // and so first.
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return a->name().value_or("") < b->name().value_or("");
        });
        for (const auto& w : list)
            members.push_back(waypointJson(*w));
        groups.push_back({{"uniqueID", g->uniqueID().value_or("")},
                          {"name", g->name().value_or("")},
                          {"waypoints", members}});
    }
    Json loose = Json::array();
    for (const auto& w : main->fetch<Waypoint>(Predicate(), {SortDescriptor{"name", true}}))
        if (!w->group()) loose.push_back(waypointJson(*w));
    return ViewerReply::json(Json{{"groups", groups}, {"ungrouped", loose}}.dump());
}

ViewerReply ViewerApi::overlayImage(const std::string& uniqueID) const {
    auto main = store_->managedObjectContext();
    auto overlay = main ? main->objectWithUniqueID<Overlay>(uniqueID) : nullptr;
    const auto picture = overlay ? overlayPicture(*overlay, home_) : std::nullopt;
    // No overlay, no picture, or an empty one all give 404.
    if (!picture || picture->empty()) return ViewerReply::error(404, "no picture");
    std::string body(reinterpret_cast<const char*>(picture->data()), picture->size());
    // The content type comes from the picture's own bytes, not from a stored name.
    const auto type = imageType(body);
    return ViewerReply{200, type, std::move(body), {}};
}

ViewerReply ViewerApi::overlays() const {
    auto main = store_->managedObjectContext();
    if (!main) return ViewerReply::error(500, "the store has no main context");
    Json out = Json::array();
    for (const auto& o : main->fetch<Overlay>(Predicate(), {SortDescriptor{"name", true}})) {
        // An overlay that lacks any of its four bounds cannot be placed, so it is left out, as in
        // open().
        if (!o->north() || !o->south() || !o->east() || !o->west()) continue;
        const auto track = o->track();
        out.push_back({{"uniqueID", o->uniqueID().value_or("")},
                       {"name", o->name().value_or("")},
                       {"north", *o->north()},
                       {"south", *o->south()},
                       {"east", *o->east()},
                       {"west", *o->west()},
                       {"rotation", optionalNumber(o->rotation())},
                       {"transparency", optionalNumber(o->transparency())},
                       {"hasImage", overlayPicture(*o, home_).has_value()},
                       {"track", track ? track->uniqueID().value_or("") : ""}});
    }
    return ViewerReply::json(out.dump());
}

ViewerReply ViewerApi::areas() const {
    Json out = Json::array();
    const auto all = OfflineArea::all();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& a = all[i];
        // Titles are numbered from 1 in the order OfflineArea::all returns the areas. An area
        // counts as complete when its download cannot be resumed.
        out.push_back({{"key", a.keyValue},
                       {"title", a.title(static_cast<std::int64_t>(i + 1))},
                       {"map", a.name},
                       {"north", a.upperLeft.latitude},
                       {"west", a.upperLeft.longitude},
                       {"south", a.lowerRight.latitude},
                       {"east", a.lowerRight.longitude},
                       {"zoom", a.zoomLevel},
                       {"sizeText", a.tileSizeText()},
                       {"complete", !a.canResume()}});
    }
    return ViewerReply::json(out.dump());
}

ViewerReply ViewerApi::coordinates(double latitude, double longitude) const {
    const auto text = ConvertCoordinates::convertLat(latitude, longitude);
    // When the position has no text form, the reply is 400.
    if (!text) return ViewerReply::error(400, "not a position on the globe");
    return ViewerReply::json(Json{{"text", *text}}.dump());
}

ViewerReply ViewerApi::grid(double south, double west, double north, double east, double spanMetres) const {
    // The negated test also rejects NaN. West must not exceed east, so a box that crosses the
    // antimeridian is refused.
    if (!(south >= -90 && north <= 90 && south <= north && west >= -180 && east <= 180 && west <= east &&
          std::isfinite(spanMetres) && spanMetres > 0))
        return ViewerReply::error(400, "bounds south,west,north,east in degrees and a span in metres");
    MGRSGrid grid;
    const GridBounds bounds{south, west, north, east};
    Json lines = Json::array();
    for (auto level : MGRSGrid::levelsForSpan(spanMetres, true)) {
        // The finer levels of a wide view would be millions of points: the grid draws them
        // only for a part of the map narrower than its limit.
        if ((level == MGRSGrid::Level::tenKilometre || level == MGRSGrid::Level::oneKilometre) &&
            (north - south >= MGRSGrid::kFineLevelLimitDegrees ||
             east - west >= MGRSGrid::kFineLevelLimitDegrees))
            continue;
        // Each grid line keeps its title, so the page can label it.
        for (const auto& line : grid.lines(level, bounds)) {
            Json points = Json::array();
            for (const auto& p : line.points)
                points.push_back(Json::array({p.latitude, p.longitude}));
            lines.push_back({{"title", line.title}, {"points", points}});
        }
    }
    return ViewerReply::json(lines.dump());
}

ViewerReply ViewerApi::exportTrack(const std::string& uniqueID, const std::string& formatName) const {
    auto main = store_->managedObjectContext();
    auto track = main ? main->objectWithUniqueID<Track>(uniqueID) : nullptr;
    if (!track) return ViewerReply::error(404, "no track " + uniqueID);
    const auto* format = FormatRegistry::named(formatName);
    if (!format || !format->trackWriter) return ViewerReply::error(400, "unknown format " + formatName);
    // Written where `velmora export` writes by default, read back and removed: the browser keeps
    // the copy the user downloads.
    const auto written = format->trackWriter(*main, *track, ExportDestination(home_));
    if (!written) return ViewerReply::error(500, "cannot export: " + written.error().describe());
    ViewerReply reply{200, "application/octet-stream", readFile(written->file), {}};
    // The download keeps the written file's name, in both the plain and the encoded form.
    reply.headers.emplace_back("Content-Disposition", attachment(written->file.filename().string()));
    std::error_code ec;
    // A failed removal is ignored through the error code, so a leftover file does not turn a
    // finished export into an error.
    std::filesystem::remove(written->file, ec);
    return reply;
}

// Answers through done: at once for a file with no reader or a store without a context, otherwise
// from the request's finished callback after the import.
void ViewerApi::importFile(const std::filesystem::path& file, std::function<void(ViewerReply)> done) {
    const auto format = FormatRegistry::readerForUrl(file);
    if (!format) {
        done(ViewerReply::error(400, "cannot import \"" + file.filename().string() +
                                         "\": " + format.error().message));
        return;
    }
    auto main = store_->managedObjectContext();
    if (!main) {
        done(ViewerReply::error(500, "the store has no main context"));
        return;
    }
    // Shared by the completion and finished callbacks through a shared_ptr, because both run after
    // this call has returned.
    struct Collected {
        Json results = Json::array();
        bool imported = false;
        std::vector<std::string> failures;
    };
    // Captures the alert the importer would show, so that its title and message become part of the
    // result instead of a dialog.
    struct Dialogs final : ImportUI {
        std::optional<std::pair<std::string, std::string>> last;
        void showAlert(const std::string& title, const std::string& message) override {
            last = {title, message};
        }
    };
    auto collected = std::make_shared<Collected>();
    auto ui = std::make_shared<Dialogs>();
    ImportRequest request;
    request.url = file;
    request.home = home_;
    request.cloud = store_->dependencies().cloud;
    request.showDialog = true;
    request.ui = ui;
    request.startDelaySeconds = 0;
    // Takes and clears the last alert, so each result carries only the alert raised for its own
    // outcome. A failed outcome adds a failure and no result.
    request.completion = [collected, ui](const ImportOutcome& outcome) {
        const auto alert = ui->last.value_or(std::pair<std::string, std::string>{});
        ui->last.reset();
        if (outcome.error) {
            collected->failures.push_back(outcome.error->describe());
            return;
        }
        // An outcome counts as imported when something came in, overlays included.
        if (!outcome.nothingImported() || outcome.overlays > 0) collected->imported = true;
        Json tracks = Json::array();
        for (const auto& t : outcome.tracks)
            tracks.push_back({{"uniqueID", t->uniqueID().value_or("")}, {"name", t->name().value_or("")}});
        collected->results.push_back({{"title", alert.first}, {"message", alert.second}, {"tracks", tracks}});
    };
    const std::string name = file.filename().string();
    // Answers 422 when nothing at all was imported, citing the first failure or that the file held
    // nothing. Otherwise it sends every collected result.
    request.finished = [collected, done, name] {
        if (!collected->imported) {
            const std::string why = collected->failures.empty()
                                        ? name + ": nothing in it"
                                        : "cannot import " + collected->failures.front();
            done(ViewerReply::error(422, why));
            return;
        }
        done(ViewerReply::json(Json{{"file", name}, {"results", collected->results}}.dump()));
    };
    // The store is captured by value, so the background-context factory keeps it alive on its own.
    auto store = store_;
    ImportFile::importUrl(request, main, [store] { return store->createBackgroundContext(); });
}

ViewerReply ViewerApi::tile(const std::string& map, std::int64_t z, std::int64_t x, std::int64_t y) {
    // x and y must lie in 0 to 2^z - 1; for z = 3 that is 0 to 7. Capping z at 30 keeps the shift
    // well inside 64 bits.
    if (z < 0 || z > 30 || x < 0 || y < 0 || x >= (std::int64_t{1} << z) || y >= (std::int64_t{1} << z))
        return ViewerReply::error(400, "no such tile");
    std::shared_ptr<TileOverlay> overlay;
    {
        // The lock covers only the lookup. The copied shared_ptr keeps the overlay alive while the
        // slow load runs outside the lock, so other tiles can proceed.
        std::lock_guard lock(tileMutex_);
        auto found = overlays_.find(map);
        if (found == overlays_.end()) return ViewerReply::error(404, "no map type named \"" + map + "\"");
        overlay = found->second;
    }
    std::promise<std::optional<std::vector<std::uint8_t>>> answer;
    auto future = answer.get_future();
    // The callback captures answer by reference. future.get() waits for it, so answer outlives
    // every use the callback makes of it.
    overlay->loadTileAtPath(TilePath{x, y, z, 1.0}, [&answer](std::optional<std::vector<std::uint8_t>> data,
                                                              std::optional<Error> error) {
        if (error) Log::info("tile: {}", error->describe());
        answer.set_value(std::move(data));
    });
    const auto data = future.get();
    // A missing or empty tile is answered with 204 and no body.
    if (!data || data->empty()) return ViewerReply{204, "image/png", {}, {}};
    std::string body(reinterpret_cast<const char*>(data->data()), data->size());
    // A first byte of 0xff marks JPEG; anything else is served as PNG.
    const bool jpeg = body.size() > 2 && static_cast<unsigned char>(body[0]) == 0xff;
    ViewerReply reply{200, jpeg ? "image/jpeg" : "image/png", std::move(body), {}};
    // Tiles may be cached privately for 300 s, that is five minutes.
    reply.headers.emplace_back("Cache-Control", "private, max-age=300");
    return reply;
}

// Builds a tile overlay once per map name. A built-in name needs no template; any other name needs
// a custom map template from the store, and without one the answer is false.
bool ViewerApi::prepareTileMap(const std::string& map) {
    {
        std::lock_guard lock(tileMutex_);
        if (overlays_.contains(map)) return true;
    }
    const auto& builtIn = TileOverlay::builtInMapTypes();
    std::optional<CustomMapTemplate> custom;
    if (std::find(builtIn.begin(), builtIn.end(), map) == builtIn.end()) {
        auto main = store_->managedObjectContext();
        if (!main) return false;
        custom = CustomMapTemplates::templateForTitle(*main, map);
        if (!custom) return false;
    }
    // The overlay is built outside the lock. If another thread has added the same map in the
    // meantime, emplace keeps the existing entry and this overlay is discarded.
    auto overlay = std::make_shared<TileOverlay>(TileStore(home_), std::make_shared<HttpClient>());
    overlay->setupTileOverlayWithCustomMapType(map, custom);
    overlay->setLocalMapsOnly(offline_);
    std::lock_guard lock(tileMutex_);
    overlays_.emplace(map, std::move(overlay));
    return true;
}

bool ViewerApi::hasTileMap(const std::string& map) {
    // Reports whether prepareTileMap has already built an overlay for this map.
    std::lock_guard lock(tileMutex_);
    return overlays_.contains(map);
}

} // namespace velmora
