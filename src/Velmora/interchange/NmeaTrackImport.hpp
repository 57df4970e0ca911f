#pragma once

#include "Velmora/interchange/BinaryTrackImport.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// The reader of NMEA 0183 logs ("nmea" and "log" files): one Track of the file's "$GPRMC"
// fixes, the altitude of the latest "$GPGGA" on each, and a Waypoint (with a named point on the
// track) for each "$GPWPL". Every other line - other sentences, other talkers, sentences with
// too few fields - is skipped. Checksums are not checked, as receivers' logs are read as they
// were written; a waypoint's name keeps a checksum suffix.
//
// A fix's date is its date and time fields (whole seconds, UTC; two-digit years 80-99 are the
// 1900s); a fix whose date does not read is dated the first fix's date plus its number in
// seconds. Each fix after the first gets the distance travelled, the elapsed time and a speed:
// the receiver's speed over ground, or when that is 0 the mean of the last five speeds between
// fixes. A fix whose position cannot be read (an empty or cut latitude or longitude, a position
// off the globe) is skipped.
//
// The track is filed in the request's folder or one new folder named after the file; it has no
// name and its type is the file's name. A file with lines makes a track even when it holds no
// fix. Long logs cost flat memory: the file is read in pieces and the fixes go into the store
// in batches (PointBatchWriter); the track appears whole with the one save at the end, and a
// failed import leaves nothing.
class NmeaTrackImport {
  public:
    // Reads `text` (a whole log) into `moc` and saves. `fileName` is the file's base name.
    static ImportOutcome importNMEAFileText(std::string_view text,
                                            const std::shared_ptr<ManagedObjectContext>& moc,
                                            const std::string& fileName, std::shared_ptr<WaypointGroup> group,
                                            std::shared_ptr<TrackFolder> folder, CloudUploader& cloud);

    // The import of a "nmea" or "log" file, streamed from disk. A file that is not UTF-8 text
    // imports nothing and the completion hears why. Shows the result dialog when asked and
    // calls the completion.
    static void importNmeaUrl(const BinaryTrackImport::Request& request,
                              const std::shared_ptr<ManagedObjectContext>& moc);
};

} // namespace velmora
