#include "Velmora/interchange/TrackPage.hpp"

#include "Platform/FileName.hpp"
#include "Velmora/interchange/ExportTrack.hpp"
#include "VelmoraKit/model/ImportedTrack.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Track.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

namespace velmora {

Result<std::filesystem::path> TrackPicture::exportPngWithCoursePoints(ManagedObjectContext& context,
                                                                      const Track* track,
                                                                      const ImportedTrack* importedTrack,
                                                                      const Home& home) {
    const ManagedObject* owner = track ? static_cast<const ManagedObject*>(track) : importedTrack;
    if (!owner) return Error("no track to export");
    const auto name = importedTrack ? importedTrack->name() : track->name();
    const auto date = importedTrack ? importedTrack->date() : track->date();
    const auto count = track ? track->coursePointsCount() : importedTrack->coursePointsCount();
    const auto stride = std::max<std::int64_t>(1, count / 20000);

    // Thinned to at most about 20 000 points: more cannot show at this size.
    std::vector<std::pair<double, double>> points; // (x = scaled longitude, y = latitude)
    std::optional<std::pair<double, double>> last;
    double cosine = 1;
    std::int64_t index = 0;
    auto read = context.forEachCoursePoint(*owner, [&](const CoursePointValues& p) {
        if (!p.latitude || !p.longitude) return true;
        if (points.empty()) cosine = std::cos(*p.latitude * M_PI / 180.0);
        last = std::make_pair(*p.longitude * cosine, *p.latitude);
        if (index++ % stride == 0) points.push_back(*last);
        return true;
    });
    const auto path =
        ExportTrack::filePathForName(ExportTrack::encodeXMLEntities(name.value_or("")), date, "png", home);
    if (!read) return Error("cannot read the track: " + read.error().describe(), path.string());
    if (last && (points.empty() || points.back() != *last)) points.push_back(*last);

    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight), cairo_surface_destroy);
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(cairo_create(surface.get()), cairo_destroy);
    cairo_set_source_rgb(cr.get(), 0.97, 0.97, 0.95);
    cairo_paint(cr.get());
    if (!points.empty()) {
        double minX = std::numeric_limits<double>::max(), maxX = -minX, minY = minX, maxY = -minX;
        for (const auto& [x, y] : points)
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y),
            maxY = std::max(maxY, y);
        const double margin = 40;
        const double scale = std::min((kWidth - 2 * margin) / std::max(maxX - minX, 1e-9),
                                      (kHeight - 2 * margin) / std::max(maxY - minY, 1e-9));
        const auto place = [&](const std::pair<double, double>& p) {
            return std::make_pair(margin + (p.first - minX) * scale,
                                  kHeight - margin - (p.second - minY) * scale);
        };
        cairo_set_line_width(cr.get(), 4);
        cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_ROUND);
        cairo_set_source_rgb(cr.get(), 0.1, 0.37, 0.71);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto [x, y] = place(points[i]);
            if (i == 0)
                cairo_move_to(cr.get(), x, y);
            else
                cairo_line_to(cr.get(), x, y);
        }
        cairo_stroke(cr.get());
        const auto mark = [&](const std::pair<double, double>& p, double r, double g, double b) {
            const auto [x, y] = place(p);
            cairo_arc(cr.get(), x, y, 10, 0, 2 * M_PI);
            cairo_set_source_rgb(cr.get(), r, g, b);
            cairo_fill(cr.get());
        };
        mark(points.front(), 0.18, 0.76, 0.49); // start
        mark(points.back(), 0.88, 0.11, 0.14);  // end
    }
    // Written beside the target and moved into place, so a failed write leaves no partial file.
    const std::filesystem::path temporary = FileName::temporaryBeside(path, ".partial");
    const auto status = cairo_surface_write_to_png(surface.get(), temporary.c_str());
    std::error_code ec;
    if (status != CAIRO_STATUS_SUCCESS) {
        std::filesystem::remove(temporary, ec);
        return Error(std::string("cannot write the picture: ") + cairo_status_to_string(status),
                     path.string());
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) return Error("cannot write the picture: " + ec.message(), path.string());
    return path;
}

} // namespace velmora
