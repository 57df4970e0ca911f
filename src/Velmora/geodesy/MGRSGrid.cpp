/*
 * Builds the MGRS grid for a map as polylines of latitude and longitude points. Zone and band
 * boundaries are drawn directly in degrees. The 100 km, 10 km and 1 km lines are UTM easting and
 * northing lines traced back to degrees on the WGS 84 ellipsoid. updateForSpan picks the levels
 * for a map span and reports which levels to remove and which lines to add, compared with the
 * levels it chose last time. Coarse levels come from a per-level cache of whole-world lines, while
 * fine levels are recomputed for the visible bounds on every update. The mutex guards the shown
 * levels and the caches; the async variant does the work on a serial queue and delivers the result
 * on the main run loop.
 */
#include "Velmora/geodesy/MGRSGrid.hpp"

#include "Platform/Log.hpp"
#include "Platform/RunLoop.hpp"
#include "Platform/SerialQueue.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/geodesy/MGRSReference.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace velmora {

namespace {

// The UTM part of the grid: from 80 S (below it the polar grid takes over) to 84 N.
constexpr double kGridSouth = -80.0;
constexpr double kGridNorth = 84.0;
constexpr double kZoneWidthDegrees = 6.0;

// Zone 1 starts at -180; for example, zoneWest(31) = -180 + 6 × 30 = 0.
double zoneWest(int zone) { return -180.0 + kZoneWidthDegrees * (zone - 1); }

// A part of the map that does not cross the antimeridian.
struct Box {
    double south, west, north, east;
    bool contains(GeoCoordinate p) const {
        return p.latitude >= south && p.latitude <= north && p.longitude >= west && p.longitude <= east;
    }
};

// Splits bounds at the antimeridian and clamps them to the grid's latitudes.
std::vector<Box> boxesOf(const GridBounds& bounds) {
    // Bounds lying entirely south of 80 S or north of 84 N give no boxes at all.
    const double south = std::max(bounds.south, kGridSouth), north = std::min(bounds.north, kGridNorth);
    if (!(south < north)) return {};
    // When west is greater than east, the bounds cross the antimeridian. For example, west 170 and
    // east -170 give the two boxes 170..180 and -180..-170.
    if (bounds.west <= bounds.east)
        return {{south, std::max(bounds.west, -180.0), north, std::min(bounds.east, 180.0)}};
    return {{south, std::max(bounds.west, -180.0), north, 180.0},
            {south, -180.0, north, std::min(bounds.east, 180.0)}};
}

// Follows a curve t -> position from t0 to t1 in `steps` steps and appends the parts that lie
// inside the region as polylines, each ending exactly on the region's border (found by halving
// the step that crosses it).
template <class At, class Inside>
void trace(double t0, double t1, int steps, const At& at, const Inside& inside, const char* title,
           std::vector<GridLine>& out) {
    // Forty halvings narrow the crossing to 2^-40 of the step. The inside end is returned, so the
    // border point always satisfies `inside`.
    const auto border = [&](double tIn, double tOut) {
        for (int i = 0; i < 40; ++i) {
            const double mid = 0.5 * (tIn + tOut);
            (inside(at(mid)) ? tIn : tOut) = mid;
        }
        return at(tIn);
    };
    GridLine line{title, {}};
    double previousT = t0;
    bool previousInside = false;
    for (int i = 0; i <= steps; ++i) {
        // t is computed from i, not by adding steps together, so the last sample lands exactly on
        // t1.
        const double t = t0 + (t1 - t0) * i / steps;
        const GeoCoordinate p = at(t);
        const bool isInside = inside(p);
        // On entering the region, the border point starts the new piece; on leaving, it ends the
        // current piece, which is then closed.
        if (i > 0 && isInside != previousInside) {
            const GeoCoordinate edge = isInside ? border(t, previousT) : border(previousT, t);
            line.points.push_back(edge);
            if (!isInside) {
                // A piece with fewer than two points is dropped, because it cannot be drawn as a
                // line.
                if (line.points.size() >= 2) out.push_back(std::move(line));
                line = GridLine{title, {}};
            }
        }
        if (isInside) line.points.push_back(p);
        previousT = t;
        previousInside = isInside;
    }
    if (line.points.size() >= 2) out.push_back(std::move(line));
}

// 1 km lines are allowed over only a tenth of the extent allowed for 10 km lines. The coarser
// levels have no practical limit.
double maximumExtentDegrees(MGRSGrid::Level level) {
    switch (level) {
    case MGRSGrid::Level::tenKilometre:
        return MGRSGrid::kFineLevelLimitDegrees;
    case MGRSGrid::Level::oneKilometre:
        return MGRSGrid::kFineLevelLimitDegrees / 10.0;
    default:
        return 360.0;
    }
}

bool isFine(MGRSGrid::Level level) {
    return level == MGRSGrid::Level::tenKilometre || level == MGRSGrid::Level::oneKilometre;
}

} // namespace

const char* MGRSGrid::title(Level level) {
    switch (level) {
    case Level::majorZone:
        return "majorZone";
    case Level::hundredKilometre:
        return "100kZone";
    case Level::tenKilometre:
        return "10kZone";
    case Level::oneKilometre:
        return "1kZone";
    }
    return "";
}

double MGRSGrid::spacingMetres(Level level) {
    switch (level) {
    case Level::majorZone:
        return 0.0;
    case Level::hundredKilometre:
        return 100000.0;
    case Level::tenKilometre:
        return 10000.0;
    case Level::oneKilometre:
        return 1000.0;
    }
    return 0.0;
}

// For example, a span of 500 000 m gives zones plus 100 km squares. This function never chooses
// the 1 km level.
std::vector<MGRSGrid::Level> MGRSGrid::levelsForSpan(double spanMetres, bool showGrid) {
    if (!showGrid) return {};
    if (spanMetres >= 3000000.0) return {Level::majorZone};
    if (spanMetres >= 300000.0) return {Level::majorZone, Level::hundredKilometre};
    return {Level::majorZone, Level::hundredKilometre, Level::tenKilometre};
}

MGRSGrid::MGRSGrid(int samplesPerSpacing)
    : samplesPerSpacing_(std::max(1, samplesPerSpacing)), wgs84_(DatumManager::kWGS84Ellipsoid) {}

std::vector<GridLine> MGRSGrid::majorLines(const GridBounds& bounds) const {
    std::vector<GridLine> out;
    const char* name = title(Level::majorZone);
    std::vector<double> parallels;
    // Band parallels run every 8 degrees from 80 S to 72 N, and then 84 N follows, so the last
    // band is 12 degrees tall.
    for (double latitude = kGridSouth; latitude <= 72.0; latitude += 8.0)
        parallels.push_back(latitude);
    parallels.push_back(kGridNorth);
    for (const Box& box : boxesOf(bounds)) {
        // There are 61 meridians from -180 to 180, and each is drawn as a single segment across
        // the box.
        for (int k = 0; k <= 60; ++k) {
            const double longitude = -180.0 + kZoneWidthDegrees * k;
            if (longitude < box.west || longitude > box.east) continue;
            out.push_back({name, {{box.south, longitude}, {box.north, longitude}}});
        }
        for (const double latitude : parallels) {
            if (latitude < box.south || latitude > box.north) continue;
            GridLine line{name, {{latitude, box.west}}};
            // The first multiple of 6 above west: for example, west 10 gives floor(2.67) × 6 = 12.
            // Each parallel gets a vertex at every zone meridian it crosses.
            for (double longitude = std::floor(box.west / kZoneWidthDegrees + 1) * kZoneWidthDegrees;
                 longitude < box.east; longitude += kZoneWidthDegrees) {
                line.points.push_back({latitude, longitude});
            }
            line.points.push_back({latitude, box.east});
            out.push_back(std::move(line));
        }
    }
    return out;
}

void MGRSGrid::zoneLines(int zone, double spacing, const char* name, const GridBounds& bounds,
                         std::vector<GridLine>& out) const {
    // The distance in metres between trace samples; for example, 10 000 m with 4 samples per
    // spacing gives 2 500 m.
    const double step = spacing / samplesPerSpacing_;
    const double centre = UTMProjection::centralMeridian(zone);
    for (const Box& visible : boxesOf(bounds)) {
        // The visible box is cut down to this zone's six degrees of longitude; a zone outside the
        // view is skipped.
        const Box zoneBox{visible.south, std::max(visible.west, zoneWest(zone)), visible.north,
                          std::min(visible.east, zoneWest(zone) + kZoneWidthDegrees)};
        if (!(zoneBox.west < zoneBox.east)) continue;
        // Each hemisphere on its own: the northing starts again at the equator.
        for (const bool south : {true, false}) {
            Box part = zoneBox;
            if (south)
                part.north = std::min(part.north, 0.0);
            else
                part.south = std::max(part.south, 0.0);
            if (!(part.south < part.north)) continue;

            // Extremes of easting and northing over the part: easting is widest nearest the
            // equator, northing is extreme on the part's edges or on the central meridian.
            const double nearestEquator = std::clamp(0.0, part.south, part.north);
            const double centreClamped = std::clamp(centre, part.west, part.east);
            double eMin = 1e18, eMax = -1e18, nMin = 1e18, nMax = -1e18;
            for (const double lat : {part.south, part.north, nearestEquator}) {
                for (const double lon : {part.west, part.east, centreClamped}) {
                    const auto en = UTMProjection::forward(lat, lon, zone, wgs84_);
                    // Points exactly on the equator belong to the northern hemisphere's numbers.
                    const double northing = south && lat >= 0 ? en.northing + 1e7 : en.northing;
                    eMin = std::min(eMin, en.easting), eMax = std::max(eMax, en.easting);
                    nMin = std::min(nMin, northing), nMax = std::max(nMax, northing);
                }
            }
            // A margin of one spacing means every traced line starts and ends outside the part, so
            // trace cuts it at the part's border.
            nMin -= spacing, nMax += spacing;
            const auto inside = [&](GeoCoordinate p) {
                // A point exactly on the equator counts as inside both hemispheres' parts.
                return part.contains(p) && (south ? p.latitude <= 0 : p.latitude >= 0);
            };
            const auto steps = [&](double from, double to) {
                return std::max(1, static_cast<int>(std::ceil((to - from) / step)));
            };
            // Easting lines fall on whole multiples of the spacing; for example, with eMin 412 345
            // and a spacing of 100 000, the first line is at 500 000.
            for (double e = std::ceil(eMin / spacing) * spacing; e <= eMax; e += spacing) {
                trace(
                    nMin, nMax, steps(nMin, nMax),
                    [&](double n) { return UTMProjection::inverse(zone, e, n, south, wgs84_); }, inside, name,
                    out);
            }
            // The easting range gets the same one-spacing margin, so northing lines also run past
            // the part's edges.
            const double eFrom = eMin - spacing, eTo = eMax + spacing;
            for (double n = std::ceil(nMin / spacing) * spacing; n <= nMax; n += spacing) {
                trace(
                    eFrom, eTo, steps(eFrom, eTo),
                    [&](double e) { return UTMProjection::inverse(zone, e, n, south, wgs84_); }, inside, name,
                    out);
            }
        }
    }
}

std::vector<GridLine> MGRSGrid::lines(Level level, const GridBounds& bounds) const {
    if (level == Level::majorZone) return majorLines(bounds);
    // The width wraps across the antimeridian: west 170 and east -170 give 360 - 340 = 20 degrees.
    const double width =
        bounds.west <= bounds.east ? bounds.east - bounds.west : 360.0 - (bounds.west - bounds.east);
    const double limit = maximumExtentDegrees(level);
    // A view too large for a fine level draws nothing at that level; the log says why.
    if (width > limit || bounds.north - bounds.south > limit) {
        Log::warning("{} lines are drawn only for a part of the map up to {} degrees across", title(level),
                     limit);
        return {};
    }
    std::vector<GridLine> out;
    // Every zone is tried; zoneLines skips any zone that does not overlap the bounds.
    for (int zone = 1; zone <= 60; ++zone)
        zoneLines(zone, spacingMetres(level), title(level), bounds, out);
    return out;
}

const std::vector<GridLine>& MGRSGrid::worldLines(Level level) {
    std::lock_guard lock(mutex_);
    auto found = world_.find(level);
    // The world lines for each level are computed on the first request and then kept.
    if (found == world_.end()) found = world_.emplace(level, lines(level, GridBounds::world())).first;
    return found->second;
}

MGRSGrid::Update MGRSGrid::updateForSpan(double spanMetres, const GridBounds& visible) {
    // With the grid setting off, no levels are wanted, so every shown level ends up in the remove
    // list.
    const auto wanted = levelsForSpan(spanMetres, UserDefaults::checkDefaults(SettingsKey::showMGRSGrid));
    Update update;
    std::vector<Level> shown;
    {
        std::lock_guard lock(mutex_);
        // A copy is taken under the lock, so the line computation below runs without holding it.
        shown = shown_;
    }
    for (const Level level : shown) {
        // Fine levels are always removed and added again, because their lines depend on the
        // visible bounds and not just on the level.
        if (std::find(wanted.begin(), wanted.end(), level) == wanted.end() || isFine(level)) {
            update.remove.push_back(level);
        }
    }
    for (const Level level : wanted) {
        const bool already = std::find(shown.begin(), shown.end(), level) != shown.end();
        if (isFine(level)) {
            update.add.emplace_back(level, lines(level, visible));
        } else if (!already) {
            update.add.emplace_back(level, worldLines(level));
        }
    }
    std::lock_guard lock(mutex_);
    // The next call compares against the levels chosen now.
    shown_ = wanted;
    return update;
}

void MGRSGrid::updateForSpanAsync(double spanMetres, const GridBounds& visible, SerialQueue& queue,
                                  std::function<void(Update)> completion) {
    // `this` is captured, so the grid must outlive the queued task.
    queue.async([this, spanMetres, visible, completion = std::move(completion)] {
        // The update is held through a shared_ptr, so the posted closure carries the lines without
        // copying them.
        auto update = std::make_shared<Update>(updateForSpan(spanMetres, visible));
        RunLoop::main()->post([completion, update] {
            if (completion) completion(std::move(*update));
        });
    });
}

// The square letters for each zone are worked out once along the zone's western meridian and then
// cached.
const std::vector<std::string>& MGRSGrid::squaresInZone(int zone) {
    std::lock_guard lock(mutex_);
    auto found = squares_.find(zone);
    if (found != squares_.end()) return found->second;
    std::vector<std::string> texts;
    std::set<std::string> seen;
    const double longitude = zoneWest(zone);
    // Whole tenths, counted as integers so that the steps do not drift.
    for (int tenth = static_cast<int>(kGridSouth * 10); tenth <= static_cast<int>(kGridNorth * 10); ++tenth) {
        const double latitude = tenth / 10.0;
        const auto en = UTMProjection::forward(latitude, longitude, zone, wgs84_);
        const char band = UTMProjection::bandForLatitude(latitude);
        // Latitudes outside every band give no letter and are skipped.
        if (band == '\0') continue;
        std::string text(1, band);
        text += MGRSReference::columnLetter(zone, MGRSReference::referenceMetres(en.easting));
        text += MGRSReference::rowLetter(zone, MGRSReference::referenceMetres(en.northing));
        // Each text is kept only the first time it is seen, so the list runs from south to north.
        if (seen.insert(text).second) texts.push_back(text);
    }
    return squares_.emplace(zone, std::move(texts)).first->second;
}

// The caller holds mutex_. The rows are found along zone 10's central meridian.
void MGRSGrid::computeRows() {
    constexpr int kZone = 10;
    const double centre = UTMProjection::centralMeridian(kZone);
    std::set<std::string> seen;
    // Hundredths along the central meridian, fine enough to meet every square of every band.
    for (int step = static_cast<int>(kGridSouth * 100); step < static_cast<int>(kGridNorth * 100); ++step) {
        const double latitude = step / 100.0;
        const auto en = UTMProjection::forward(latitude, centre, kZone, wgs84_);
        std::string text(1, UTMProjection::bandForLatitude(latitude));
        text += MGRSReference::columnLetter(kZone, en.easting);
        text += MGRSReference::rowLetter(kZone, en.northing);
        if (!seen.insert(text).second) continue;
        // The square's south-west corner by the way back; a square cut by the band's lower
        // edge starts below the band: such a square has no row boundary in this band.
        const auto utm = MGRSReference::toUTM(kZone, text, 0.0, 0.0, wgs84_);
        if (!utm) continue;
        const auto corner = UTMProjection::inverse(kZone, utm->easting, utm->northing, utm->south, wgs84_);
        // A square is kept only when its corner lies in the square's own band and not south of the
        // grid.
        if (UTMProjection::bandForLatitude(corner.latitude) != text[0] || corner.latitude < kGridSouth)
            continue;
        rowSquares_.push_back(text);
        rowLatitudes_.push_back(corner.latitude);
    }
}

const std::vector<std::string>& MGRSGrid::rowSquares() {
    std::lock_guard lock(mutex_);
    // The two vectors are built together by computeRows and match index for index.
    if (rowSquares_.empty()) computeRows();
    return rowSquares_;
}

const std::vector<double>& MGRSGrid::rowBoundaryLatitudes() {
    std::lock_guard lock(mutex_);
    // If computeRows finds nothing, it runs again on every call.
    if (rowSquares_.empty()) computeRows();
    return rowLatitudes_;
}

} // namespace velmora
