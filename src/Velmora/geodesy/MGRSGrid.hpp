#pragma once

#include "Velmora/geodesy/GeoCoordinate.hpp"
#include "Velmora/geodesy/UTMProjection.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class SerialQueue;

// A part of the map in degrees; `west` > `east` means the part crosses the antimeridian.
struct GridBounds {
    double south = -90.0, west = -180.0, north = 90.0, east = 180.0;
    static GridBounds world() { return {}; }
};

// One line of the grid as the map draws it: a polyline with its level's title.
struct GridLine {
    std::string title;
    std::vector<GeoCoordinate> points;
};

// The MGRS grid as data: grid-zone lines (6-degree meridians and the band parallels), and the
// 100 km, 10 km and 1 km lines of every zone as polylines of constant easting or northing,
// clipped to their zone. The grid is fixed to WGS 84 whatever datum the user chose. Which levels
// show depends on "showMGRSGrid" and the width of the visible map; the major and 100 km levels
// are computed once for the world and kept, the finer ones for the visible part.
class MGRSGrid {
  public:
    enum class Level { majorZone, hundredKilometre, tenKilometre, oneKilometre };
    // Polyline titles: "majorZone", "100kZone", "10kZone", "1kZone".
    static const char* title(Level level);
    // Line spacing of a level, metres (0 for the grid-zone lines).
    static double spacingMetres(Level level);

    // Levels shown for a visible span (metres between the map's left and right edges): from
    // 3 000 000 m only the grid zones, from 300 000 m also the 100 km lines, below that also the
    // 10 km lines; none when the setting is off.
    static std::vector<Level> levelsForSpan(double spanMetres, bool showGrid);

    // Points per line spacing along a line (the lines are gentle curves; 2 keeps the map's
    // error far below a pixel at the zoom where a level shows).
    explicit MGRSGrid(int samplesPerSpacing = 2);

    // The lines of a level inside `bounds`. For the 10 km and 1 km levels the bounds must be
    // smaller than kFineLevelLimitDegrees across (a wider part yields no lines and a log line:
    // the world's 10 km grid alone would be tens of millions of points).
    static constexpr double kFineLevelLimitDegrees = 30.0;
    std::vector<GridLine> lines(Level level, const GridBounds& bounds) const;
    // The major and 100 km levels for the whole world, computed on first use and kept.
    const std::vector<GridLine>& worldLines(Level level);

    // What the map does when its span changes: levels to add (with their lines) and to remove,
    // relative to what the previous update left shown. Reads "showMGRSGrid".
    struct Update {
        std::vector<std::pair<Level, std::vector<GridLine>>> add;
        std::vector<Level> remove;
    };
    Update updateForSpan(double spanMetres, const GridBounds& visible);
    // The same, computed on `queue`, with `completion` posted to the main run loop.
    void updateForSpanAsync(double spanMetres, const GridBounds& visible, SerialQueue& queue,
                            std::function<void(Update)> completion);

    // The distinct band-and-square texts ("TWL") met along the zone's western edge from 80 S
    // to 84 N in steps of 0.1 degree, in order; kept for the life of the grid.
    const std::vector<std::string>& squaresInZone(int zone);
    // The squares of column E in zone 10 whose southern edge lies in their band, from "CET" to
    // "XEU", and the latitude of that edge on the central meridian: the latitudes of the 100 km
    // row boundaries from 80 S to 84 N.
    const std::vector<std::string>& rowSquares();
    const std::vector<double>& rowBoundaryLatitudes();

  private:
    std::vector<GridLine> majorLines(const GridBounds& bounds) const;
    void computeRows();
    void zoneLines(int zone, double spacing, const char* title, const GridBounds& bounds,
                   std::vector<GridLine>& out) const;

    int samplesPerSpacing_;
    UTMSeriesConstants wgs84_;
    std::mutex mutex_;
    std::map<Level, std::vector<GridLine>> world_;
    std::map<int, std::vector<std::string>> squares_;
    std::vector<std::string> rowSquares_;
    std::vector<double> rowLatitudes_;
    std::vector<Level> shown_;
};

} // namespace velmora
