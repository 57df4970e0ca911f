#include "Velmora/interchange/TrackPage.hpp"

#include "Platform/Log.hpp"
#include "Velmora/analysis/StatsModel.hpp"
#include "Velmora/interchange/ExportTrack.hpp"
#include "Velmora/interchange/detail/ExportText.hpp"
#include "Velmora/interchange/detail/WaypointFile.hpp"
#include "VelmoraKit/model/ImportedTrack.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/model/TrackPoint.hpp"
#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/model/WaypointGroup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {

namespace {

struct Drawn {
    double latitude, longitude, seconds;
    std::optional<double> speed, altitude;
};

std::string escaped(std::string_view text) {
    fmt::memory_buffer out;
    detail::appendEscaped(out, text);
    return fmt::to_string(out);
}

// A polyline of (x, y) in a w × h box from values, each axis scaled to its own range.
std::string polyline(const std::vector<std::pair<double, double>>& points, double w, double h, bool flipY) {
    double minX = std::numeric_limits<double>::max(), maxX = -minX, minY = minX, maxY = -minX;
    for (const auto& [x, y] : points) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    const double spanX = maxX > minX ? maxX - minX : 1, spanY = maxY > minY ? maxY - minY : 1;
    std::string out;
    for (const auto& [x, y] : points) {
        const double px = (x - minX) / spanX * w;
        const double py = flipY ? h - (y - minY) / spanY * h : (y - minY) / spanY * h;
        out += fmt::format("{:.1f},{:.1f} ", px, py);
    }
    return out;
}

std::string outline(const std::vector<Drawn>& points) {
    if (points.empty()) return "<p>No points.</p>";
    // Longitude shrinks with the cosine of the latitude, so the outline keeps its shape.
    const double scale = std::cos(points.front().latitude * M_PI / 180.0);
    std::vector<std::pair<double, double>> xy;
    for (const auto& p : points)
        xy.emplace_back(p.longitude * scale, p.latitude);
    double minX = xy[0].first, maxX = minX, minY = xy[0].second, maxY = minY;
    for (const auto& [x, y] : xy)
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y),
        maxY = std::max(maxY, y);
    const double w = 600, span = std::max(maxX - minX, maxY - minY);
    const double h = span > 0 ? std::max(60.0, w * (maxY - minY) / std::max(maxX - minX, 1e-12)) : 60;
    const double height = std::min(h, 600.0);
    const std::string line = polyline(xy, w, height, true);
    const auto first = line.substr(0, line.find(' ')),
               last = line.substr(line.rfind(' ', line.size() - 2) + 1);
    return fmt::format(
        "<svg class=\"outline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"620\" height=\"{:.0f}\" "
        "viewBox=\"-10 -10 620 {:.0f}\"><polyline fill=\"none\" stroke=\"#1a5fb4\" stroke-width=\"3\" "
        "points=\"{}\"/><circle r=\"6\" fill=\"#2ec27e\" cx=\"{}\" cy=\"{}\"/>"
        "<circle r=\"6\" fill=\"#e01b24\" cx=\"{}\" cy=\"{}\"/></svg>",
        height + 20, height + 20, line, first.substr(0, first.find(',')), first.substr(first.find(',') + 1),
        last.substr(0, last.find(',')), last.substr(last.find(',') + 1, last.size() - last.find(',') - 2));
}

std::string chart(const std::vector<Drawn>& points, bool speed, const char* title) {
    std::vector<std::pair<double, double>> xy;
    for (const auto& p : points)
        if (auto v = speed ? p.speed : p.altitude) xy.emplace_back(p.seconds, *v);
    if (xy.size() < 2) return fmt::format("<h3>{}</h3><p>No values.</p>", title);
    return fmt::format(
        "<h3>{}</h3><svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"620\" "
        "height=\"170\" viewBox=\"-10 -10 620 170\"><rect x=\"0\" y=\"0\" width=\"600\" "
        "height=\"150\" fill=\"#f6f5f4\"/><polyline fill=\"none\" stroke=\"{}\" stroke-width=\"2\" "
        "points=\"{}\"/></svg>",
        title, speed ? "#c64600" : "#26a269", polyline(xy, 600, 150, true));
}

const char* kStyle =
    "<style>body{font-family:sans-serif;margin:2em;color:#241f31}table{border-collapse:collapse}"
    "td,th{border:1px solid #deddda;padding:4px 8px;text-align:left}</style>";

} // namespace

Result<std::filesystem::path> TrackPage::exportHTMLWithCoursePoints(ManagedObjectContext& context,
                                                                    const Track* track,
                                                                    const ImportedTrack* importedTrack,
                                                                    const Home& home) {
    const ManagedObject* owner = track ? static_cast<const ManagedObject*>(track) : importedTrack;
    if (!owner) return Error("no track to export");
    const auto name = importedTrack ? importedTrack->name() : track->name();
    const auto date = importedTrack ? importedTrack->date() : track->date();
    const auto count = track ? track->coursePointsCount() : importedTrack->coursePointsCount();
    const double distance = (track ? track->distance() : importedTrack->distance()).value_or(0);
    const double time = (track ? track->time() : importedTrack->time()).value_or(0);
    auto named = track ? track->trackPoints() : importedTrack->trackPoints();
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return a->date().value_or(Date()) < b->date().value_or(Date());
    });

    // First pass: the ends for the statistics, and the points to draw.
    std::optional<CoursePointValues> first, last;
    std::vector<Drawn> drawn;
    const auto stride = static_cast<std::int64_t>(
        std::max<std::int64_t>(1, count / static_cast<std::int64_t>(kMaxDrawnPoints)));
    std::int64_t index = 0;
    auto read = context.forEachCoursePoint(*owner, [&](const CoursePointValues& p) {
        if (!first) first = p;
        last = p;
        if (index++ % stride == 0 && p.latitude && p.longitude)
            drawn.push_back({*p.latitude, *p.longitude,
                             p.date && first->date ? p.date->timeIntervalSinceDate(*first->date) : 0.0,
                             p.speed, p.altitude});
        return true;
    });
    StatsModel stats;
    if (read && first) {
        stats.setupModelWithFirstCoursePoint(*first, *last, count);
        read = context.forEachCoursePoint(*owner, [&](const CoursePointValues& p) {
            stats.updateStatsWithCoursePoint(p);
            return true;
        });
        stats.finalizeModelWithDistance(distance, time);
        stats.updateModel();
    }
    const auto path =
        ExportTrack::filePathForName(ExportTrack::encodeXMLEntities(name.value_or("")), date, "html", home);
    if (!read) return Error("cannot read the track: " + read.error().describe(), path.string());

    detail::ExportText out(path);
    out.format("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
               "charset=\"utf-8\">\n<title>{}</title>\n{}\n</head>\n"
               "<body>\n<h1>{}</h1>\n",
               escaped(name.value_or("Track")), kStyle, escaped(name.value_or("Track")));
    if (date) out.format("<p>{}</p>\n", detail::dateText(*date));
    out.append("<h2>Statistics</h2>\n<table>\n");
    const std::pair<std::string, std::string> rows[] = {
        {"Distance (m)", fmt::format("{:.0f}", distance)},
        {"Time (s)", fmt::format("{:.0f}", time)},
        {"Points", std::to_string(count)},
        {stats.averageSpeedTitle.empty() ? "Average speed" : stats.averageSpeedTitle, stats.averageSpeed},
        {stats.maxSpeedTitle.empty() ? "Maximum speed" : stats.maxSpeedTitle, stats.maxSpeed},
        {"Minimum altitude", stats.minAltitude},
        {"Maximum altitude", stats.maxAltitude},
        {"Ascent", stats.altitudeAscentString},
        {"Descent", stats.altitudeDescentString},
    };
    for (const auto& [label, value] : rows)
        out.format("<tr><th>{}</th><td>{}</td></tr>\n", escaped(label), escaped(value));
    out.append("</table>\n<h2>Outline</h2>\n");
    out.append(outline(drawn));
    out.append("\n");
    out.append(chart(drawn, true, "Speed"));
    out.append("\n");
    out.append(chart(drawn, false, "Altitude"));
    out.append(
        "\n<h2>Named points</h2>\n<table>\n<tr><th>Name</th><th>Date</th><th>Latitude</th><th>Longitude</th>"
        "<th>Altitude (m)</th><th>Notes</th></tr>\n");
    for (const auto& point : named)
        out.format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                   escaped(point->name().value_or("")), point->date() ? detail::dateText(*point->date()) : "",
                   detail::numberText(point->latitude()), detail::numberText(point->longitude()),
                   detail::numberText(point->altitude()), escaped(point->notes().value_or("")));
    out.append("</table>\n</body>\n</html>\n");
    if (auto s = out.commit(); !s) return s.error();
    return path;
}

Value::Dictionary TrackPage::exportHtmlWaypoints(const std::vector<std::shared_ptr<Waypoint>>& waypoints,
                                                 const WaypointGroup* group, const Home& home) {
    const auto name = group ? group->name() : std::nullopt;
    return detail::exportWaypointFile(
        waypoints, group, "html", home,
        [&](const std::vector<std::shared_ptr<Waypoint>>& placed,
            const std::filesystem::path& path) -> Result<std::filesystem::path> {
            detail::ExportText out(path);
            out.format("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
                       "charset=\"utf-8\">\n<title>{}</title>\n{}\n</head>\n"
                       "<body>\n<h1>{}</h1>\n<table>\n<tr><th>Name</th><th>Date</th><th>Latitude</th>"
                       "<th>Longitude</th><th>Altitude (m)</th><th>Notes</th></tr>\n",
                       escaped(name.value_or("Waypoints")), kStyle, escaped(name.value_or("Waypoints")));
            for (const auto& point : placed)
                out.format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                           escaped(point->name().value_or("")),
                           point->date() ? detail::dateText(*point->date()) : "",
                           detail::numberText(point->latitude()), detail::numberText(point->longitude()),
                           detail::numberText(point->altitude()), escaped(point->notes().value_or("")));
            out.append("</table>\n</body>\n</html>\n");
            if (auto s = out.commit(); !s) return s.error();
            return path;
        });
}

} // namespace velmora
