#pragma once

#include "Velmora/interchange/ImportOutcome.hpp"
#include "VelmoraKit/store/CloudUploader.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace velmora {

class ManagedObjectContext;
class TrackFolder;

// The reader of the track files in comma-separated text that the export writes, decimal or UTM:
// an optional section of named points ("Waypoints", then "Date,Name,Latitude,Longitude,..." or
// "Date,Name,UTM Zone (North/South),Easting (m),Northing (m),..." rows, dates in UTC), then
// "Track" and one row of course points per line under a header that starts "Date(GMT)". Columns
// are found by their titles, so files with columns left out or added still read.
//
// The file becomes one Track with its course points (UTC dates, positions, altitude, the
// accuracies, speeds and headings written, the distance and elapsed time of each point) and its
// named points. Decimal positions are on the datum the user selected and are stored on WGS 84; a
// UTM zone "33 N" / "33 S" names the hemisphere, a latitude band letter ("32 T") the side of the
// equator it lies on ("S" is read as the setting "utmType" reads it). Points whose values cannot
// be right (PointCheck) are left out and counted.
class CsvTrackImport {
  public:
    // True when `text` is laid out as an exported track: its first row is the named points'
    // section title or the course points' header.
    static bool isTrackCsv(std::string_view text);

    // Reads `text` into `moc` and saves; `fileName`, the file's base name, names the folder made
    // when none is given and the track's type.
    static ImportOutcome importCsvTrackText(std::string_view text,
                                            const std::shared_ptr<ManagedObjectContext>& moc,
                                            const std::string& fileName, std::shared_ptr<TrackFolder> folder,
                                            CloudUploader& cloud);
};

} // namespace velmora
