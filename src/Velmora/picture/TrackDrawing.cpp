/*
 * Renders a track into a PNG file through cairo, behind a C entry point that the library looks up
 * by name. The picture is painted off-white, and the points are scaled uniformly into the area
 * inside a 40-pixel margin, joined by one stroked line and marked at both ends. Failure to write
 * the file returns 1 with cairo's message.
 */
#include "Velmora/picture/TrackDrawing.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Truncates to messageSize - 1 bytes and always terminates; a missing buffer or zero size leaves
// nothing written.
void copyMessage(const char* text, char* message, std::size_t messageSize) {
    if (!message || messageSize == 0) return;
    std::strncpy(message, text, messageSize - 1);
    message[messageSize - 1] = '\0';
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
velmora_draw_track_png(const double* points, std::size_t pointCount, int width, int height, const char* path,
                       char* message, std::size_t messageSize) {
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(cairo_create(surface.get()), cairo_destroy);
    cairo_set_source_rgb(cr.get(), 0.97, 0.97, 0.95);
    cairo_paint(cr.get());
    if (pointCount > 0) {
        const auto x = [&](std::size_t i) { return points[2 * i]; };
        const auto y = [&](std::size_t i) { return points[2 * i + 1]; };
        double minX = std::numeric_limits<double>::max(), maxX = -minX, minY = minX, maxY = -minX;
        for (std::size_t i = 0; i < pointCount; ++i)
            minX = std::min(minX, x(i)), maxX = std::max(maxX, x(i)), minY = std::min(minY, y(i)),
            maxY = std::max(maxY, y(i));
        const double margin = 40;
        // One scale for both axes keeps the track's shape, and the 1e-9 floor avoids dividing by
        // zero when all points share an x or a y. Example: 400 × 300 with a 100 by 50 extent gives
        // min(320/100, 220/50) = 3.2.
        const double scale = std::min((width - 2 * margin) / std::max(maxX - minX, 1e-9),
                                      (height - 2 * margin) / std::max(maxY - minY, 1e-9));
        const auto placeX = [&](std::size_t i) { return margin + (x(i) - minX) * scale; };
        // Image rows grow downward, so y is flipped to put north at the top.
        const auto placeY = [&](std::size_t i) { return height - margin - (y(i) - minY) * scale; };
        cairo_set_line_width(cr.get(), 4);
        cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_ROUND);
        cairo_set_source_rgb(cr.get(), 0.1, 0.37, 0.71);
        for (std::size_t i = 0; i < pointCount; ++i) {
            if (i == 0)
                cairo_move_to(cr.get(), placeX(i), placeY(i));
            else
                cairo_line_to(cr.get(), placeX(i), placeY(i));
        }
        cairo_stroke(cr.get());
        const auto mark = [&](std::size_t i, double r, double g, double b) {
            cairo_arc(cr.get(), placeX(i), placeY(i), 10, 0, 2 * M_PI);
            cairo_set_source_rgb(cr.get(), r, g, b);
            cairo_fill(cr.get());
        };
        mark(0, 0.18, 0.76, 0.49);              // start
        // With a single point both marks fall at the lower left corner of the margin, and the end
        // mark, drawn last, covers the start.
        mark(pointCount - 1, 0.88, 0.11, 0.14); // end
    }
    const auto status = cairo_surface_write_to_png(surface.get(), path);
    if (status != CAIRO_STATUS_SUCCESS) {
        copyMessage(cairo_status_to_string(status), message, messageSize);
        return 1;
    }
    return 0;
}
