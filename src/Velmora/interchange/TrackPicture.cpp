#include "Velmora/interchange/TrackPage.hpp"

#include "Platform/FileName.hpp"
#include "Platform/StringFormat.hpp"
#include "Platform/TimeZone.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/interchange/ExportTrack.hpp"
#include "Velmora/interchange/detail/CairoLibrary.hpp"
#include "Velmora/interchange/detail/ExportText.hpp"
#include "Velmora/maps/TileStore.hpp"
#include "VelmoraKit/model/ImportedTrack.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/model/TrackPoint.hpp"
#include "VelmoraKit/settings/UserSettings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

namespace velmora {

namespace {

using Surface = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;

constexpr double kTileSize = 256.0;
constexpr int kMaxZoom = 18;
// The band at the top that holds the title; the map fills the rest.
constexpr double kHeaderHeight = 72.0;
// Room kept free around the track inside the map.
constexpr double kMargin = 48.0;
// A stored tile larger than this is no map tile: it is not read.
constexpr std::uintmax_t kMaxTileBytes = 4u << 20;

// A position in Web Mercator as a share of the world's width and height (0..1 each), the
// projection map tiles are drawn in, so the track lies on the base map where it belongs.
struct Mercator {
    double x, y;
};

Mercator mercator(double latitude, double longitude) {
    constexpr double kMaxLatitude = 85.0511287798;
    const double lat = std::clamp(latitude, -kMaxLatitude, kMaxLatitude) * M_PI / 180.0;
    return {(longitude + 180.0) / 360.0, 0.5 - std::log(std::tan(M_PI / 4 + lat / 2)) / (2 * M_PI)};
}

struct Named {
    Mercator at;
    std::string name;
};

// The view: the size of the whole world in pixels at which the track fills the map area (not
// bound to whole tile zooms, so a track of any size fills the picture), and the world pixel at
// the map area's top-left corner.
struct View {
    double world = kTileSize;
    double left = 0, top = 0;
    // The tile zoom whose tiles are drawn nearest their own size (enlarged by less than 2).
    int tileZoom() const {
        return std::clamp(static_cast<int>(std::floor(std::log2(world / kTileSize) + 1e-9)), 0, kMaxZoom);
    }
};

View fit(const std::vector<Mercator>& points, double width, double height) {
    double minX = 1, maxX = 0, minY = 1, maxY = 0;
    for (const auto& p : points)
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y),
        maxY = std::max(maxY, p.y);
    // A track that stays on one spot is shown at the closest tile zoom.
    const double closest = kTileSize * std::ldexp(1.0, kMaxZoom);
    View view;
    view.world = std::min({closest, (width - 2 * kMargin) / std::max(maxX - minX, 1e-12),
                           (height - 2 * kMargin) / std::max(maxY - minY, 1e-12)});
    view.left = (minX + maxX) / 2 * view.world - width / 2;
    view.top = (minY + maxY) / 2 * view.world - height / 2;
    return view;
}

// The stored tiles of one map type at one zoom that cover the map area.
struct BaseMap {
    std::string folder;
    int zoom = 0;
    std::vector<std::pair<std::filesystem::path, std::pair<std::int64_t, std::int64_t>>> tiles;
};

std::vector<std::string> tileFolders(const TileStore& store) {
    std::vector<std::string> folders;
    for (const auto& root : {store.libraryMaps(), store.cachesMaps()}) {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
             it.increment(ec)) {
            const auto name = it->path().filename().string();
            if (!TileStore::isSafeFolderName(name) || !it->is_directory(ec)) continue;
            if (std::find(folders.begin(), folders.end(), name) == folders.end()) folders.push_back(name);
        }
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

// The map type and zoom (the view's, or up to three levels coarser, drawn enlarged) whose stored
// PNG tiles cover most of the map area: offline areas first, then the browsing cache. Nothing
// is fetched; a map area without stored tiles has no base map.
std::optional<BaseMap> findBaseMap(const TileStore& store, const View& view, double width, double height) {
    std::optional<BaseMap> best;
    for (const auto& folder : tileFolders(store)) {
        for (int zoom = view.tileZoom(); zoom >= std::max(0, view.tileZoom() - 3); --zoom) {
            const double size = view.world / std::ldexp(1.0, zoom);
            const auto count = static_cast<std::int64_t>(std::ldexp(1.0, zoom));
            BaseMap found{folder, zoom, {}};
            for (auto ty = static_cast<std::int64_t>(std::floor(view.top / size));
                 ty <= static_cast<std::int64_t>(std::floor((view.top + height) / size)); ++ty) {
                if (ty < 0 || ty >= count) continue;
                for (auto tx = static_cast<std::int64_t>(std::floor(view.left / size));
                     tx <= static_cast<std::int64_t>(std::floor((view.left + width) / size)); ++tx) {
                    const auto relative =
                        TileStore::relativeTilePath(folder, zoom, (tx % count + count) % count, ty, false);
                    if (!relative) continue;
                    for (const auto& path : {store.libraryPath(*relative), store.cachesPath(*relative)}) {
                        std::error_code ec;
                        if (TileStore::hasTile(path) &&
                            std::filesystem::file_size(path, ec) <= kMaxTileBytes) {
                            found.tiles.push_back({path, {tx, ty}});
                            break;
                        }
                    }
                }
            }
            if (!found.tiles.empty() && (!best || found.tiles.size() > best->tiles.size()))
                best = std::move(found);
        }
    }
    return best;
}

// Draws the tiles of `map`; the count of tiles that could be read as PNG pictures.
int drawBaseMap(const detail::CairoLibrary& cairo, cairo_t* cr, const BaseMap& map, const View& view) {
    const double size = view.world / std::ldexp(1.0, map.zoom);
    int drawn = 0;
    for (const auto& [path, at] : map.tiles) {
        Surface tile(cairo.image_surface_create_from_png(path.c_str()), cairo.surface_destroy);
        if (cairo.surface_status(tile.get()) != CAIRO_STATUS_SUCCESS) continue;
        const int w = cairo.image_surface_get_width(tile.get()),
                  h = cairo.image_surface_get_height(tile.get());
        if (w <= 0 || h <= 0) continue;
        cairo.save(cr);
        cairo.translate(cr, static_cast<double>(at.first) * size - view.left,
                        static_cast<double>(at.second) * size - view.top);
        // Tiles of 512 pixels (high-resolution maps) take the place of a 256-pixel tile.
        cairo.scale(cr, size / w, size / h);
        cairo.set_source_surface(cr, tile.get(), 0, 0);
        cairo.pattern_set_filter(cairo.get_source(cr), CAIRO_FILTER_GOOD);
        cairo.paint(cr);
        cairo.restore(cr);
        ++drawn;
    }
    return drawn;
}

// Text with a light halo, readable over the line and over any base map.
void haloText(const detail::CairoLibrary& cairo, cairo_t* cr, double x, double y, const std::string& text,
              double r, double g, double b) {
    cairo.move_to(cr, x, y);
    cairo.text_path(cr, text.c_str());
    cairo.set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo.set_line_width(cr, 4);
    cairo.set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo.stroke_preserve(cr);
    cairo.set_source_rgb(cr, r, g, b);
    cairo.fill(cr);
}

// The longest round length (1, 2 or 5 times a power of ten, in the user's long unit, or in the
// short unit below it) that is at most `maxMetres`, and its label.
std::pair<double, std::string> scaleLength(double maxMetres) {
    const auto units = UserSettings::units().value_or(UserSettings::Units::metric);
    const auto raw = static_cast<std::int64_t>(units);
    const double longUnit = units == UserSettings::Units::metric     ? 1000.0
                            : units == UserSettings::Units::imperial ? 1609.344
                                                                     : 1852.0;
    const double shortUnit = units == UserSettings::Units::metric ? 1.0 : 0.3048;
    const auto roundBelow = [](double value) {
        const double power = std::pow(10.0, std::floor(std::log10(value)));
        for (const double step : {5.0, 2.0, 1.0})
            if (step * power <= value) return step * power;
        return power;
    };
    // Kilometres from 1 km on (200 m reads better than 0.2 km); miles and nautical miles from a
    // fifth, below which feet would run into thousands.
    if (maxMetres / longUnit >= (units == UserSettings::Units::metric ? 1.0 : 0.2)) {
        const double length = roundBelow(maxMetres / longUnit);
        return {length * longUnit,
                stringWithFormat("%g %s", length, ConvertTimeDistance::distanceUnits(raw, false)->c_str())};
    }
    const double length = roundBelow(std::max(maxMetres / shortUnit, 1.0));
    return {length * shortUnit,
            stringWithFormat("%g %s", length, ConvertTimeDistance::distanceUnits(raw, true)->c_str())};
}

} // namespace

ExportResult TrackPicture::exportPngWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                     const ImportedTrack* importedTrack,
                                                     const ExportDestination& destination) {
    const ManagedObject* owner = track ? static_cast<const ManagedObject*>(track) : importedTrack;
    if (!owner) return Error("no track to export");
    const auto name = importedTrack ? importedTrack->name() : track->name();
    const auto date = importedTrack ? importedTrack->date() : track->date();
    const auto count = track ? track->coursePointsCount() : importedTrack->coursePointsCount();
    const auto distance = track ? track->distance() : importedTrack->distance();
    const auto time = track ? track->time() : importedTrack->time();
    const auto stride = std::max<std::int64_t>(1, count / 20000);

    // Thinned to at most about 20 000 points: more cannot show at this size.
    std::vector<Mercator> points;
    std::optional<Mercator> last;
    std::int64_t index = 0;
    auto read = context.forEachCoursePoint(*owner, [&](const CoursePointValues& p) {
        if (!p.latitude || !p.longitude || !std::isfinite(*p.latitude) || !std::isfinite(*p.longitude))
            return true;
        last = mercator(*p.latitude, *p.longitude);
        if (index++ % stride == 0) points.push_back(*last);
        return true;
    });
    if (!read) return Error("cannot read the track: " + read.error().describe());
    if (points.empty())
        return Error("the track \"" + name.value_or("") +
                     "\" has no course points with a position: there is nothing to draw");
    if (last && (points.back().x != last->x || points.back().y != last->y)) points.push_back(*last);
    std::vector<Named> named;
    for (const auto& point : track ? track->trackPoints() : importedTrack->trackPoints())
        if (point->latitude() && point->longitude())
            named.push_back({mercator(*point->latitude(), *point->longitude()), point->name().value_or("")});
    const auto path = destination.fileFor(name.value_or(""), date, "png");

    auto library = detail::CairoLibrary::shared();
    if (!library) return library.error();
    const detail::CairoLibrary& cairo = **library;

    const double mapWidth = kWidth, mapHeight = kHeight - kHeaderHeight;
    const View view = fit(points, mapWidth, mapHeight);
    const double world = view.world;
    const auto place = [&](const Mercator& m) {
        return std::make_pair(m.x * world - view.left, m.y * world - view.top + kHeaderHeight);
    };

    Surface surface(cairo.image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight), cairo.surface_destroy);
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> owned(cairo.create(surface.get()), cairo.destroy);
    cairo_t* cr = owned.get();
    cairo.set_source_rgb(cr, 0.93, 0.93, 0.90);
    cairo.paint(cr);

    // The base map, clipped to the map area.
    const TileStore store(destination.home);
    std::optional<std::string> mapName;
    if (const auto base = findBaseMap(store, view, mapWidth, mapHeight)) {
        cairo.save(cr);
        cairo.rectangle(cr, 0, kHeaderHeight, mapWidth, mapHeight);
        cairo.clip(cr);
        cairo.translate(cr, 0, kHeaderHeight);
        if (drawBaseMap(cairo, cr, *base, view) > 0) mapName = base->folder;
        cairo.restore(cr);
    }

    // The line: a light casing under the blue line keeps it visible on any base map.
    for (const auto& [width, r, g, b] : {std::tuple{8.0, 1.0, 1.0, 1.0}, std::tuple{4.5, 0.1, 0.37, 0.71}}) {
        cairo.set_line_width(cr, width);
        cairo.set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo.set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo.set_source_rgb(cr, r, g, b);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto [x, y] = place(points[i]);
            if (i == 0)
                cairo.move_to(cr, x, y);
            else
                cairo.line_to(cr, x, y);
        }
        if (points.size() == 1) cairo.rel_line_to(cr, 0, 0);
        cairo.stroke(cr);
    }
    const auto mark = [&](const Mercator& m, double radius, double r, double g, double b) {
        const auto [x, y] = place(m);
        cairo.arc(cr, x, y, radius + 2, 0, 2 * M_PI);
        cairo.set_source_rgb(cr, 1, 1, 1);
        cairo.fill(cr);
        cairo.arc(cr, x, y, radius, 0, 2 * M_PI);
        cairo.set_source_rgb(cr, r, g, b);
        cairo.fill(cr);
    };
    mark(points.front(), 10, 0.18, 0.76, 0.49); // start
    mark(points.back(), 10, 0.88, 0.11, 0.14);  // end

    // The named points, each with its name.
    cairo.select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo.set_font_size(cr, 15);
    for (const auto& point : named) {
        mark(point.at, 6, 0.90, 0.38, 0.0);
        const auto [x, y] = place(point.at);
        if (!point.name.empty()) haloText(cairo, cr, x + 11, y + 5, point.name, 0.2, 0.12, 0.0);
    }

    // The title band: the name, then the date, distance and time in the user's units.
    cairo.rectangle(cr, 0, 0, kWidth, kHeaderHeight);
    cairo.set_source_rgb(cr, 1, 1, 1);
    cairo.fill(cr);
    cairo.rectangle(cr, 0, kHeaderHeight - 1, kWidth, 1);
    cairo.set_source_rgb(cr, 0.75, 0.75, 0.72);
    cairo.fill(cr);
    cairo.set_source_rgb(cr, 0.14, 0.12, 0.19);
    cairo.select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo.set_font_size(cr, 26);
    cairo.move_to(cr, 20, 34);
    cairo.show_text(cr, name.value_or("Track").c_str());
    std::string subtitle;
    // The local date and time to the minute ("yyyy-MM-dd HH:mm").
    if (date)
        subtitle =
            detail::dateText(*date, true, TimeZone::shared()->secondsFromGMTForDate(*date)).substr(0, 16) +
            "  ·  ";
    subtitle += ConvertTimeDistance::convertMetersToDistance(distance.value_or(0.0), 0.25, 2).value_or("") +
                "  ·  " + ConvertTimeDistance::convertSecondsToTime(time.value_or(0.0));
    cairo.select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo.set_font_size(cr, 16);
    cairo.move_to(cr, 20, 58);
    cairo.show_text(cr, subtitle.c_str());

    // The scale bar, bottom left: a round length of at most a fifth of the width.
    const double centreLatitude =
        std::atan(std::sinh(M_PI * (1 - 2 * (view.top + mapHeight / 2) / world))) * 180.0 / M_PI;
    const double metresPerPixel = 40075016.686 * std::cos(centreLatitude * M_PI / 180.0) / world;
    const auto [metres, label] = scaleLength(metresPerPixel * kWidth / 5);
    const double barWidth = metres / metresPerPixel, barX = 24, barY = kHeight - 28;
    cairo.rectangle(cr, barX - 8, barY - 26, barWidth + 16, 40);
    cairo.set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo.fill(cr);
    cairo.set_source_rgb(cr, 0.14, 0.12, 0.19);
    cairo.rectangle(cr, barX, barY, barWidth, 6);
    cairo.fill(cr);
    for (const double x : {barX, barX + barWidth}) {
        cairo.rectangle(cr, x - 1, barY - 6, 2, 12);
        cairo.fill(cr);
    }
    cairo.set_font_size(cr, 14);
    cairo.move_to(cr, barX, barY - 10);
    cairo.show_text(cr, label.c_str());
    if (mapName) {
        cairo.set_font_size(cr, 12);
        const std::string credit = "Map: " + *mapName + " (stored tiles)";
        cairo_text_extents_t extents;
        cairo.text_extents(cr, credit.c_str(), &extents);
        haloText(cairo, cr, kWidth - extents.x_advance - 12, kHeight - 12, credit, 0.2, 0.2, 0.2);
    }

    // Written beside the target and moved into place, so a failed write leaves no partial file.
    const std::filesystem::path temporary = FileName::temporaryBeside(path, ".partial");
    const auto status = cairo.surface_write_to_png(surface.get(), temporary.c_str());
    std::error_code ec;
    if (status != CAIRO_STATUS_SUCCESS) {
        std::filesystem::remove(temporary, ec);
        return Error(std::string("cannot write the picture: ") + cairo.status_to_string(status),
                     path.string());
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) return Error("cannot write the picture: " + ec.message(), path.string());
    return ExportedFile{path};
}

} // namespace velmora
