#pragma once

#include "Velmora/interchange/ImportRequest.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// The readers of waypoint files in comma-separated text ("csv"):
//
// - decimal, own layout (the first field of the first row is "Date", as the waypoint export
//   writes it): date ("yyyy-MM-dd HH:mm:ss.SS", the device's zone), name, latitude, longitude,
//   altitude (metres), notes;
// - decimal, plain layout (any other first row): latitude, longitude, name, altitude, notes;
// - UTM (the zone and hemisphere come with the import request, not the file): name, northing,
//   easting, altitude, notes.
//
// Decimal positions are on the datum the user selected and are stored on WGS 84. A row is a
// waypoint only when its position reads as numbers and lies on the globe (latitude strictly
// between -90 and 90, longitude strictly between -180 and 180), so header rows and damaged
// rows are skipped without a word. Waypoints go into the request's group or one new group
// "NAME Waypoints" after the file, each at the next position of the group; nothing is kept of
// an import whose save fails.
class CsvWaypointImport {
  public:
    // Waypoints from decimal CSV text, inserted into `moc` and saved. `fileName` is the file's
    // base name (group name, "Waypoint %d" numbering is per file).
    static ImportOutcome importCsvFileText(std::string_view text,
                                           const std::shared_ptr<ManagedObjectContext>& moc,
                                           const std::string& fileName, std::shared_ptr<WaypointGroup> group,
                                           CloudUploader& cloud);
    // Waypoints from UTM CSV text. `zone` 1..60; `hemisphere` 0 is north, any other value south.
    // Another zone makes nothing and says why, as no position could be right.
    static ImportOutcome importUTMCSVFileText(std::string_view text,
                                              const std::shared_ptr<ManagedObjectContext>& moc,
                                              const std::string& fileName,
                                              std::shared_ptr<WaypointGroup> group, std::int64_t zone,
                                              std::int64_t hemisphere, CloudUploader& cloud);

    // The import of a "csv" file: its text read as UTF-8 (text that does not decode reads as
    // empty, and the completion hears why), the UTM reader when the request carries file
    // information, else the decimal reader; then the result dialog when asked, and the
    // completion.
    static void importCsvUrl(const ImportRequest& request, const std::shared_ptr<ManagedObjectContext>& moc);
};

} // namespace velmora
