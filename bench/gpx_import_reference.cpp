// The bare reference of compare_gpx_import.py: what a GPX import costs at the least. Parses the
// file with pugixml, sums great-circle distances and inserts the points into SQLite with one
// prepared statement in one transaction.
//     gpx_import_reference FILE.gpx DATABASE.sqlite

#include <pugixml.hpp>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The WGS 84 equatorial radius; every distance scales linearly with it.
constexpr double kEarthRadiusMetres = 6378137.0;
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

// This uses the atan2 form of the spherical distance, which stays accurate for very short and
// nearly antipodal legs. Example: one degree of longitude along the equator gives y = sin 1°, x =
// cos 1° and an angle of 0.0174533 rad, which is about 111,319 m.
double greatCircleMetres(double lat1, double lon1, double lat2, double lon2) {
    const double p1 = lat1 * kRadiansPerDegree, p2 = lat2 * kRadiansPerDegree;
    const double dl = (lon2 - lon1) * kRadiansPerDegree;
    const double y = std::hypot(std::cos(p2) * std::sin(dl),
                                std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
    const double x = std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl);
    return kEarthRadiusMetres * std::atan2(y, x);
}

// OK, DONE and ROW all count as success, so one helper serves open, exec, prepare and step. Any
// other code prints SQLite's message and exits with status 1, leaving the transaction uncommitted.
void check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    // Exit status 2 means a usage error; 1 means a parse or SQL failure.
    if (argc != 3) {
        std::fprintf(stderr, "usage: gpx_import_reference FILE.gpx DATABASE.sqlite\n");
        return 2;
    }
    pugi::xml_document document;
    if (!document.load_file(argv[1])) {
        std::fprintf(stderr, "cannot parse %s\n", argv[1]);
        return 1;
    }
    sqlite3* db = nullptr;
    check(sqlite3_open(argv[2], &db), db, "open");
    // The table is created only if it is missing, so a second run on the same database appends to
    // it.
    check(sqlite3_exec(db,
                       "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS point(id INTEGER PRIMARY KEY, "
                       "lat REAL, lon REAL, ele REAL, time TEXT, distance REAL)",
                       nullptr, nullptr, nullptr),
          db, "schema");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO point(lat, lon, ele, time, distance) VALUES (?, ?, ?, ?, ?)",
                             -1, &insert, nullptr),
          db, "prepare");
    // All rows go into one transaction, committed once after the last point.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    double distance = 0.0, lastLat = 0.0, lastLon = 0.0;
    long points = 0;
    // Only trk/trkseg/trkpt under the root element are read. `lastLat` and `lastLon` carry over,
    // so the distance runs on across segments and tracks.
    for (auto trk : document.document_element().children("trk"))
        for (auto seg : trk.children("trkseg"))
            for (auto pt : seg.children("trkpt")) {
                const double lat = pt.attribute("lat").as_double();
                const double lon = pt.attribute("lon").as_double();
                // The first point adds no distance; otherwise it would measure from 0°, 0°.
                if (points > 0) distance += greatCircleMetres(lastLat, lastLon, lat, lon);
                lastLat = lat;
                lastLon = lon;
                sqlite3_bind_double(insert, 1, lat);
                sqlite3_bind_double(insert, 2, lon);
                sqlite3_bind_double(insert, 3, pt.child("ele").text().as_double());
                // SQLITE_STATIC binds the text in place, without a copy. The text belongs to
                // `document`, which outlives the step. A point without a time stores an empty
                // string.
                sqlite3_bind_text(insert, 4, pt.child_value("time"), -1, SQLITE_STATIC);
                sqlite3_bind_double(insert, 5, distance);
                check(sqlite3_step(insert), db, "insert");
                sqlite3_reset(insert);
                ++points;
            }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_finalize(insert);
    sqlite3_close(db);
    // Prints the number of rows inserted and the total distance in whole metres.
    std::printf("%ld points, %.0f m\n", points, distance);
    return 0;
}
