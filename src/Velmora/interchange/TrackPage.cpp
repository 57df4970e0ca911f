/*
 * Writes the HTML export of a track or of a list of waypoints. exportHTMLWithCoursePoints reads
 * the course points of the Track, or of the ImportedTrack when no Track is given, once through
 * forEachCoursePoint and keeps a thinned list of positions for the outline. It then asks
 * TrackStatistics for the analysis behind the statistics table and the speed and altitude charts,
 * and lists the named points sorted by date. All drawings are inline SVG built by polyline, and
 * every piece of text passes through escaped. Both exports write through ExportText and return the
 * error of a failed commit.
 */
#include "Velmora/interchange/TrackPage.hpp"

#include "Platform/Log.hpp"
#include "Velmora/analysis/ChartLayout.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/analysis/TrackStatistics.hpp"
#include "Velmora/geodesy/ConvertCoordinates.hpp"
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

// A course point's position, kept only for drawing the outline.
struct Drawn {
    double latitude, longitude;
};

std::string escaped(std::string_view text) {
    fmt::memory_buffer out;
    detail::appendEscaped(out, text);
    return fmt::to_string(out);
}

// A polyline of (x, y) in a w × h box from values, each axis scaled to its own range.
std::string polyline(const std::vector<std::pair<double, double>>& points, double w, double h, bool flipY) {
    // minX starts at the largest double and maxX at its negative, so the first point sets both
    // bounds.
    double minX = std::numeric_limits<double>::max(), maxX = -minX, minY = minX, maxY = -minX;
    for (const auto& [x, y] : points) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    // An axis whose values are all equal gets a span of 1, which avoids a division by zero; all
    // its points then land at 0, or at h when flipped (for example, y all 5 gives (5 - 5) / 1 * h
    // = 0).
    const double spanX = maxX > minX ? maxX - minX : 1, spanY = maxY > minY ? maxY - minY : 1;
    std::string out;
    for (const auto& [x, y] : points) {
        const double px = (x - minX) / spanX * w;
        // SVG y grows downward, so flipping puts the largest value at the top of the box.
        const double py = flipY ? h - (y - minY) / spanY * h : (y - minY) / spanY * h;
        // Each point becomes "x,y " with one decimal and a trailing space; outline depends on this
        // format to find the first and last points.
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
    // first is the text up to the first space. last starts after the space before the trailing
    // one, so it keeps that trailing space, which the cy substring below drops. With a single
    // point rfind finds nothing, and npos + 1 wraps to 0, so last is the whole string.
    const auto first = line.substr(0, line.find(' ')),
               last = line.substr(line.rfind(' ', line.size() - 2) + 1);
    // The SVG is 20 larger than the box and its viewBox starts at -10, which leaves a 10-pixel
    // border around the line and the markers.
    return fmt::format(
        "<svg class=\"outline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"620\" height=\"{:.0f}\" "
        "viewBox=\"-10 -10 620 {:.0f}\"><polyline fill=\"none\" stroke=\"#1a5fb4\" stroke-width=\"3\" "
        "points=\"{}\"/><circle r=\"6\" fill=\"#2ec27e\" cx=\"{}\" cy=\"{}\"/>"
        "<circle r=\"6\" fill=\"#e01b24\" cx=\"{}\" cy=\"{}\"/></svg>",
        height + 20, height + 20, line, first.substr(0, first.find(',')), first.substr(first.find(',') + 1),
        last.substr(0, last.find(',')), last.substr(last.find(',') + 1, last.size() - last.find(',') - 2));
}

// One series of the analysis as a small chart: its title with the unit, the lowest and the top
// value-axis labels in the user's units (as `velmora chart` prints them), at most
// `kMaxDrawnPoints` samples.
std::string chart(const ChartDataDisplayObject& series, const std::string& axisKey, const char* colour) {
    const ChartArray& c = series.chartArray;
    const std::string title = series.title + (series.units.empty() ? "" : " (" + series.units + ")");
    // A chart needs at least two samples and a range that is not flat; the negated comparison also
    // catches a NaN bound.
    if (c.dataArray.size() < 2 || !(c.maxValueOrZero() > c.minValueOrZero()))
        return fmt::format("<h3>{}</h3><p>No values.</p>", escaped(title));
    // The stride is an integer division. For example, 5000 samples / 2000 gives a stride of 2, so
    // every second sample (2500 in all) is drawn.
    const std::size_t stride = std::max<std::size_t>(1, c.dataArray.size() / TrackPage::kMaxDrawnPoints);
    std::vector<std::pair<double, double>> xy;
    for (std::size_t i = 0; i < c.dataArray.size(); i += stride)
        xy.emplace_back(c.timeArray[i], c.dataArray[i]);
    // Label 0 is placed at the chart's bottom edge and label 4 at its top.
    const auto labels = ChartLayout::valueAxisLabels(axisKey, c.minValueOrZero(), c.maxValueOrZero(), 1.0);
    return fmt::format(
        "<h3>{}</h3><svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"680\" "
        "height=\"170\" viewBox=\"-70 -10 680 170\"><rect x=\"0\" y=\"0\" width=\"600\" "
        "height=\"150\" fill=\"#f6f5f4\"/><polyline fill=\"none\" stroke=\"{}\" stroke-width=\"2\" "
        "points=\"{}\"/><text x=\"-8\" y=\"10\" text-anchor=\"end\" font-size=\"12\">{}</text>"
        "<text x=\"-8\" y=\"150\" text-anchor=\"end\" font-size=\"12\">{}</text></svg>",
        escaped(title), colour, polyline(xy, 600, 150, true), escaped(labels[4]), escaped(labels[0]));
}

// A named point's or waypoint's position in the user's coordinate format and datum, and its
// altitude in the user's units; empty where the point has none.
template <class Point> std::string positionText(const Point& point) {
    // A cell shows a position only when both latitude and longitude are present; a failed
    // conversion also leaves it empty.
    if (!point.latitude() || !point.longitude()) return {};
    return escaped(ConvertCoordinates::convertLat(*point.latitude(), *point.longitude()).value_or(""));
}
template <class Point> std::string altitudeText(const Point& point) {
    return point.altitude() ? escaped(ConvertTimeDistance::convertAltitude(*point.altitude()))
                            : std::string();
}

const char* kStyle =
    "<style>body{font-family:sans-serif;margin:2em;color:#241f31}table{border-collapse:collapse}"
    "td,th{border:1px solid #deddda;padding:4px 8px;text-align:left}</style>";

} // namespace

ExportResult TrackPage::exportHTMLWithCoursePoints(ManagedObjectContext& context, const Track* track,
                                                   const ImportedTrack* importedTrack,
                                                   const ExportDestination& destination) {
    // When both are given, the Track supplies the course points, count, distance and time, while
    // name and date come from the ImportedTrack.
    const ManagedObject* owner = track ? static_cast<const ManagedObject*>(track) : importedTrack;
    if (!owner) return Error("no track to export");
    const auto name = importedTrack ? importedTrack->name() : track->name();
    const auto date = importedTrack ? importedTrack->date() : track->date();
    const auto count = track ? track->coursePointsCount() : importedTrack->coursePointsCount();
    const double distance = (track ? track->distance() : importedTrack->distance()).value_or(0);
    const double time = (track ? track->time() : importedTrack->time()).value_or(0);
    auto named = track ? track->trackPoints() : importedTrack->trackPoints();
    // Points without a date compare as Date(); the stable sort keeps the stored order among points
    // with equal dates.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return a->date().value_or(Date()) < b->date().value_or(Date());
    });

    // The points to draw, thinned; the statistics and charts see every point.
    std::vector<Drawn> drawn;
    // For example, 10 000 course points give a stride of 5, so 2000 are kept for the outline.
    const auto stride = static_cast<std::int64_t>(
        std::max<std::int64_t>(1, count / static_cast<std::int64_t>(kMaxDrawnPoints)));
    std::int64_t index = 0;
    auto read = context.forEachCoursePoint(*owner, [&](const CoursePointValues& p) {
        // index advances for every course point, even one without a position, so the stride runs
        // over all points; points without a position are simply not drawn.
        if (index++ % stride == 0 && p.latitude && p.longitude) drawn.push_back({*p.latitude, *p.longitude});
        return true;
    });
    // The path is computed before the read result is checked so that read errors can report the
    // target file.
    const auto path = destination.fileFor(name.value_or(""), date, "html");
    if (!read) return Error("cannot read the track: " + read.error().describe(), path.string());
    // The statistics exactly as `velmora stats` gives them, in the user's units.
    const auto analysed = TrackStatistics::analyse(context, *owner, count, distance, time);
    if (!analysed) return Error("cannot read the track: " + analysed.error().describe(), path.string());
    const TrackAnalysis& analysis = analysed->analysis;
    // When the analysis repaired the elapsed time, that time replaces the stored one in the
    // statistics rows.
    const auto rows =
        TrackStatistics::rows(distance, analysed->repairedTime ? analysed->repairedTime : time, analysis);

    detail::ExportText out(path);
    out.format("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
               "charset=\"utf-8\">\n<title>{}</title>\n{}\n</head>\n"
               "<body>\n<h1>{}</h1>\n",
               escaped(name.value_or("Track")), kStyle, escaped(name.value_or("Track")));
    if (date) out.format("<p>{}</p>\n", detail::dateText(*date));
    out.format("<p>{} course points</p>\n", count);
    out.append("<h2>Statistics</h2>\n<table class=\"statistics\">\n");
    for (const auto& [label, value] : rows)
        out.format("<tr><th>{}</th><td>{}</td></tr>\n", escaped(label), escaped(value));
    out.append("</table>\n<h2>Outline</h2>\n");
    out.append(outline(drawn));
    out.append("\n");
    // The speed chart takes its axis key from the analysis, while the altitude chart uses the
    // fixed "altitude" key.
    out.append(chart(analysis.speedChart, analysis.speedAxisKey(), "#c64600"));
    out.append("\n");
    out.append(chart(analysis.altitudeChart, "altitude", "#26a269"));
    out.append("\n<h2>Named points</h2>\n<table>\n<tr><th>Name</th><th>Date</th><th>Position</th>"
               "<th>Altitude</th><th>Notes</th></tr>\n");
    for (const auto& point : named)
        out.format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                   escaped(point->name().value_or("")), point->date() ? detail::dateText(*point->date()) : "",
                   positionText(*point), altitudeText(*point), escaped(point->notes().value_or("")));
    out.append("</table>\n</body>\n</html>\n");
    // A failed commit returns its error instead of the exported file.
    if (auto s = out.commit(); !s) return s.error();
    return ExportedFile{path};
}

ExportResult TrackPage::exportHtmlWaypoints(const std::vector<std::shared_ptr<Waypoint>>& waypoints,
                                            const WaypointGroup* group,
                                            const ExportDestination& destination) {
    // The group's name becomes the page title and heading; with no group, or a group without a
    // name, the title is "Waypoints".
    const auto name = group ? group->name() : std::nullopt;
    return detail::exportWaypointFile(
        waypoints, group, "html", destination,
        [&](const std::vector<std::shared_ptr<Waypoint>>& placed,
            const std::filesystem::path& path) -> ExportResult {
            detail::ExportText out(path);
            out.format("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
                       "charset=\"utf-8\">\n<title>{}</title>\n{}\n</head>\n"
                       "<body>\n<h1>{}</h1>\n<table>\n<tr><th>Name</th><th>Date</th><th>Position</th>"
                       "<th>Altitude</th><th>Notes</th></tr>\n",
                       escaped(name.value_or("Waypoints")), kStyle, escaped(name.value_or("Waypoints")));
            for (const auto& point : placed)
                out.format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                           escaped(point->name().value_or("")),
                           point->date() ? detail::dateText(*point->date()) : "", positionText(*point),
                           altitudeText(*point), escaped(point->notes().value_or("")));
            out.append("</table>\n</body>\n</html>\n");
            if (auto s = out.commit(); !s) return s.error();
            return ExportedFile{path};
        });
}

} // namespace velmora
